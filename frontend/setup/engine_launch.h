// How the set-up screen starts the engine Halvrun1: in a terminal window of its own, so that its
// console dialogue and its two Enter prompts work, detached from the front end, in the front
// end's working directory, with no arguments of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::frontend {

inline constexpr const char* kEngineProgram = "Halvrun1";

// One program to start: no shell is involved, the arguments are passed as they stand.
struct ProcessStart {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path workingDirectory;
  friend bool operator==(const ProcessStart&, const ProcessStart&) = default;
};

// Starts a program without waiting for it; false when it could not be started.
using ProcessStarter = std::function<bool(const ProcessStart&)>;

struct EngineSearch {
  std::filesystem::path frontEndDirectory;  // the directory that holds Kelvane-1
  std::string pathVariable;                 // the value of PATH
  std::filesystem::path workingDirectory;   // where the engine runs
};

// The first executable regular file called `name` in the directories of a PATH value, as an
// absolute path; empty entries are passed over.
std::optional<std::filesystem::path> FindOnPath(const std::string& name,
                                                const std::string& pathVariable);

// The engine is the Halvrun1 beside the front end, or else the first one on PATH. It is run as
// "x-terminal-emulator -e <engine>" where that terminal exists, else as "xterm -e <engine>".
// Nothing when the engine or a terminal cannot be found.
std::optional<ProcessStart> PlanEngineStart(const EngineSearch& search);

// A launcher for the set-up screen: plans the start with `search` at the time of the call and
// hands it to `starter`; false when there is nothing to start or the start failed.
std::function<bool()> MakeEngineLauncher(EngineSearch search, ProcessStarter starter);

}  // namespace kelvane::frontend
