// Kelvane-1: the front end. It opens on the start screen; the working directory is where
// joken.dat is written, the engine runs and the result files are listed.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QStyleFactory>
#include <iostream>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "frontend/qt/form1.h"
#include "frontend/qt/qt_translation.h"

namespace {

constexpr const char* kDescription =
    "Kelvane-1: the front end of Kelvane. In the working directory it previews the spectrum files\n"
    "(*.csv), writes the run conditions joken.dat, starts Halvrun1 in a terminal window and shows\n"
    "the result files (*.dose) as dose maps and profiles. Qt's platform is chosen by\n"
    "QT_QPA_PLATFORM.";

}  // namespace

int main(int argc, char* argv[]) {
  // The options are read before Qt starts, so that --help and --version need no display.
  CLI::App options{kDescription, "Kelvane-1"};
  options.set_version_flag("--version", std::string("Kelvane-1 ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(options, argc, argv))
    return *status;
  QApplication app(argc, argv);
  // Japanese under a Japanese locale, English under any other.
  const kelvane::qt::ScreenTranslations translations(QLocale::system());
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The start screen ends the program; hiding the last window on the way between screens must not.
  QApplication::setQuitOnLastWindowClosed(false);
  kelvane::qt::Form1 start;
  start.Show();
  return app.exec();
}
