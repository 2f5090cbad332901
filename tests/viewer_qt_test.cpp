// The viewer window: its layout, and the user's path through it from the file list to the
// pointer read-outs, under the offscreen platform.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "frontend/qt/form1.h"
#include "frontend/qt/form2.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/viewer/number_text.h"
#include "frontend/viewer/viewer.h"
#include "tests/support/files.h"
#include "tests/support/message_box_closer.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_qt_support.h"

namespace kelvane::qt {
namespace {

using testing::ScratchDirectory;
using testing::SendPointer;

// The window at the size of its design, 1341 x 771 pixels, whatever the test screen.
Form2::Options DesignSize() {
  Form2::Options options;
  options.zoom = 1;
  return options;
}

template <class T>
T* Child(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST(Form2, LaysOutTheComponentsAtTheirPlaces) {
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), DesignSize());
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

// "PDF" and "結果を統合" lie inside the window over no other control, and are enabled as the
// viewer's logic says: the PDF button while a result is loaded (it opens that result's report
// PDF), the merge button while two or more results are selected in the list.
TEST(Form2, PdfAndMergeButtonsLieInsideAndFollowTheSelection) {
  ScratchDirectory dir;
  for (const char* name : {"a.dose", "b.dose"})
    dir.Write(name, testing::ResultFileText().Make(testing::PlausibleGrid()));
  std::filesystem::create_directory(dir / "a_report");
  dir.Write("a_report/a.pdf", "%PDF-1.4\n");
  testing::RecordingDesktop desktop;
  Form2::Options options = DesignSize();
  options.workingDirectory = dir.path();
  options.desktop = &desktop;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  auto* pdf = Child<QPushButton>(form, "CommandPdf");
  auto* merge = Child<QPushButton>(form, "CommandMerge");
  ASSERT_TRUE(pdf && merge);
  EXPECT_EQ(pdf->text(), QStringLiteral("PDF"));
  EXPECT_EQ(merge->text(), QString::fromUtf8("結果を統合"));
  for (QPushButton* button : {pdf, merge}) {
    EXPECT_TRUE(form.rect().contains(button->geometry())) << button->objectName().toStdString();
    for (QWidget* other : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (other == button || other->isHidden() || other->objectName() == "Shape1") continue;
      EXPECT_FALSE(button->geometry().intersects(other->geometry()))
          << button->objectName().toStdString() << " over " << other->objectName().toStdString();
    }
  }
  // Beside "レポート出力", and beside the list's title.
  const QRect report = Child<QPushButton>(form, "Command15")->geometry();
  EXPECT_LE(report.top() - pdf->geometry().bottom(), 4);
  EXPECT_EQ(report.left(), pdf->geometry().left());
  EXPECT_LT(merge->geometry().bottom(), Child<QWidget>(form, "File1")->geometry().top());
  EXPECT_FALSE(pdf->isEnabled());
  EXPECT_FALSE(merge->isEnabled());

  auto* file1 = Child<QtFileList>(form, "File1");
  ASSERT_EQ(file1->count(), 2);
  ASSERT_TRUE(file1->Choose(QStringLiteral("a.dose")));
  EXPECT_FALSE(merge->isEnabled());
  const QPoint onB = file1->visualItemRect(file1->item(1)).center();
  QTest::mouseClick(file1->viewport(), Qt::LeftButton, Qt::ControlModifier, onB);
  EXPECT_TRUE(merge->isEnabled());
  EXPECT_EQ(form.Logic().SelectedResults(), (std::vector<std::string>{"a.dose", "b.dose"}));
  QTest::mouseClick(file1->viewport(), Qt::LeftButton, Qt::ControlModifier, onB);
  EXPECT_FALSE(merge->isEnabled());
  EXPECT_EQ(form.Logic().SelectedResults(), std::vector<std::string>{"a.dose"});

  Child<QPushButton>(form, "Command14")->click();
  EXPECT_TRUE(pdf->isEnabled());
  pdf->click();
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0], dir / "a_report" / "a.pdf");
  Child<QPushButton>(form, "Command1")->click();  // Reset
  EXPECT_FALSE(pdf->isEnabled());
}

// Two runs of other seeds merged from the window: the new result is listed and selected, the box
// says what was written; a merge the runs refuse says why in a box and writes nothing.
TEST(Form2, MergesTheSelectedRunsIntoANewListedResult) {
  ScratchDirectory dir;
  const std::string console = testing::RunEngine(dir.path(), "a", 2e4);
  ASSERT_TRUE(std::filesystem::exists(dir / "a.dose")) << console;
  const SpectrumSet spectrum = LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv"));
  WriteRunConditions("s120_body.csv", "b", SetupValues{60, 40, 10, 30, 2e4}, spectrum,
                     dir / "joken.dat");
  const testing::ProgramRun b =
      testing::RunProgram(testing::Halvrun1(), {"--seed", "1"}, dir.path(), {"\n\n"});
  ASSERT_EQ(b.exitStatus, 0) << b.output;
  testing::RecordingDesktop desktop;
  Form2::Options options = DesignSize();
  options.workingDirectory = dir.path();
  options.desktop = &desktop;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  auto* merge = Child<QPushButton>(form, "CommandMerge");
  const auto selectBoth = [file1](const QString& first, const QString& second) {
    ASSERT_TRUE(file1->Choose(first));
    const QList<QListWidgetItem*> items = file1->findItems(second, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    QTest::mouseClick(file1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      file1->visualItemRect(items.front()).center());
  };
  selectBoth(QStringLiteral("a.dose"), QStringLiteral("b.dose"));
  ASSERT_TRUE(merge->isEnabled());
  {
    testing::MessageBoxCloser closer;
    desktop.answers = {"ab"};
    merge->click();
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].contains(QStringLiteral("を書き出しました: 2 runs, ")))
        << closer.texts[0].toStdString();
  }
  for (const char* written : {"ab.dose", "ab.unc", "ab.sums"})
    EXPECT_TRUE(std::filesystem::exists(dir / written)) << written;
  EXPECT_EQ(file1->FileName(), "ab.dose");
  EXPECT_FALSE(merge->isEnabled());

  // a and ab share seed 0's random numbers.
  selectBoth(QStringLiteral("a.dose"), QStringLiteral("ab.dose"));
  ASSERT_TRUE(merge->isEnabled());
  {
    testing::MessageBoxCloser closer;
    desktop.answers = {"x"};
    merge->click();
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].contains(QString::fromUtf8("統合できません")))
        << closer.texts[0].toStdString();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.dose"));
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
  Form1::Options options;
  options.viewer = DesignSize();
  Form1 start(options);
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
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), DesignSize());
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
  // The engine wrote the uncertainty beside the result: its read-out is shown under the doses.
  ASSERT_TRUE(state.hasUncertainty);
  auto* sigma = Child<QLabel>(form, "LabelSigma");
  EXPECT_TRUE(sigma->isVisibleTo(&form));
  EXPECT_EQ(
      sigma->text().toStdString(),
      frontend::UncertaintyReadout(state.sigmaPercent.At(1, 1, 75), state.sigmaPercent.At(2, 1, 75),
                                   state.sigmaPercent.At(0, 1, 75)));

  // "レポート出力" writes the report into e2e_run_report/ and says so.
  auto* report = Child<QPushButton>(form, "Command15");
  EXPECT_EQ(report->text(), QStringLiteral("レポート出力"));
  ASSERT_TRUE(report->isEnabled());
  testing::MessageBoxCloser closer;
  report->click();
  for (const char* file : {"e2e_run.csv", "e2e_run-profiles.csv", "e2e_run.json", "e2e_run.pdf"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "e2e_run_report" / file)) << file;
  ASSERT_EQ(closer.texts.size(), 1);
  EXPECT_TRUE(closer.texts[0].contains(QStringLiteral("e2e_run_report")))
      << closer.texts[0].toStdString();
  // Asked for again, the viewer asks before it replaces the earlier report: No (the default)
  // leaves it as it was, Yes replaces it as a whole: a file of the earlier one goes, the summary
  // is written anew.
  const std::filesystem::path folder = dir.path() / "e2e_run_report";
  testing::WriteFile(folder / "e2e_run.json", "{}\n");
  testing::WriteFile(folder / "earlier.pdf", "%PDF-");
  report->click();
  ASSERT_EQ(closer.texts.size(), 2);
  EXPECT_TRUE(closer.texts[1].contains(QStringLiteral("置き換えますか")))
      << closer.texts[1].toStdString();
  EXPECT_EQ(testing::ReadFile(folder / "e2e_run.json"), "{}\n");
  EXPECT_TRUE(std::filesystem::exists(folder / "earlier.pdf"));
  closer.answerYes = true;
  report->click();
  ASSERT_EQ(closer.texts.size(), 4);
  EXPECT_EQ(closer.texts[2], closer.texts[1]);
  EXPECT_EQ(closer.texts[3], closer.texts[0]);
  EXPECT_EQ(testing::DirectoryEntries(folder),
            (std::vector<std::string>{"e2e_run-profiles.csv", "e2e_run.csv", "e2e_run.json",
                                      "e2e_run.pdf"}));
  EXPECT_NE(testing::ReadFile(folder / "e2e_run.json"), "{}\n");
}

// The read-out boxes show what the viewer puts into them and take nothing typed.
// The formula under the pictures names the loaded result's material: a run in polyethylene,
// then one in the tissue (the screen's own words), each as its records name it.
TEST(Form2, TheFormulaNamesTheMaterialOfTheLoadedResult) {
  ScratchDirectory dir;
  testing::RunEngine(dir.path(), "tissue", 2e4);
  std::filesystem::copy_file(testing::DataFile("materials/polyethylene.dat"),
                             dir.path() / "polyethylene.dat");
  PhantomConditions polyethylene;
  polyethylene.materialFile = "polyethylene.dat";
  dir.Write("phantom.json", FormatPhantomConditions(polyethylene));
  const std::string console = testing::RunEngine(dir.path(), "poly", 2e4);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "poly.dose")) << console;
  testing::WorkingDirectory cwd(dir.path());
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), DesignSize());
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  auto* formula = Child<QLabel>(form, "Label26");
  const int centre = formula->x() + formula->width() / 2;
  for (const auto& [file, text] : {std::pair{"poly.dose", "polyethylene の吸収線量"},
                                   std::pair{"tissue.dose", "軟部組織吸収線量"}}) {
    ASSERT_TRUE(file1->Choose(QString::fromUtf8(file)));
    Child<QPushButton>(form, "Command14")->click();
    EXPECT_EQ(formula->text().toStdString(), text) << file;
    EXPECT_NEAR(formula->x() + formula->width() / 2, centre, 1) << file;
  }
}

TEST(Form2, ReadOutBoxesTakeNoTyping) {
  ScratchDirectory dir;
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());
  Form2 form([] {});
  form.OpenFromStart();
  ASSERT_TRUE(Child<QtFileList>(form, "File1")->Choose(QStringLiteral("run30.dose")));
  Child<QPushButton>(form, "Command14")->click();
  SendPointer(Child<QtSurface>(form, "Picture3"), 37, 0);
  for (const char* name : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"}) {
    auto* box = Child<QLineEdit>(form, name);
    const QString shown = box->text();
    EXPECT_TRUE(box->isReadOnly()) << name;
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("999"));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), shown) << name;
  }
}

// A result that appears in the working directory while the viewer is open is listed without
// leaving the viewer, and the selection stays.
TEST(Form2, ListsANewResultAsItAppears) {
  ScratchDirectory dir;
  dir.Write("first.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  Form2::Options options;
  options.workingDirectory = dir.path();
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  ASSERT_EQ(file1->count(), 1);
  ASSERT_TRUE(file1->Choose(QStringLiteral("first.dose")));

  // Written as the engine writes it: a hidden temporary file renamed into place.
  QSignalSpy changes(form.findChild<QFileSystemWatcher*>(), &QFileSystemWatcher::directoryChanged);
  dir.Write(".second.dose.tmp", testing::ResultFileText().Make(testing::PlausibleGrid(100)));
  std::filesystem::rename(dir.path() / ".second.dose.tmp", dir.path() / "second.dose");
  while (file1->count() < 2 && changes.wait(5000)) {
  }
  ASSERT_EQ(file1->count(), 2);
  EXPECT_EQ(file1->item(1)->text(), QStringLiteral("second.dose"));
  EXPECT_EQ(file1->FileName(), "first.dose");
  EXPECT_TRUE(Child<QPushButton>(form, "Command14")->isEnabled());

  // Two results selected for merging stay selected while a third appears.
  const QPoint onSecond = file1->visualItemRect(file1->item(1)).center();
  QTest::mouseClick(file1->viewport(), Qt::LeftButton, Qt::ControlModifier, onSecond);
  ASSERT_EQ(form.Logic().SelectedResults(),
            (std::vector<std::string>{"first.dose", "second.dose"}));
  dir.Write("third.dose", testing::ResultFileText().Make(testing::PlausibleGrid(100)));
  while (file1->count() < 3 && changes.wait(5000)) {
  }
  ASSERT_EQ(file1->count(), 3);
  EXPECT_EQ(file1->FileNames(), (std::vector<std::string>{"first.dose", "second.dose"}));
  EXPECT_EQ(form.Logic().SelectedResults(), file1->FileNames());
  EXPECT_TRUE(Child<QPushButton>(form, "CommandMerge")->isEnabled());
}

// On a 1366 x 768 screen the whole window fits, every component scaled by one factor; on a
// larger screen it grows. The pictures keep their user units: the pointer reads the same ring.
TEST(Form2, ScalesToFitTheScreenKeepingItsProportions) {
  ScratchDirectory dir;
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());
  Form2 design([] {}, std::make_shared<frontend::ViewerState>(), DesignSize());
  for (const QRect screen : {QRect(0, 0, 1366, 768 - 32), QRect(0, 0, 2560, 1440 - 40)}) {
    Form2::Options options;
    options.screen = screen;
    Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
    const double zoom = form.Zoom();
    EXPECT_LE(form.width() + 10, screen.width());
    EXPECT_LE(form.height() + 40, screen.height());
    EXPECT_EQ(zoom < 1, screen.width() == 1366);
    for (const char* name :
         {"File1", "Picture1", "Picture3", "Picture5", "Picture6", "Picture7", "Text3", "Shape1"}) {
      const QRect want = Child<QWidget>(design, name)->geometry();
      const QRect got = Child<QWidget>(form, name)->geometry();
      EXPECT_NEAR(got.x(), want.x() * zoom, 1.5) << name;
      EXPECT_NEAR(got.y(), want.y() * zoom, 1.5) << name;
      // Surfaces keep their 2-pixel border unscaled.
      EXPECT_NEAR(got.width(), want.width() * zoom, 4) << name;
      EXPECT_NEAR(got.height(), want.height() * zoom, 4) << name;
    }
    auto* picture1 = Child<QtSurface>(form, "Picture1");
    EXPECT_EQ(picture1->width(), picture1->height());
    EXPECT_EQ(picture1->PixelWidth(), 357);

    form.OpenFromStart();
    ASSERT_TRUE(Child<QtFileList>(form, "File1")->Choose(QStringLiteral("run30.dose")));
    Child<QPushButton>(form, "Command14")->click();
    auto* picture3 = Child<QtSurface>(form, "Picture3");
    SendPointer(picture3, 37, 0);
    EXPECT_EQ(Child<QLineEdit>(form, "Text5")->text(), QStringLiteral("37"));
    // The disc is painted right out to the phantom's edge, with no unpainted ring between.
    for (double r = 1; r < 150; r += 0.5) {
      const QPoint at = picture3->ToPixel(r, 0).toPoint();
      ASSERT_NE(picture3->Image().pixelColor(at), QColor(255, 255, 255)) << r << " at " << zoom;
    }
  }
}

// On a 1366 x 768 and a 1920 x 1080 screen with a panel, the window with its frame and title bar
// lies inside the part of the screen windows may use, in the design's proportions.
TEST(Form2, LiesInsideTheScreenWithItsTitleBar) {
  for (const QRect screen : {QRect(0, 0, 1366, 768 - 32), QRect(0, 32, 1920, 1080 - 32)}) {
    Form2::Options options;
    options.screen = screen;
    Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
    form.OpenFromStart();
    EXPECT_TRUE(screen.contains(form.FrameAllowance())) << screen.width();
    EXPECT_GE(form.y() + 1, screen.top()) << screen.width();
    EXPECT_NEAR(static_cast<double>(form.width()) / form.height(), 1341.0 / 771.0, 0.01);
  }
}

// With the focus on a picture, the arrow keys move the probe and the axial position and Enter
// chooses the plane; a file that cannot be read is marked in the list without a message box.
TEST(Form2, KeysProbeAndABrokenFileIsMarkedWithoutABox) {
  ScratchDirectory dir;
  dir.Write("a_broken.dose", "not a result\r\n");
  dir.Write("run30.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  testing::WorkingDirectory cwd(dir.path());
  testing::MessageBoxCloser closer;
  Form2 form([] {});
  form.OpenFromStart();
  auto* file1 = Child<QtFileList>(form, "File1");
  ASSERT_TRUE(file1->Choose(QStringLiteral("a_broken.dose")));
  EXPECT_TRUE(file1->item(0)->text().startsWith(QStringLiteral("⚠ ")));
  EXPECT_EQ(file1->item(0)->foreground().color(), QColor(200, 0, 0));
  EXPECT_NE(file1->item(0)->toolTip().indexOf(QStringLiteral("a_broken.dose")), -1);
  EXPECT_FALSE(Child<QPushButton>(form, "Command14")->isEnabled());
  // Arrowing down the list and back raises no box.
  file1->setFocus();
  QTest::keyClick(file1, Qt::Key_Down);
  ASSERT_EQ(file1->FileName(), "run30.dose");
  QTest::keyClick(file1, Qt::Key_Up);
  EXPECT_EQ(file1->FileName(), "a_broken.dose");
  QCoreApplication::processEvents();
  EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join('\n').toStdString();

  ASSERT_TRUE(file1->Choose(QStringLiteral("run30.dose")));
  auto* ok = Child<QPushButton>(form, "Command14");
  ok->click();
  // The keys act as soon as the result is drawn, without a click on a picture: the total
  // dose's picture has the focus, and an arrow on a button probes instead of moving the focus.
  auto* picture3 = Child<QtSurface>(form, "Picture3");
  EXPECT_EQ(form.focusWidget(), picture3);
  QTest::keyClick(picture3, Qt::Key_Right);
  QTest::keyClick(ok, Qt::Key_Right);
  EXPECT_EQ(Child<QLineEdit>(form, "Text5")->text(), QStringLiteral("2"));
  auto* keys = Child<QLabel>(form, "Label37");
  EXPECT_TRUE(keys->isVisibleTo(&form));
  for (const char* key : {"←→", "↑↓", "Enter"})
    EXPECT_TRUE(keys->text().contains(QString::fromUtf8(key))) << key;
  for (int i = 0; i < 3; ++i) QTest::keyClick(picture3, Qt::Key_Up);
  EXPECT_EQ(Child<QLineEdit>(form, "Text6")->text(), QStringLiteral("17.5"));
  QTest::keyClick(picture3, Qt::Key_Return);
  EXPECT_EQ(form.Logic().state().selectedSlice, 4);
  EXPECT_EQ(Child<QLineEdit>(form, "Text4")->text(), QStringLiteral("15 - 20"));
}

// The colour scale chosen in the viewer: the bar and its labels follow.
TEST(Form2, ColourScaleChosenInTheViewer) {
  ScratchDirectory dir;
  LoadedDoseGrid half = testing::PlausibleGrid();  // at most 46 %
  for (int c = 0; c <= 2; ++c) {
    for (int sl = 1; sl <= kTallySlices; ++sl) {
      for (int r = 1; r <= kTallyRings; ++r) half.At(c, sl, r) *= 0.5;
    }
  }
  dir.Write("run30.dose", testing::ResultFileText().Make(half));
  testing::WorkingDirectory cwd(dir.path());
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), DesignSize());
  form.OpenFromStart();
  ASSERT_TRUE(Child<QtFileList>(form, "File1")->Choose(QStringLiteral("run30.dose")));
  Child<QPushButton>(form, "Command14")->click();
  auto* label13 = Child<QLabel>(form, "Label13");  // the top of the bar
  EXPECT_EQ(label13->text(), QStringLiteral("100"));
  const int right = label13->geometry().right();
  Child<QComboBox>(form, "Combo1")->setCurrentIndex(1);
  EXPECT_EQ(form.Logic().state().scaleTop, 50);
  EXPECT_EQ(label13->text(), QStringLiteral("50"));
  EXPECT_EQ(Child<QLabel>(form, "Label18")->text(), QStringLiteral("25"));
  EXPECT_EQ(label13->geometry().right(), right);
  Child<QComboBox>(form, "Combo2")->setCurrentIndex(1);
  const QImage bar = Child<QtSurface>(form, "Picture7")->Image();
  auto* picture7 = Child<QtSurface>(form, "Picture7");
  EXPECT_EQ(bar.pixelColor(picture7->ToPixel(2, 255).toPoint()), QColor(253, 231, 37));
  EXPECT_EQ(bar.pixelColor(picture7->ToPixel(2, 0).toPoint()), QColor(68, 1, 84));
}

}  // namespace
}  // namespace kelvane::qt
