// Renders the front end's screens to PNG files so that a person can look at them:
//   screenshots [output directory]        (default: <build directory>/screenshots)
// start.png (the start screen), setup_initial.png (the set-up screen as "新規計算" leaves it),
// setup_s120_body.png (after loading the 120 kV body sample), setup_one_direction.png (after
// loading a file with a single direction), setup_negative_diameter.png (the start refused for a
// diameter of -5 cm, with its message box over the screen) and viewer_initial.png (the viewer as
// "結果検索" leaves it), wait_running.png and wait_finished.png (the wait box after the engine's
// start, mid-run with its bar and time left, and after the run), setup_spectrum_dialog.png (the
// dialog of "スペクトル作成…"). The set-up screen is laid out for a 1366 x 768 screen. The same
// screens in English, as under an English locale, are written as en_<name>.png. Runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM names another.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "frontend/qt/form1.h"
#include "frontend/qt/form4.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_engine_wait.h"
#include "frontend/qt/qt_translation.h"
#include "frontend/qt/spectrum_dialog.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace fs = std::filesystem;
using kelvane::qt::Form1;
using kelvane::qt::Form4;

namespace {

// Message boxes would block an unattended run: print them instead.
class PrintedDialogs : public kelvane::ui::Dialogs {
 public:
  void Warning(const std::string& text) override {
    std::fprintf(stderr, "warning: %s\n", text.c_str());
    lastWarning = text;
  }
  std::string lastWarning;
  void Information(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
  bool Confirm(const std::string& text) override {
    std::fprintf(stderr, "question (answered no): %s\n", text.c_str());
    return false;
  }
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
};

bool Save(QWidget* window, const fs::path& file) {
  QCoreApplication::processEvents();
  const bool saved = window->grab().save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED to write", file.c_str());
  return saved;
}

// The window with a warning box as the user sees it: the box (Qt's, as the front end shows it)
// centred over the window.
bool SaveWithWarning(QWidget* window, const std::string& text, const fs::path& file) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Kelvane"), QString::fromStdString(text),
                  QMessageBox::Ok, window);
  box.show();
  QCoreApplication::processEvents();
  QImage picture = window->grab().toImage();
  const QImage shown = box.grab().toImage();
  {
    QPainter painter(&picture);
    const QPoint at((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2);
    painter.fillRect(QRect(at - QPoint(1, 1), shown.size() + QSize(2, 2)), Qt::black);
    painter.drawImage(at, shown);
  }
  box.hide();
  const bool saved = picture.save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED to write", file.c_str());
  return saved;
}

bool Load(Form4* setup, const QString& fileName) {
  auto* files = setup->findChild<kelvane::qt::QtFileList*>(QStringLiteral("File1"));
  if (!files || !files->Choose(fileName)) {
    std::fprintf(stderr, "%s is not listed\n", fileName.toUtf8().constData());
    return false;
  }
  setup->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
  return true;
}

// Every screen, in the language of the catalogues installed, into `out` with file names that
// begin with `prefix`.
bool SaveScreens(const fs::path& out, const std::string& prefix) {
  kelvane::testing::ScratchDirectory work("screenshots");
  if (fs::exists(kelvane::testing::DataFile("spectra/s120_body.csv"))) {
    kelvane::testing::CopyDataFile("spectra/s120_body.csv", work.path());
  } else {
    kelvane::testing::WriteFile(work.path() / "s120_body.csv", kelvane::testing::SpectrumCsv(20));
  }
  kelvane::testing::WriteFile(work.path() / "one_direction.csv",
                              kelvane::testing::SpectrumCsv(0, "80 kV, central ray only", 80.0));

  PrintedDialogs dialogs;
  Form1::Options options;
  options.setup.workingDirectory = work.path();
  options.setup.dialogs = &dialogs;
  options.setup.settingsFile = work.path() / "settings.ini";
  options.setup.startEngine = [](const std::string&) { return true; };
  options.setup.screen = QRect(0, 0, 1366, 768);  // the set-up screen as a laptop shows it
  options.quit = [] {};
  options.viewer.zoom = 1;  // the viewer at its design size, whatever the offscreen screen
  Form1 start(options);
  start.Show();
  const auto file = [&](const char* name) { return out / (prefix + name); };
  bool ok = Save(&start, file("start.png"));

  start.findChild<QPushButton*>(QStringLiteral("Command3"))->click();
  Form4* setup = start.SetupWindow();
  ok = Save(setup, file("setup_initial.png")) && ok;
  ok = Load(setup, QStringLiteral("s120_body.csv")) && Save(setup, file("setup_s120_body.png")) &&
       ok;
  ok = Load(setup, QStringLiteral("one_direction.csv")) &&
       Save(setup, file("setup_one_direction.png")) && ok;

  // A negative diameter: the start is refused with the box named and its range.
  ok = Load(setup, QStringLiteral("s120_body.csv")) && ok;
  setup->findChild<kelvane::qt::QtTextBox*>(QStringLiteral("Text1"))->setText(QStringLiteral("-5"));
  dialogs.lastWarning.clear();
  setup->findChild<QPushButton*>(QStringLiteral("Command3"))->click();
  if (dialogs.lastWarning.empty()) {
    std::fprintf(stderr, "a diameter of -5 cm was not refused\n");
    ok = false;
  } else {
    ok = SaveWithWarning(setup, dialogs.lastWarning, file("setup_negative_diameter.png")) && ok;
  }

  // The spectrum dialog as "スペクトル作成…" opens it, over the set-up screen.
  {
    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (kelvane::qt::SpectrumDialog* dialog = setup->SpectrumWindow()) {
        shown = Save(dialog, file("setup_spectrum_dialog.png"));
        dialog->reject();
      }
    });
    setup->findChild<QPushButton*>(QStringLiteral("Command4"))->click();
    ok = shown && ok;
  }

  setup->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
  start.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
  if (start.Viewer()) ok = Save(start.Viewer(), file("viewer_initial.png")) && ok;

  // The wait box over the start screen, mid-run and after it, from the records it would read.
  kelvane::ProgressRecord record;
  record.state = kelvane::RunState::kRunning;
  record.result = "s120_body.dose";
  record.historiesDone = 35000000;
  record.historiesTotal = 100000000;
  record.rate = 270000.0;
  record.secondsLeft = 240.7;
  kelvane::qt::EngineWaitDialog running(
      [&] {
        return kelvane::frontend::ViewOfRun(record, true, 130.0, "s120_body", 1,
                                            kelvane::qt::QtTranslator());
      },
      &start);
  running.show();
  ok = Save(&running, file("wait_running.png")) && ok;
  record.state = kelvane::RunState::kFinished;
  record.historiesDone = record.historiesTotal;
  record.secondsLeft = 0.0;
  running.Refresh();
  ok = Save(&running, file("wait_finished.png")) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setQuitOnLastWindowClosed(false);

  const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path(KELVANE_BINARY_DIR) / "screenshots";
  fs::create_directories(out);
  bool ok = SaveScreens(out, "");
  {
    const kelvane::qt::ScreenTranslations english(QLocale(QStringLiteral("en_US")),
                                                  {QStringLiteral(KELVANE_TRANSLATIONS_DIR)});
    if (!english.ScreensTranslated()) {
      std::fprintf(stderr, "the English catalogue is not in %s\n", KELVANE_TRANSLATIONS_DIR);
      ok = false;
    }
    ok = SaveScreens(out, "en_") && ok;
  }
  return ok ? 0 : 1;
}
