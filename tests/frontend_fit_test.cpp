// The windows on a 1366 x 768 laptop screen and a 1920 x 1080 desktop screen (Qt's offscreen
// platform with those two screens, tests/support/offscreen_two_screens.json): each window, with
// its frame, lies inside the part of its screen that windows may use, and every control lies
// inside its window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <string>

#include "frontend/qt/form1.h"
#include "frontend/qt/form2.h"
#include "frontend/qt/form4.h"
#include "frontend/viewer/viewer.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::qt {
namespace {

using testing::RecordingDialogs;

// Every visible control of the window lies inside it, so that nothing is cut off.
void ExpectControlsInside(const QWidget& window) {
  for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isHidden()) continue;
    EXPECT_TRUE(window.rect().contains(child->geometry()))
        << window.objectName().toStdString() << ": " << child->metaObject()->className() << " "
        << child->objectName().toStdString() << " at " << child->x() << "," << child->y() << " "
        << child->width() << "x" << child->height() << " outside " << window.width() << "x"
        << window.height();
  }
}

void ExpectOnScreen(QWidget& window, const QScreen& screen) {
  const QRect available = screen.availableGeometry();
  EXPECT_TRUE(available.contains(window.frameGeometry()))
      << window.objectName().toStdString() << " at " << window.frameGeometry().x() << ","
      << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x"
      << window.frameGeometry().height() << " on " << screen.name().toStdString();
  // The title bar lies above the window: the window's top leaves room for it.
  EXPECT_GE(window.geometry().top() - available.top(), 0);
}

// The screens by their names in the configuration.
class ScreenFit : public ::testing::TestWithParam<const char*> {
 protected:
  QScreen& Screen() {
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->name() == QLatin1String(GetParam())) return *screen;
    }
    ADD_FAILURE() << "no screen " << GetParam() << ": run with the two-screen configuration";
    return *QGuiApplication::primaryScreen();
  }
  testing::ScratchDirectory dir_;
  RecordingDialogs dialogs_;
};

TEST_P(ScreenFit, SetupScreenFitsAndKeepsItsProportions) {
  QScreen& screen = Screen();
  Form4::Options options;
  options.workingDirectory = dir_.path();
  options.dialogs = &dialogs_;
  options.startEngine = [](const std::string&) { return true; };
  options.screen = screen.availableGeometry();
  Form4 setup([] {}, options);
  setup.setScreen(&screen);
  setup.Show();
  ExpectOnScreen(setup, screen);
  ExpectControlsInside(setup);
  // One factor for the whole layout: the window keeps the design's 1260 x 785 shape, and fills
  // the height the screen leaves it to within a percent.
  EXPECT_NEAR(setup.width(), 1260 * setup.Zoom(), 1.0);
  EXPECT_NEAR(setup.height(), 785 * setup.Zoom(), 1.0);
  EXPECT_GT(setup.height() + 40, 0.98 * screen.availableGeometry().height());
  auto* back = setup.findChild<QWidget*>(QStringLiteral("Command2"));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(setup.rect().contains(back->geometry()));
  EXPECT_GE(back->height(), 30);  // the whole button, not a strip
}

TEST_P(ScreenFit, StartScreenAndViewerFit) {
  QScreen& screen = Screen();
  Form1::Options options;
  options.setup.workingDirectory = dir_.path();
  options.setup.dialogs = &dialogs_;
  options.quit = [] {};
  Form1 start(options);
  start.setScreen(&screen);
  start.Show();
  ExpectOnScreen(start, screen);

  Form2::Options viewerOptions;
  viewerOptions.workingDirectory = dir_.path();
  viewerOptions.screen = screen.availableGeometry();
  auto* viewer = new Form2([] {}, std::make_shared<frontend::ViewerState>(), viewerOptions);
  viewer->setScreen(&screen);
  viewer->OpenFromStart();
  ExpectOnScreen(*viewer, screen);
  delete viewer;
}

INSTANTIATE_TEST_SUITE_P(LaptopAndDesktop, ScreenFit, ::testing::Values("laptop", "desktop"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace kelvane::qt
