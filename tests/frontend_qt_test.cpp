// The Qt binding: the drawing surface, the controls of the set-up screen, and the navigation
// between the real windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/qt/form1.h"
#include "frontend/qt/form4.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_engine_start.h"
#include "frontend/qt/qt_engine_wait.h"
#include "frontend/qt/qt_fonts.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/qt/spectrum_dialog.h"
#include "frontend/setup/spectrum_preview.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/message_box_closer.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::qt {
namespace {

using testing::RecordingDialogs;

// QPointF::toPoint() rounds to the nearest whole pixel, so the fractional result of ToPixel() can
// be looked up directly. The point must lie inside the image.
QColor At(const QImage& image, QPointF p) {
  return image.pixelColor(p.toPoint());
}

// Counts exact matches, so a pixel that antialiasing has blended with its neighbour is not
// counted. Callers that expect drawing therefore compare with a loose lower bound, while "nothing
// drawn" is an exact 0.
int CountColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
  }
  return n;
}

TEST(QtSurface, DrawsInUserCoordinatesAndKeepsOverlaysOffTheImage) {
  QtSurface surface(QSize(220, 90), ui::kWhite);
  // The arguments are the user coordinates of the top left corner, then pixels per unit: 10 across
  // and -1 down. The origin thus lands at ((0 + 1.8) * 10, (0 - 82) * -1) = (18, 82).
  surface.SetCoordinates(-1.8, 82, 220 / 22.0, -90 / 90.0);  // y grows upward
  surface.Clear();
  surface.SetPenWidth(1);
  surface.Line(0, 0, 20, 0, ui::kBrightRed);
  const QPointF origin = surface.ToPixel(0, 0);
  EXPECT_DOUBLE_EQ(origin.x(), 18.0);
  EXPECT_DOUBLE_EQ(origin.y(), 82.0);
  EXPECT_EQ(At(surface.Image(), surface.ToPixel(10, 0)), QColor(255, 0, 0));
  EXPECT_EQ(At(surface.Image(), surface.ToPixel(10, 40)), QColor(255, 255, 255));

  // Reaches from y = -8, pixel row 90, up to y = 82, row 0, which is the full height of the
  // surface. At x = 5 it stands in column 68.
  ui::OverlayLine& overlay = surface.AddOverlayLine(5, -8, 5, 82, ui::kBlue);
  overlay.SetVisible(true);
  surface.Clear();
  EXPECT_EQ(CountColour(surface.Image(), QColor(255, 0, 0)), 0);
  EXPECT_EQ(CountColour(surface.Image(), QColor(0, 0, 255)), 0);  // the overlay is not in the image
  // grab() renders the widget as the user sees it, overlays included, whereas Image() holds what
  // the drawing calls left behind.
  const QImage shown = surface.grab().toImage();
  // The image begins inside the widget's frame, so a pixel of the image has to be shifted by this
  // corner to find it in the grabbed picture.
  const QPoint inner = surface.contentsRect().topLeft();
  EXPECT_EQ(shown.pixelColor(surface.ToPixel(5, 40).toPoint() + inner), QColor(0, 0, 255));
  overlay.SetVisible(false);
  EXPECT_NE(surface.grab().toImage().pixelColor(surface.ToPixel(5, 40).toPoint() + inner),
            QColor(0, 0, 255));
}

TEST(QtSurface, PassesPointerEventsInUserCoordinates) {
  QtSurface surface(QSize(600, 250), ui::kWhite);
  surface.SetCoordinates(0, 0, 0.1, 0.1);
  // The start values cannot come from the click below, so a handler that is not called fails the
  // expectations.
  double x = -1, y = -1;
  int buttons = -1;
  surface.SetPointerPressHandler([&](double px, double py, int b) { x = px, y = py, buttons = b; });
  const QPoint inner = surface.contentsRect().topLeft();
  // Mouse positions count from the widget's outer corner, hence the added inner corner. At 0.1
  // pixels per unit, pixel (100, 210) is reported as (1000, 2100).
  QTest::mouseClick(&surface, Qt::LeftButton, Qt::NoModifier, inner + QPoint(100, 210));
  EXPECT_DOUBLE_EQ(x, 1000);
  EXPECT_DOUBLE_EQ(y, 2100);
  EXPECT_EQ(buttons, kLeftButton);
}

// The filtration plot as the screen paints it, for a profile out to 24 cm: nothing is cut at the
// surface's edges, and the unit "mm Al" leaves a clear gap before the axis.
TEST(QtSurface, FilterPlotKeepsItsTextsWholeAndClearOfTheAxis) {
  SpectrumSet spectrum;
  spectrum.lastDirection = 24;
  for (int c = 0; c <= 24; ++c) {
    spectrum.offAxisPosition[c] = c;
    // The thickest path is 3.0 + 0.1 * 24 * 24 = 60.6 mm, which stays under the 80 mm frame, so
    // this profile stretches the plot in width alone.
    spectrum.filterPathMm[c] = 3.0 + 0.1 * c * c;
  }
  QtSurface surface(QSize(336, 400), ui::kWhite);
  frontend::DrawFilterPreview(surface, spectrum);
  const QImage& image = surface.Image();
  // Counts pixels that are not pure white, so faint antialiased edges count as ink too. QRect's
  // bottom() and right() are the last row and column inside the rectangle, hence the <= in both
  // loops.
  const auto inkIn = [&](QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) != Qt::white;
    }
    return n;
  };
  EXPECT_EQ(inkIn(QRect(image.width() - 2, 0, 2, image.height())), 0) << "cut at the right";
  EXPECT_EQ(inkIn(QRect(0, image.height() - 2, image.width(), 2)), 0) << "cut at the bottom";
  // The frame's left edge is at pixel 46; the unit lies in rows 26 to 64.
  EXPECT_GT(inkIn(QRect(0, 26, 40, 38)), 20) << "the unit is drawn";
  // Looks at columns 40 to 44, the strip between the unit's text and the axis at column 46. Ink
  // here would mean that the text has grown into the gap.
  EXPECT_EQ(inkIn(QRect(40, 26, 5, 38)), 0) << "the unit touches the axis";
  // The last direction, at 24 cm, is inside the 25 cm frame.
  const QPointF last = surface.ToPixel(24, spectrum.filterPathMm[24]);
  // The joining line from the direction before ends at this circle's centre, so the centre pixel
  // is red although the circle itself is an outline.
  EXPECT_EQ(image.pixelColor(last.toPoint()), QColor(255, 0, 0));
}

// QFontInfo reports the font that Qt really matched, not the one asked for. The test therefore
// needs IPAPGothic and Liberation Serif installed, and fails where Qt has to substitute another
// face.
TEST(QtFonts, ScreenFacesMapToInstalledFonts) {
  EXPECT_EQ(InstalledFontFamily(kGothic), "IPAPGothic");
  EXPECT_EQ(InstalledFontFamily(kMeiryo), "IPAPGothic");
  EXPECT_EQ(InstalledFontFamily(kTimes), "Liberation Serif");
  EXPECT_TRUE(QFontInfo(ScreenFont(kGothic, 12)).family().startsWith("IPAPGothic"));
  EXPECT_TRUE(QFontInfo(ScreenFont(kTimes, 14.25)).family().startsWith("Liberation Serif"));
}

TEST(QtTextBox, ShowsUtf8AndShiftJisComments) {
  QtTextBox box("Text6", nullptr);
  box.SetText("120 kV, ファントム");
  EXPECT_EQ(box.text(), QString::fromUtf8("120 kV, ファントム"));
  EXPECT_EQ(box.Text(), "120 kV, ファントム");
  // Which decoders beyond the Unicode ones exist depends on how Qt was built. The UTF-8 half above
  // has already been checked when this skips.
  if (!QStringDecoder("Shift_JIS").isValid()) GTEST_SKIP() << "no Shift_JIS decoder in this Qt";
  // The first byte, 0x83, cannot begin a UTF-8 character, so the box has to recognise that the
  // text is not UTF-8 and decode it the other way.
  box.SetText("\x83\x65\x83\x58\x83\x67 120 kV");  // テスト in Shift_JIS
  EXPECT_EQ(box.text(), QString::fromUtf8("テスト 120 kV"));
}

// A message box shows the screens' UTF-8 as it is: the fixed text stays readable even where a
// byte of a file slipped through unescaped.
TEST(QtDialogs, ShowTheirTextAsUtf8) {
  const std::string fixedText = "スペクトルファイルを読み込めません\n";
  for (const std::string& quoted :
       {std::string("s.csv:3: found \"\\x8C\\x8B\""), std::string("s.csv:3: \x8C\x8B")}) {
    // Has to exist before Warning() is called, since a modal box does not return until it is
    // dismissed. A new closer per round keeps the count of texts at one.
    testing::MessageBoxCloser closer;
    QtDialogs dialogs(nullptr);
    dialogs.Warning(fixedText + quoted);
    ASSERT_EQ(closer.texts.size(), 1);
    const QString& shown = closer.texts[0];
    // Compares just the part before the quoted bytes. How the raw bytes 8C 8B of the second text
    // appear is left open; what matters is that they do not spoil the text in front of them.
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(fixedText + "s.csv:3: ")))
        << shown.toStdString();
  }
}

// The question before a result is replaced: No is the default button and the answer of Enter
// and Escape; only the Yes button says yes.
TEST(QtDialogs, ConfirmAnswersNoUnlessYesIsPressed) {
  QtDialogs dialogs(nullptr);
  const auto answer = [&dialogs](std::function<void(QMessageBox&)> press) {
    // Confirm() blocks in its own event loop, so the key press or click is queued first and runs
    // from inside that loop, when the box is already the active modal widget.
    QTimer::singleShot(0, [press] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      EXPECT_EQ(box->text(), QString::fromUtf8("「s120.dose」はすでにあります。"));
      press(*box);
    });
    return dialogs.Confirm("「s120.dose」はすでにあります。");
  };
  // Return goes to the default button and Escape to the box's escape button; both have to come out
  // as No.
  EXPECT_FALSE(answer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }));
  EXPECT_FALSE(answer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }));
  EXPECT_TRUE(answer([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }));
}

// Gives the windows a scratch working directory, recorded dialogs, and counters in place of the
// engine start and the program's end. The windows are locals of the tests, so they are destroyed
// before the options and the directory they use.
class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() {
    testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(6, "120 kV, comment"));
    // The upper-case suffix, the text file and the subdirectory exercise the file list's filter:
    // of the four entries it may show two.
    testing::WriteFile(dir_.path() / "UPPER.CSV", testing::SpectrumCsv(0));
    testing::WriteFile(dir_.path() / "notes.txt", "not a spectrum");
    std::filesystem::create_directory(dir_.path() / "sub");
    options_.setup.workingDirectory = dir_.path();
    options_.setup.dialogs = &dialogs_;
    options_.setup.settingsFile = dir_.path() / "settings.ini";
    // The comma expression counts the call and then answers true, as if an engine had started; no
    // process is run.
    options_.setup.startEngine = [this](const std::string&) { return ++engineStarts_, true; };
    options_.quit = [this] { ++quits_; };
  }
  // findChild() searches the whole tree below the window by object name. A missing widget is
  // reported under its name, and the null pointer is returned to the caller.
  template <typename T>
  T* Find(QWidget* window, const char* name) {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  testing::ScratchDirectory dir_;
  RecordingDialogs dialogs_;
  int engineStarts_ = 0;
  int quits_ = 0;
  Form1::Options options_;
};

TEST_F(WindowsTest, StartScreenLeadsToTheSetupScreenAndBack) {
  Form1 start(options_);
  start.Show();
  EXPECT_EQ(start.windowTitle(), "Kelvane");
  // Equal minimum and maximum sizes are what makes the window impossible to resize.
  EXPECT_EQ(start.minimumSize(), start.maximumSize());
  EXPECT_EQ(Find<QPushButton>(&start, "Command2")->toolTip(), " bye bye ");
  EXPECT_EQ(Find<QLabel>(&start, "Image1")->pixmap().size(), QSize(265, 210));

  Find<QPushButton>(&start, "Command3")->click();
  Form4* setup = start.SetupWindow();
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(setup->isVisible());
  EXPECT_FALSE(start.isVisible());
  setup->close();  // the close box leads back
  EXPECT_TRUE(start.isVisible());
  EXPECT_FALSE(setup->isVisible());

  Find<QPushButton>(&start, "Command3")->click();
  EXPECT_EQ(start.SetupWindow(), setup);  // kept, not made again
  Find<QPushButton>(setup, "Command2")->click();
  EXPECT_TRUE(start.isVisible());
  // Neither the close box of the set-up screen nor its back button may end the program; both
  // merely lead back to the start screen.
  EXPECT_EQ(quits_, 0);
}

TEST_F(WindowsTest, ResultSearchMakesTheViewerWhenThereIsNone) {
  Form1 start(options_);
  start.Show();
  Find<QPushButton>(&start, "Command1")->click();
  // A QPointer turns null when its object is deleted, so it does not dangle after the delete
  // below.
  QPointer<Form2> viewer = start.Viewer();
  ASSERT_FALSE(viewer.isNull());
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_FALSE(start.isVisible());
  delete viewer.data();  // as the viewer's close box does
  start.Show();
  Find<QPushButton>(&start, "Command1")->click();
  // The second click comes after the first viewer is gone, so the start screen must have noticed
  // the deletion and make another one instead of showing the old pointer.
  EXPECT_NE(start.Viewer(), nullptr);
}

TEST_F(WindowsTest, QuitButtonAndCloseBoxEndTheProgram) {
  Form1 start(options_);
  start.Show();
  Find<QPushButton>(&start, "Command2")->click();
  EXPECT_EQ(quits_, 1);
  start.close();
  // The quit option of this fixture just counts, so the window is still there after the button and
  // can be closed as well; each way adds one.
  EXPECT_EQ(quits_, 2);
}

TEST_F(WindowsTest, SetupScreenBrowsesLoadsAndDraws) {
  Form1 start(options_);
  start.Show();
  Find<QPushButton>(&start, "Command3")->click();
  Form4* setup = start.SetupWindow();
  auto* file1 = Find<QtFileList>(setup, "File1");
  ASSERT_EQ(file1->count(), 2);  // *.csv without regard to case
  // A plain byte order would put "UPPER.CSV" first, since capitals sort before small letters. The
  // expected order ignores case.
  EXPECT_EQ(file1->item(0)->text(), "s120.csv");
  EXPECT_EQ(file1->item(1)->text(), "UPPER.CSV");
  EXPECT_EQ(file1->FileName(), "");
  EXPECT_EQ(Find<QtDirectoryList>(setup, "Dir1")->Path(), dir_.path().string());

  auto* command1 = Find<QtButton>(setup, "Command1");
  auto* command3 = Find<QtButton>(setup, "Command3");
  EXPECT_FALSE(command1->isEnabled());
  EXPECT_FALSE(command3->isEnabled());
  ASSERT_TRUE(file1->Choose("s120.csv"));
  EXPECT_EQ(Find<QtTextBox>(setup, "Text6")->text(), "120 kV, comment");
  // A disabled button swallows the click, so this is fatal: without it the expectations below
  // would fail for a reason that is hard to see.
  ASSERT_TRUE(command1->isEnabled());
  QTest::mouseClick(command1, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(command3->isEnabled());
  EXPECT_EQ(Find<QtTextBox>(setup, "Text7")->text(), "s120");
  // QImage shares its data until one side changes, so these copies keep the plots as they are now,
  // whatever the surfaces draw later.
  const QImage spectrum = Find<QtSurface>(setup, "Picture3")->Image();
  const QImage filter = Find<QtSurface>(setup, "Picture4")->Image();
  for (const QImage* plot : {&spectrum, &filter}) {
    // The bounds are far below what a full plot gives, so differences in font rendering or line
    // smoothing do not upset them.
    EXPECT_GT(CountColour(*plot, QColor(255, 0, 0)), 100);      // curves, circles
    EXPECT_GT(CountColour(*plot, QColor(128, 128, 128)), 100);  // grid
    EXPECT_GT(CountColour(*plot, QColor(0, 0, 0)), 100);        // frame and labels
  }

  // Opening a subdirectory reloads the file list with nothing selected.
  Find<QtDirectoryList>(setup, "Dir1")
      ->Open(QString::fromStdString((dir_.path() / "sub").string()));
  EXPECT_EQ(file1->count(), 0);
  // The load button stays enabled after the directory change, so the click gets through and it is
  // the missing selection that is reported.
  QTest::mouseClick(command1, Qt::LeftButton);
  EXPECT_EQ(dialogs_.messages.back().text, frontend::kNoFileSelected);

  // The next visit starts clean.
  Find<QPushButton>(setup, "Command2")->click();
  Find<QPushButton>(&start, "Command3")->click();
  EXPECT_FALSE(command3->isEnabled());
  EXPECT_EQ(CountColour(Find<QtSurface>(setup, "Picture3")->Image(), QColor(255, 0, 0)), 0);
  // Entering again also takes the lists back from "sub" to the working directory with its two
  // spectra.
  EXPECT_EQ(file1->count(), 2);
}

// What was typed is kept in the settings file and comes back in the next program.
TEST_F(WindowsTest, SetupScreenRemembersTypedValuesInItsSettings) {
  {
    // The block destroys the first start screen and its set-up screen before the second pair is
    // made, so the values can come back through the settings file alone.
    Form1 start(options_);
    start.Show();
    Find<QPushButton>(&start, "Command3")->click();
    Form4* setup = start.SetupWindow();
    Find<QtTextBox>(setup, "Text1")->setText(QStringLiteral("18"));
    // Moves the cursor behind the default 100000000, so that the typed 0 is appended and gives ten
    // times as many histories.
    QTest::keyClick(Find<QtTextBox>(setup, "Text5"), Qt::Key_End);
    QTest::keyClicks(Find<QtTextBox>(setup, "Text5"), QStringLiteral("0"));  // 1000000000
    Find<QtTextBox>(setup, "Text7")->setText(QStringLiteral("頭部 32cm"));
    Find<QtTextBox>(setup, "Seed")->setText(QStringLiteral("17"));
    setup->close();
  }
  Form1 next(options_);
  next.Show();
  Find<QPushButton>(&next, "Command3")->click();
  Form4* setup = next.SetupWindow();
  EXPECT_EQ(Find<QtTextBox>(setup, "Text1")->text(), "18");
  // Untouched boxes come back with their defaults: 60 here, and blank for the threads below.
  EXPECT_EQ(Find<QtTextBox>(setup, "Text2")->text(), "60");
  EXPECT_EQ(Find<QtTextBox>(setup, "Text5")->text(), "1000000000");
  EXPECT_EQ(Find<QtTextBox>(setup, "Text7")->text(), QStringLiteral("頭部 32cm"));
  EXPECT_EQ(Find<QtTextBox>(setup, "Seed")->text(), "17");
  EXPECT_EQ(Find<QtTextBox>(setup, "Threads")->text(), "");
}

// The phantom preset picked in its choice fills the diameter and length boxes, and comes back in
// the next program with them.
TEST_F(WindowsTest, SetupScreenPhantomChoiceFillsTheBoxesAndIsRemembered) {
  {
    Form1 start(options_);
    start.Show();
    Find<QPushButton>(&start, "Command3")->click();
    Form4* setup = start.SetupWindow();
    auto* phantom = Find<QtChoice>(setup, "Phantom");
    ASSERT_EQ(phantom->count(), 5);
    EXPECT_EQ(phantom->currentText(), "default");
    const int head = phantom->findText(QStringLiteral("ctdi-head"));
    ASSERT_GE(head, 0);
    phantom->setCurrentIndex(head);
    // QComboBox sends activated() for a choice made by the user but not for setCurrentIndex(), so
    // the signal that fills the boxes is sent by hand.
    emit phantom->activated(head);  // as the user's pick
    EXPECT_EQ(Find<QtTextBox>(setup, "Text1")->text(), "16");
    EXPECT_EQ(Find<QtTextBox>(setup, "Length")->text(), "15");
    setup->close();
  }
  Form1 next(options_);
  next.Show();
  Find<QPushButton>(&next, "Command3")->click();
  Form4* setup = next.SetupWindow();
  EXPECT_EQ(Find<QtChoice>(setup, "Phantom")->currentText(), "ctdi-head");
  EXPECT_EQ(Find<QtTextBox>(setup, "Text1")->text(), "16");
  EXPECT_EQ(Find<QtTextBox>(setup, "Length")->text(), "15");
}

// "スペクトル作成…" opens the dialog; "作成" makes the file with the project's generator into the
// working directory, and the set-up screen lists, selects and loads it.
TEST_F(WindowsTest, SpectrumDialogMakesAFileThatTheScreenLoads) {
  if (!BuiltInSpectrumGenerator()) GTEST_SKIP() << "built without the spectrum generator";
  Form1 start(options_);
  start.Show();
  Find<QPushButton>(&start, "Command3")->click();
  Form4* setup = start.SetupWindow();
  bool made = false;
  // The click on Command4 does not return while the dialog is open, so everything done in the
  // dialog is queued beforehand and runs in the dialog's event loop.
  QTimer::singleShot(0, [&] {
    SpectrumDialog* dialog = setup->SpectrumWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Full-width digits, as an input method gives them, have to reach the generator and the file
    // name as a plain 80.
    Find<QtTextBox>(dialog, "Kv")->setText(QStringLiteral("８０"));
    Find<QRadioButton>(dialog, "ByHvl")->setChecked(true);
    EXPECT_FALSE(Find<QtTextBox>(dialog, "Aluminium")->isEnabled());
    Find<QtTextBox>(dialog, "Hvl")->setText(QStringLiteral("5.4"));
    auto* bowtie = Find<QComboBox>(dialog, "Bowtie");
    // Picks the entry by its data, "head", so the test does not depend on the text shown for it.
    bowtie->setCurrentIndex(bowtie->findData(QStringLiteral("head")));
    Find<QPushButton>(dialog, "Make")->click();
    made = !dialog->isVisible();
    // A dialog that refused its input is still open here. Without closing it, the click that
    // opened it would not return and the test would hang.
    if (dialog->isVisible()) dialog->reject();
  });
  Find<QPushButton>(setup, "Command4")->click();
  ASSERT_TRUE(made) << (dialogs_.messages.empty() ? "" : dialogs_.messages.back().text);
  EXPECT_TRUE(dialogs_.messages.empty());
  // The file name box was left alone, so the name is made from the voltage and the bowtie:
  // "s80_head.csv".
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "s80_head.csv"));
  EXPECT_EQ(Find<QtFileList>(setup, "File1")->FileName(), "s80_head.csv");
  EXPECT_EQ(setup->Logic().LoadedFileName(), "s80_head.csv");
  EXPECT_TRUE(Find<QtButton>(setup, "Command3")->isEnabled());
  EXPECT_EQ(Find<QtTextBox>(setup, "Text7")->text(), "s80_head");
  EXPECT_NE(Find<QtTextBox>(setup, "Text6")->text().indexOf(QStringLiteral("80 kV")), -1)
      << Find<QtTextBox>(setup, "Text6")->text().toStdString();
}

// A file named in Shift_JIS (結果.csv), which a directory listing in Qt would pass over, is
// listed with its bytes shown escaped, and a click on it reads that very file.
TEST_F(WindowsTest, SetupScreenListsAndLoadsAFileNamedInShiftJis) {
  const std::string name = "\x8C\x8B\x89\xCA.csv";
  testing::WriteFile(dir_.path() / name, testing::SpectrumCsv(4, "Shift_JIS name"));
  Form1 start(options_);
  start.Show();
  Find<QPushButton>(&start, "Command3")->click();
  Form4* setup = start.SetupWindow();
  auto* file1 = Find<QtFileList>(setup, "File1");
  ASSERT_EQ(file1->count(), 3);
  EXPECT_EQ(file1->item(0)->text(), QStringLiteral("\\x8C\\x8B\\x89\\xCA.csv"));
  ASSERT_TRUE(file1->Choose(QStringLiteral("\\x8C\\x8B\\x89\\xCA.csv")));
  // The list shows the escaped form, but the raw bytes are the ones that open the file, so
  // FileName() has to give those back.
  EXPECT_EQ(file1->FileName(), name);
  EXPECT_EQ(Find<QtTextBox>(setup, "Text6")->text(), "Shift_JIS name");
  QTest::mouseClick(Find<QtButton>(setup, "Command1"), Qt::LeftButton);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(setup->Logic().LoadedFileName(), name);
  EXPECT_TRUE(Find<QtButton>(setup, "Command3")->isEnabled());
}

// The wait box reads the run's record on its own timer: a bar with the time left while the
// engine runs, then the end; a record whose engine is gone is told as a run that stopped.
TEST(EngineWaitDialogTest, FollowsTheRecordToTheEnd) {
  testing::ScratchDirectory dir;
  // The clock and the answer about the process are variables caught by reference, so the test
  // decides what the jobs see and can change it later.
  double now = 0.0;
  bool alive = true;
  frontend::EngineJobs jobs(
      dir.path(), [&](std::int64_t) { return alive; }, [&] { return now; });
  std::string record;
  const auto job =
      jobs.Start("s120", {}, [&](const std::string&, const frontend::EngineLaunchOptions& o) {
        record = o.engineArguments.back();
        return true;
      });
  ASSERT_TRUE(job);
  ProgressRecord r;
  r.state = RunState::kRunning;
  r.pid = 1;
  r.result = "s120.dose";
  r.historiesDone = 420;
  r.historiesTotal = 1000;
  r.rate = 10.0;
  // Consistent with the counts: 580 histories remain at 10 per second, which makes 58 seconds, and
  // 420 of 1000 is the 42 % expected of the bar.
  r.secondsLeft = 58.0;
  WriteProgressRecord(dir.path() / record, r);

  EngineWaitDialog box([&] { return jobs.View(*job); });
  box.show();
  auto* bar = box.findChild<QProgressBar*>(QStringLiteral("EngineWaitBar"));
  auto* text = box.findChild<QLabel*>(QStringLiteral("EngineWaitText"));
  ASSERT_TRUE(bar && text);
  EXPECT_EQ(bar->value(), 42);
  EXPECT_TRUE(text->text().contains(QStringLiteral("残り約 58 秒")));

  r.state = RunState::kFinished;
  r.historiesDone = 1000;
  WriteProgressRecord(dir.path() / record, r);
  // Runs the event loop for up to two seconds until the box's own timer has read the new record; a
  // plain comparison would still see 42.
  QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 100, 2000);
  EXPECT_TRUE(text->text().contains(QStringLiteral("計算が終わりました")));
  EXPECT_TRUE(box.Shown().ended);

  // A run whose engine is gone while its record says running.
  r.state = RunState::kRunning;
  r.historiesDone = 100;
  WriteProgressRecord(dir.path() / record, r);
  alive = false;
  // A second box, neither shown nor given time in an event loop: it must have read the record by
  // the end of its construction.
  EngineWaitDialog gone([&] { return jobs.View(*job); });
  EXPECT_TRUE(gone.Shown().failed);
  EXPECT_TRUE(gone.findChild<QLabel*>(QStringLiteral("EngineWaitText"))
                  ->text()
                  .contains(QStringLiteral("閉じられました")));
}

// The set-up screen's engine services pass the options of its "詳細設定" row to the engine, after
// its name on the terminal's command line.
TEST(EngineServicesTest, PassTheEngineOptionsToTheEngine) {
  testing::ScratchDirectory dir;
  const std::filesystem::path bin = dir.path() / "bin";
  std::filesystem::create_directory(bin);
  for (const char* program : {"Halvrun1", "xterm"}) {
    // Empty scripts are enough, since the starter below records the command instead of running it.
    // They must be executable to be accepted as programs.
    testing::WriteFile(bin / program, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
  }
  // PATH belongs to the whole process. It is narrowed to the two scripts for the call and put back
  // before the first ASSERT, which could otherwise leave the function with the changed value.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin.string()));
  std::vector<frontend::ProcessStart> started;
  const EngineServices services = DefaultEngineServices(
      dir.path(), nullptr,
      [&](const frontend::ProcessStart& start) { return started.push_back(start), true; },
      [] {
        return std::vector<std::string>{"--seed", "3"};
      });
  const bool ran = services.start("s120");
  qputenv("PATH", path);
  ASSERT_TRUE(ran);
  ASSERT_EQ(started.size(), 1u);
  const std::vector<std::string>& arguments = started[0].arguments;
  // The window title also contains the engine's name but goes on with the run's name, so matching
  // the end of the argument finds the program itself.
  const auto engine = std::find_if(arguments.begin(), arguments.end(),
                                   [](const std::string& a) { return a.ends_with("Halvrun1"); });
  ASSERT_NE(engine, arguments.end());
  // Guards the two accesses below: the engine and two options make three arguments from here to
  // the end.
  ASSERT_GE(arguments.end() - engine, 3);
  EXPECT_EQ(engine[1], "--seed");
  EXPECT_EQ(engine[2], "3");
}

}  // namespace
}  // namespace kelvane::qt
