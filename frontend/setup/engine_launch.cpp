/*
 * Works out the command line that opens the engine in a terminal window, and hands it to a starter
 * supplied by the caller. PlanEngineStart looks up the engine and a terminal on disk, then adds
 * title, geometry and arguments; it starts nothing itself. The two Make functions wrap that plan
 * in a callable which owns its copies of the search and the starter.
 */
#include "frontend/setup/engine_launch.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace kelvane::frontend {
namespace {

// The error_code overload turns a missing or unreadable path into false where the other would
// throw. The regular-file test is needed because directories usually carry the execute bit too.
bool IsExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Normalising is purely textual: "." and ".." are removed without following links. If the current
// directory cannot be determined, the path comes back unchanged.
std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal();
}

// Whether a terminal program is xterm, under one of its names or through the alternatives'
// links (x-terminal-emulator -> /etc/alternatives/... -> /usr/bin/xterm).
bool IsXterm(const std::filesystem::path& terminal) {
  std::error_code error;
  // canonical follows the whole chain of links to the real program. When it fails, the name as
  // given is judged.
  std::filesystem::path target = std::filesystem::canonical(terminal, error);
  if (error) target = terminal;
  const std::string name = target.filename().string();
  return name == "xterm" || name == "uxterm" || name == "lxterm" || name == "koi8rxterm";
}

}  // namespace

std::optional<std::filesystem::path> FindOnPath(const std::string& name,
                                                const std::string& pathVariable) {
  std::string::size_type begin = 0;
  // The bound includes size() so that the last entry, which no colon ends, is handled like the
  // others. For "/a::/b" begin takes 0, 3 and 4: "/a" is tried, the empty entry is skipped, "/b"
  // is tried, and begin = 7 ends the loop.
  while (begin <= pathVariable.size()) {
    std::string::size_type end = pathVariable.find(':', begin);
    if (end == std::string::npos) end = pathVariable.size();
    const std::string directory = pathVariable.substr(begin, end - begin);
    if (!directory.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(directory) / name;
      if (IsExecutableFile(candidate)) return Absolute(candidate);
    }
    begin = end + 1;
  }
  return std::nullopt;
}

std::string EngineWindowTitle(const std::string& resultName, int number) {
  std::string title = std::string(kEngineProgram) + " - " + resultName;
  if (number > 1) title += " (" + std::to_string(number) + ")";
  return title;
}

TerminalGeometry EngineTerminalGeometry(const ScreenArea& screen, const CellSize& cell,
                                        int number) {
  TerminalGeometry geometry;
  // With no known screen the defaults stand: 100 x 32 and placed false, so no position is passed
  // on.
  if (screen.width <= 0 || screen.height <= 0) return geometry;
  // A cell size of zero or less would break the divisions below.
  const int cellWidth = std::max(1, cell.width);
  const int cellHeight = std::max(1, cell.height);
  const int aroundX = 2 * kEngineInnerBorder + kEngineFrameWidth;
  const int aroundY = 2 * kEngineInnerBorder + kEngineFrameHeight;
  // On an 800 x 600 screen with 11 x 22 cells, aroundX is 12 and aroundY 38, giving 788 / 11 = 71
  // columns and 562 / 22 = 25 lines. The window is then 793 x 588 and sits at 3, 6. Job 2 would
  // move by 32 but is held at 7, 12, the last place where it still fits.
  geometry.columns =
      std::clamp((screen.width - aroundX) / cellWidth, kEngineMinimumColumns, kEngineColumns);
  geometry.lines =
      std::clamp((screen.height - aroundY) / cellHeight, kEngineMinimumLines, kEngineLines);
  const int width = geometry.columns * cellWidth + aroundX;
  const int height = geometry.lines * cellHeight + aroundY;
  // Numbers below 1 count as the first job. In the clamps that follow, max(0, ...) keeps the upper
  // bound from falling below the lower one, which std::clamp does not allow; a window larger than
  // the screen starts at its top-left corner.
  const int shift = kEngineCascadeStep * (std::max(1, number) - 1);
  // Centred, moved for a later job, and kept inside the screen as far as it fits.
  geometry.x = screen.x +
               std::clamp((screen.width - width) / 2 + shift, 0, std::max(0, screen.width - width));
  geometry.y = screen.y + std::clamp((screen.height - height) / 2 + shift, 0,
                                     std::max(0, screen.height - height));
  geometry.placed = true;
  return geometry;
}

std::string XtermGeometryText(const TerminalGeometry& geometry) {
  std::string text = std::to_string(geometry.columns) + "x" + std::to_string(geometry.lines);
  if (geometry.placed) text += "+" + std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
  return text;
}

std::optional<ProcessStart> PlanEngineStart(const EngineSearch& search,
                                            const std::string& resultName,
                                            const EngineLaunchOptions& options) {
  std::optional<std::filesystem::path> engine;
  // An empty directory joined with the name would give a relative path and so test the current
  // directory.
  if (!search.frontEndDirectory.empty()) {
    const std::filesystem::path beside = search.frontEndDirectory / kEngineProgram;
    if (IsExecutableFile(beside)) engine = Absolute(beside);
  }
  if (!engine) engine = FindOnPath(kEngineProgram, search.pathVariable);
  if (!engine) return std::nullopt;

  std::optional<std::filesystem::path> terminal =
      FindOnPath("x-terminal-emulator", search.pathVariable);
  if (!terminal) terminal = FindOnPath("xterm", search.pathVariable);
  if (!terminal) return std::nullopt;

  std::vector<std::string> arguments = {"-T", EngineWindowTitle(resultName, options.number)};
  // These options are xterm's own, so a terminal not recognised as xterm gets just the title and
  // the command.
  if (IsXterm(*terminal)) {
    const TerminalGeometry geometry =
        EngineTerminalGeometry(search.screen, search.cell, options.number);
    arguments.insert(arguments.end(), {"-geometry", XtermGeometryText(geometry), "-fa", kEngineFont,
                                       "-fs", std::to_string(kEngineFontPoints)});
  }
  // -e must come last of the terminal's options, because what follows it is the command to run.
  // The arguments added after the engine path therefore reach the engine, those of the search
  // before those of this run.
  arguments.insert(arguments.end(), {"-e", engine->string()});
  arguments.insert(arguments.end(), search.engineArguments.begin(), search.engineArguments.end());
  arguments.insert(arguments.end(), options.engineArguments.begin(), options.engineArguments.end());
  return ProcessStart{terminal->string(), std::move(arguments), search.workingDirectory};
}

EngineStarter MakeEngineStarter(EngineSearch search, ProcessStarter starter) {
  return [search = std::move(search), starter = std::move(starter)](
             const std::string& name, const EngineLaunchOptions& options) {
    // Planning inside the call means the disk is searched at each start, so an engine installed in
    // the meantime is found. An empty starter gives false and is not called.
    const std::optional<ProcessStart> plan = PlanEngineStart(search, name, options);
    return plan.has_value() && starter && starter(*plan);
  };
}

std::function<bool(const std::string&)> MakeEngineLauncher(EngineSearch search,
                                                           ProcessStarter starter) {
  return [search = std::move(search), starter = std::move(starter)](const std::string& name) {
    // No options are passed, so the run counts as number 1 and adds no arguments of its own.
    const std::optional<ProcessStart> plan = PlanEngineStart(search, name);
    return plan.has_value() && starter && starter(*plan);
  };
}

}  // namespace kelvane::frontend
