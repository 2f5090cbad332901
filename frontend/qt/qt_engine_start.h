// Starting the engine from the Qt front end.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/setup/engine_launch.h"
#include "frontend/setup/engine_progress.h"

namespace kelvane::qt {

// Starts the program detached (it goes on when the front end ends), with the argument list as
// it stands (no shell), in the given working directory.
bool StartDetached(const frontend::ProcessStart& start);

// The launcher the set-up screen uses: Halvrun1 beside this executable or on PATH, in a terminal
// window of its own titled with the result name and centred on the screen, in
// `workingDirectory`, with the options `engineArguments` gives at the time of the start.
std::function<bool(const std::string& resultName)> EngineLauncher(
    const std::filesystem::path& workingDirectory, frontend::ProcessStarter starter = StartDetached,
    std::function<std::vector<std::string>()> engineArguments = {});

// The search for the engine as it stands now: beside this executable or on PATH, the screen the
// user works on (its available area) and the terminal font's cell there.
frontend::EngineSearch CurrentEngineSearch(const std::filesystem::path& workingDirectory);

// The engine as the set-up screen starts it by default: each run with its own progress record
// (EngineJobs), a second run of a name that still runs asked about first, and the wait box
// (EngineWaitDialog over `parent`) after each start.
struct EngineServices {
  std::shared_ptr<frontend::EngineJobs> jobs;
  std::function<bool(const std::string& resultName)> start;
  std::function<int(const std::string& resultName)> running;
  std::function<void(const std::string& resultName)> wait;
};
// `engineArguments`, when given, says at each start what options the engine gets after its name.
EngineServices DefaultEngineServices(
    const std::filesystem::path& workingDirectory, QWidget* parent,
    frontend::ProcessStarter starter = StartDetached,
    std::function<std::vector<std::string>()> engineArguments = {});

}  // namespace kelvane::qt
