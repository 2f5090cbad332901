#include "frontend/qt/qt_engine_start.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>

namespace kelvane::qt {

bool StartDetached(const frontend::ProcessStart& start) {
  QStringList arguments;
  for (const std::string& a : start.arguments) arguments << QString::fromStdString(a);
  QProcess process;
  process.setProgram(QString::fromStdString(start.program));
  process.setArguments(arguments);
  process.setWorkingDirectory(QString::fromStdString(start.workingDirectory.string()));
  return process.startDetached();
}

std::function<bool(const std::string&)> EngineLauncher(
    const std::filesystem::path& workingDirectory, frontend::ProcessStarter starter,
    std::function<std::vector<std::string>()> engineArguments) {
  // Looked up at each start, so that an engine installed while the front end runs is found, and
  // the window goes to the middle of the screen the user works on.
  return [workingDirectory, starter = std::move(starter),
          engineArguments = std::move(engineArguments)](const std::string& resultName) {
    frontend::ScreenArea area;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect r = screen->availableGeometry();
      area = {r.x(), r.y(), r.width(), r.height()};
    }
    const frontend::EngineSearch search{
        QCoreApplication::applicationDirPath().toStdString(),
        qEnvironmentVariable("PATH").toStdString(), workingDirectory, area,
        engineArguments ? engineArguments() : std::vector<std::string>()};
    return frontend::MakeEngineLauncher(search, starter)(resultName);
  };
}

}  // namespace kelvane::qt
