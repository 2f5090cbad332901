// Starting the engine from the Qt front end.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/setup/engine_launch.h"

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

}  // namespace kelvane::qt
