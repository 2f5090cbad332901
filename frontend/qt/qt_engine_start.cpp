#include "frontend/qt/qt_engine_start.h"

#include <QCoreApplication>
#include <QProcess>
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

std::function<bool()> EngineLauncher(const std::filesystem::path& workingDirectory,
                                     frontend::ProcessStarter starter) {
  // Looked up at each start, so that an engine installed while the front end runs is found.
  return [workingDirectory, starter = std::move(starter)] {
    const frontend::EngineSearch search{QCoreApplication::applicationDirPath().toStdString(),
                                        qEnvironmentVariable("PATH").toStdString(),
                                        workingDirectory};
    return frontend::MakeEngineLauncher(search, starter)();
  };
}

}  // namespace kelvane::qt
