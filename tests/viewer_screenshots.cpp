// Renders the viewer window to PNG files in <build>/screenshots: after "OK" on the result of a
// short engine run, after pointer moves over an axial image and the profile (read-outs filled),
// and after a click on the sagittal image. Run under the offscreen platform; the pictures are for
// people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <filesystem>

#include "frontend/qt/form2.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_surface.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_qt_support.h"

namespace kelvane::qt {
namespace {

std::filesystem::path ScreenshotDirectory() {
  const std::filesystem::path dir = std::filesystem::path(KELVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

void Save(QWidget& window, const char* name) {
  const QImage image = window.grab().toImage();
  const std::filesystem::path file = ScreenshotDirectory() / name;
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

TEST(ViewerScreenshots, AfterOkPointerAndPlaneSelection) {
  testing::ScratchDirectory dir;
  const std::string console = testing::RunEngine(dir.path(), "s120_30cm", 500000);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "s120_30cm.dose")) << console;
  dir.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());

  Form2 form([] {});
  form.OpenFromStart();
  ASSERT_TRUE(form.findChild<QtFileList*>(QStringLiteral("File1"))
                  ->Choose(QStringLiteral("s120_30cm.dose")));
  form.findChild<QPushButton*>(QStringLiteral("Command14"))->click();
  Save(form, "viewer_after_ok.png");

  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture5")), 90, 50);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture1")), 60, -20);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture6")), 72.5, 10);
  Save(form, "viewer_pointer.png");

  auto* sagittal = form.findChild<QtSurface*>(QStringLiteral("Picture6"));
  testing::SendPointer(sagittal, -62, 30);
  testing::SendPointer(sagittal, -62, 30, true);
  testing::SendPointer(form.findChild<QtSurface*>(QStringLiteral("Picture3")), 100, 0);
  Save(form, "viewer_plane.png");
}

}  // namespace
}  // namespace kelvane::qt
