/*
 * Gathers what the engine needs to be found and placed, and starts it as a process of its own.
 * CurrentEngineSearch collects the directories, the screen area and the character cell; both
 * EngineLauncher and the start service of DefaultEngineServices call it afresh for each start and
 * pass the result to the frontend functions that build the launcher or starter. The three services
 * share one EngineJobs object, so start, running and wait speak of the same runs, matched by
 * result name.
 */
#include "frontend/qt/qt_engine_start.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <algorithm>

#include "frontend/qt/qt_engine_wait.h"
#include "frontend/qt/qt_translation.h"

namespace kelvane::qt {

bool StartDetached(const frontend::ProcessStart& start) {
  QStringList arguments;
  for (const std::string& a : start.arguments) arguments << QString::fromStdString(a);
  // The local QProcess may go away on return, since a detached child is not tied to it. The result
  // tells only whether the program started, not how it ends.
  QProcess process;
  process.setProgram(QString::fromStdString(start.program));
  process.setArguments(arguments);
  process.setWorkingDirectory(QString::fromStdString(start.workingDirectory.string()));
  return process.startDetached();
}

frontend::EngineSearch CurrentEngineSearch(const std::filesystem::path& workingDirectory) {
  frontend::ScreenArea area;
  frontend::CellSize cell;
  // Without a primary screen, the area and the cell keep their default values.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    area = {r.x(), r.y(), r.width(), r.height()};
    // The terminal's font as this screen draws it; never less than the cell assumed.
    QFont font(QString::fromLatin1(frontend::kEngineFont));
    font.setStyleHint(QFont::Monospace);
    // Points become pixels at 72 points to the inch, and adding 0.5 rounds to the nearest: 10
    // points at 96 dpi are 13.33, so 13 pixels.
    font.setPixelSize(
        static_cast<int>(frontend::kEngineFontPoints * screen->logicalDotsPerInchY() / 72.0 + 0.5));
    const QFontMetrics metrics(font);
    cell.width = std::max(cell.width, metrics.horizontalAdvance(QLatin1Char('M')));
    cell.height = std::max(cell.height, metrics.lineSpacing());
  }
  return frontend::EngineSearch{QCoreApplication::applicationDirPath().toStdString(),
                                qEnvironmentVariable("PATH").toStdString(), workingDirectory, area,
                                cell};
}

std::function<bool(const std::string&)> EngineLauncher(
    const std::filesystem::path& workingDirectory, frontend::ProcessStarter starter,
    std::function<std::vector<std::string>()> engineArguments) {
  // Looked up at each start, so that an engine installed while the front end runs is found, and
  // the window goes to the middle of the screen the user works on.
  return [workingDirectory, starter = std::move(starter),
          engineArguments = std::move(engineArguments)](const std::string& resultName) {
    frontend::EngineSearch search = CurrentEngineSearch(workingDirectory);
    // Calling an empty std::function throws, so the default `{}` must be tested for; the options
    // then stay as the search set them.
    if (engineArguments) search.engineArguments = engineArguments();
    return frontend::MakeEngineLauncher(search, starter)(resultName);
  };
}

EngineServices DefaultEngineServices(const std::filesystem::path& workingDirectory, QWidget* parent,
                                     frontend::ProcessStarter starter,
                                     std::function<std::vector<std::string>()> engineArguments) {
  EngineServices services;
  services.jobs = std::make_shared<frontend::EngineJobs>(workingDirectory, frontend::ProcessRuns,
                                                         frontend::SteadySeconds,
                                                         std::make_shared<const QtTranslator>());
  // Each lambda holds its own shared pointer, so the jobs live on while any of the three functions
  // does, even after the EngineServices object is gone.
  const std::shared_ptr<frontend::EngineJobs> jobs = services.jobs;
  services.start = [jobs, workingDirectory, starter,
                    engineArguments = std::move(engineArguments)](const std::string& resultName) {
    frontend::EngineSearch search = CurrentEngineSearch(workingDirectory);
    if (engineArguments) search.engineArguments = engineArguments();
    const frontend::EngineStarter start = frontend::MakeEngineStarter(search, starter);
    return jobs->Start(resultName, {}, start).has_value();
  };
  services.running = [jobs](const std::string& resultName) { return jobs->Running(resultName); };
  services.wait = [jobs, parent](const std::string& resultName) {
    // The job is looked up once and copied into the poll, so the box keeps asking about that same
    // job. With none on record for the name, no box appears. `parent` is kept as a bare pointer
    // and, unless null, must still exist when this runs.
    const std::optional<frontend::EngineJobs::Job> job = jobs->Last(resultName);
    if (!job) return;
    EngineWaitDialog box([jobs, job = *job] { return jobs->View(job); }, parent);
    box.exec();
  };
  return services;
}

}  // namespace kelvane::qt
