// The viewer window: its layout, and the user's path through it from the file list to the
// pointer read-outs, under the offscreen platform.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "frontend/qt/form1.h"
#include "frontend/qt/form2.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/viewer/number_text.h"
#include "frontend/viewer/viewer.h"
#include "tests/support/message_box_closer.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_qt_support.h"

namespace kelvane::qt {
namespace {

using testing::ScratchDirectory;
using testing::SendPointer;

template <class T>
T* Child(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST(Form2, LaysOutTheComponentsAtTheirPlaces) {
  Form2 form([] {});
  EXPECT_EQ(form.windowTitle(), QStringLiteral("  Dose distribution"));
  EXPECT_EQ(form.size(), QSize(1341, 771));
  struct {
    const char* name;
    QRect geometry;  // pixels: twips / 15
  } const components[] = {
      {"File1", {16, 40, 193, 278}},      {"Picture4", {16, 352, 193, 161}},
      {"Command14", {16, 536, 193, 57}},  {"Command6", {32, 704, 33, 33}},
      {"Command1", {104, 704, 89, 33}},   {"Picture1", {232, 8, 361, 361}},
      {"Picture2", {600, 8, 361, 361}},   {"Picture3", {968, 8, 361, 361}},
      {"Picture6", {232, 376, 417, 361}}, {"Picture5", {968, 376, 361, 257}},
      {"Picture7", {656, 440, 73, 273}},  {"Text6", {320, 736, 57, 30}},
      {"Text4", {784, 395, 113, 30}},     {"Text5", {848, 440, 49, 30}},
      {"Text1", {872, 512, 73, 23}},      {"Text3", {872, 576, 73, 25}},
      {"Shape1", {784, 648, 529, 105}},
  };
  for (const auto& c : components) {
    QWidget* widget = Child<QWidget>(form, c.name);
    if (widget) {
      EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    }
  }
  // Drawable areas of the surfaces give the visible user ranges.
  auto* picture1 = Child<QtSurface>(form, "Picture1");
  EXPECT_EQ(picture1->PixelWidth(), 357);
  EXPECT_EQ(picture1->ToUser(QPointF(0, 0)), QPointF(-178, -178));
  auto* picture5 = Child<QtSurface>(form, "Picture5");
  EXPECT_EQ(picture5->ToUser(QPointF(0, 253)), QPointF(-178, -33));
  auto* picture7 = Child<QtSurface>(form, "Picture7");
  EXPECT_DOUBLE_EQ(picture7->ToUser(QPointF(69, 269)).x(), 10);
  EXPECT_EQ(picture7->ToUser(QPointF(69, 269)).y(), -7);
  EXPECT_EQ(picture7->Image().pixelColor(2, 262 - 255),
            QColor(255, 0, 0));  // the scale's top level

  EXPECT_EQ(Child<QLabel>(form, "Label35")->text(),
            QString::fromUtf8("中央より　　　 　mm    クリックで Axial plane を決定"));
  EXPECT_EQ(Child<QLineEdit>(form, "Text1")->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(Child<QLineEdit>(form, "Text2")->palette().color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_EQ(Child<QLineEdit>(form, "Text4")->palette().color(QPalette::Base),
            QColor(255, 255, 192));
  EXPECT_EQ(Child<QPushButton>(form, "Command14")->text(), QStringLiteral("OK"));
  EXPECT_FALSE(Child<QPushButton>(form, "Command6")->icon().isNull());
}

TEST(Form2, ListsHeadersLoadsAndReadsUnderThePointer) {
  ScratchDirectory dir;
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  dir.Write("notes.txt", "not a result");
  testing::WorkingDirectory cwd(dir.path());

  int startShown = 0;
  QPointer<Form2> form = new Form2([&startShown] { ++startShown; });
  form->OpenFromStart();
  auto* file1 = Child<QtFileList>(*form, "File1");
  ASSERT_EQ(file1->count(), 1);
  EXPECT_EQ(file1->item(0)->text(), QStringLiteral("run30.dose"));
  auto* ok = Child<QPushButton>(*form, "Command14");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(Child<QLabel>(*form, "Label35")->isHidden());

  ASSERT_TRUE(file1->Choose(QStringLiteral("run30.dose")));
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  EXPECT_FALSE(Child<QLabel>(*form, "Label35")->isHidden());
  EXPECT_EQ(Child<QLineEdit>(*form, "Text4")->text(), QStringLiteral(" 0 -  5"));

  // Pointer over the total-dose image at 37 mm, then over the profile, then a click on the
  // sagittal image at -37 mm.
  SendPointer(Child<QtSurface>(*form, "Picture3"), 37, 140);
  EXPECT_EQ(Child<QLineEdit>(*form, "Text5")->text(), QStringLiteral("37"));
  const LoadedDoseGrid grid = testing::PlausibleGrid();
  EXPECT_EQ(
      Child<QLineEdit>(*form, "Text3")->text().toStdString(),
      frontend::FormatFixed(100 * std::stod(testing::FortranE11(grid.At(0, 1, 37), true)), 1, 1));
  SendPointer(Child<QtSurface>(*form, "Picture5"), -12, -20);
  EXPECT_EQ(Child<QLineEdit>(*form, "Text5")->text(), QStringLiteral("12"));
  SendPointer(Child<QtSurface>(*form, "Picture6"), -37, 0);
  EXPECT_EQ(Child<QLineEdit>(*form, "Text6")->text(), QStringLiteral("-37"));
  SendPointer(Child<QtSurface>(*form, "Picture6"), -37, 0, true);
  EXPECT_EQ(Child<QLineEdit>(*form, "Text4")->text(), QStringLiteral("35 - 40"));
  EXPECT_EQ(form->Logic().state().selectedSlice, 8);

  // The exit button hides the window and keeps it; the close box discards it.
  Child<QPushButton>(*form, "Command6")->click();
  EXPECT_EQ(startShown, 1);
  EXPECT_TRUE(form->isHidden());
  form->OpenFromStart();
  EXPECT_EQ(Child<QLineEdit>(*form, "Text4")->text(), QString());
  EXPECT_EQ(form->Logic().state().dataShown, 1);
  form->close();
  EXPECT_EQ(startShown, 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

// A result named in Shift_JIS (結果.dose, as a Japanese joken.dat names it), which a directory
// listing in Qt would pass over, is listed with its bytes shown escaped and opens when clicked.
// A dot-file result (".dose", from a run without a name) is listed too.
TEST(Form2, ListsAndLoadsAResultNamedInShiftJis) {
  ScratchDirectory dir;
  const std::string name = "\x8C\x8B\x89\xCA.dose";
  dir.Write(name, testing::ResultFileText().Make(testing::PlausibleGrid()));
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid(100)));
  dir.Write(".dose", testing::ResultFileText().Make(testing::PlausibleGrid(100)));
  testing::WorkingDirectory cwd(dir.path());
  testing::MessageBoxCloser closer;
  Form2 form([] {});
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  ASSERT_EQ(file1->count(), 3);
  EXPECT_EQ(file1->item(0)->text(), QStringLiteral(".dose"));
  EXPECT_EQ(file1->item(1)->text(), QStringLiteral("\\x8C\\x8B\\x89\\xCA.dose"));
  EXPECT_EQ(file1->item(2)->text(), QStringLiteral("run30.dose"));
  ASSERT_TRUE(file1->Choose(QStringLiteral("\\x8C\\x8B\\x89\\xCA.dose")));
  EXPECT_EQ(file1->FileName(), name);
  Child<QPushButton>(form, "Command14")->click();
  EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join('\n').toStdString();
  EXPECT_EQ(form.Logic().state().dataShown, 1);
  EXPECT_EQ(form.Logic().state().phantomRadiusMm, 150);
}

// A mouse click on a listed file, pressed and released as the user does it.
void ClickListed(QtFileList& list, const QString& name) {
  const QList<QListWidgetItem*> found = list.findItems(name, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << name.toStdString();
  const QPointF at = list.visualItemRect(found.front()).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &event);
  }
}

// After "Reset" the selection stays and "OK" is disabled; clicking the file that is still
// selected shows its header again and gives "OK" back.
TEST(Form2, ClickOnTheSelectedFileAfterResetEnablesOk) {
  ScratchDirectory dir;
  dir.Write("a30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  dir.Write("b30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());
  Form2 form([] {});
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  auto* ok = Child<QPushButton>(form, "Command14");
  ClickListed(*file1, QStringLiteral("b30.dose"));
  ASSERT_EQ(file1->FileName(), "b30.dose");
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  Child<QPushButton>(form, "Command1")->click();  // Reset
  ASSERT_FALSE(ok->isEnabled());
  ASSERT_EQ(file1->FileName(), "b30.dose");
  ClickListed(*file1, QStringLiteral("b30.dose"));
  EXPECT_TRUE(ok->isEnabled());
}

// The close box discards the window, not the viewer's state: the viewer built again by "結果検索"
// runs its screen load (colour scale, overlay lines hidden, read-outs silent) over the grid and
// the plane that the first one left.
TEST(Form2, ClosedAndBuiltAgainKeepsTheGridAndTheSelectedSlice) {
  ScratchDirectory dir;
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());
  Form1 start;
  start.Show();
  Child<QPushButton>(start, "Command1")->click();
  QPointer<Form2> first = start.Viewer();
  ASSERT_FALSE(first.isNull());
  ASSERT_TRUE(Child<QtFileList>(*first, "File1")->Choose(QStringLiteral("run30.dose")));
  Child<QPushButton>(*first, "Command14")->click();
  SendPointer(Child<QtSurface>(*first, "Picture6"), -37, 0, true);
  ASSERT_EQ(first->Logic().state().selectedSlice, 8);
  const double loadedCell = first->Logic().state().grid.At(0, 8, 37);

  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first.isNull());
  EXPECT_TRUE(start.isVisible());

  Child<QPushButton>(start, "Command1")->click();
  Form2* second = start.Viewer();
  ASSERT_NE(second, nullptr);
  const frontend::ViewerState& state = second->Logic().state();
  EXPECT_EQ(state.selectedSlice, 8);
  EXPECT_EQ(state.phantomRadiusMm, 150);
  EXPECT_EQ(state.grid.At(0, 8, 37), loadedCell);
  EXPECT_EQ(state.dataShown, 0);
  EXPECT_EQ(Child<QtSurface>(*second, "Picture7")->Image().pixelColor(2, 262 - 255),
            QColor(255, 0, 0));
  auto* picture3 = Child<QtSurface>(*second, "Picture3");
  SendPointer(picture3, 37, 0);
  EXPECT_EQ(Child<QLineEdit>(*second, "Text5")->text(), QString());
  // No overlay line (axes, ticks, cursor) lies over the blank image.
  const QImage shown = picture3->grab().toImage();
  const QPoint inner = picture3->contentsRect().topLeft();
  for (double x : {-100.0, 0.0, 37.0}) {
    EXPECT_EQ(shown.pixelColor(picture3->ToPixel(x, 0).toPoint() + inner), QColor(255, 255, 255))
        << x;
  }
}

// The whole path: the front end's writer makes joken.dat, the engine runs, and the viewer,
// opened again from the start screen, lists the new result, shows its header and draws it.
TEST(Form2, ListsShowsAndDrawsAResultTheEngineHasJustWritten) {
  ScratchDirectory dir;
  testing::WorkingDirectory cwd(dir.path());
  Form2 form([] {});
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  EXPECT_EQ(file1->count(), 0);

  const std::string console = testing::RunEngine(dir.path(), "e2e_run", 20000);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "e2e_run.dose")) << console;
  form.OpenFromStart();
  ASSERT_EQ(file1->count(), 1);
  ASSERT_TRUE(file1->Choose(QStringLiteral("e2e_run.dose")));
  const QImage panel = Child<QtSurface>(form, "Picture4")->Image();
  int inked = 0;
  for (int y = 0; y < panel.height(); ++y) {
    for (int x = 0; x < panel.width(); ++x)
      inked += panel.pixelColor(x, y) != QColor(255, 255, 192);
  }
  EXPECT_GT(inked, 200);  // the nine header lines
  EXPECT_EQ(form.Logic().state().phantomDiameter, 30);

  Child<QPushButton>(form, "Command14")->click();
  const frontend::ViewerState& state = form.Logic().state();
  EXPECT_EQ(state.dataShown, 1);
  EXPECT_EQ(state.phantomRadiusMm, 150);
  const auto read = ReadResultFile(dir.path() / "e2e_run.dose", "e2e_run.dose");
  for (int slice : {1, 20, 40}) {
    for (int ring : {1, 75, 150}) {
      EXPECT_EQ(state.grid.At(0, slice, ring), read->grid.At(0, slice, ring));
      EXPECT_EQ(state.grid.At(2, slice, ring), read->grid.At(2, slice, ring));
    }
  }
  // The disc of the total-dose image is painted in colours of the scale from its rings.
  auto* picture3 = Child<QtSurface>(form, "Picture3");
  const QPointF at75 = picture3->ToPixel(75, 0);
  const QColor painted = picture3->Image().pixelColor(at75.toPoint());
  bool fromNearbyRing = false;
  for (int ring = 73; ring <= 77; ++ring) {
    const ui::Rgb c = frontend::DoseColour(100 * state.grid.At(0, 1, ring));
    fromNearbyRing = fromNearbyRing || painted == QColor(c.red, c.green, c.blue);
  }
  EXPECT_TRUE(fromNearbyRing) << painted.name().toStdString();
  SendPointer(picture3, 75, 0);
  EXPECT_EQ(Child<QLineEdit>(form, "Text3")->text().toStdString(),
            frontend::FormatFixed(100 * state.grid.At(0, 1, 75), 1, 1));
}

}  // namespace
}  // namespace kelvane::qt
