#include "frontend/setup/engine_launch.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace kelvane::frontend {
namespace {

bool IsExecutableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal();
}

// Whether a terminal program is xterm, under one of its names or through the alternatives'
// links (x-terminal-emulator -> /etc/alternatives/... -> /usr/bin/xterm).
bool IsXterm(const std::filesystem::path& terminal) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(terminal, error);
  if (error) target = terminal;
  const std::string name = target.filename().string();
  return name == "xterm" || name == "uxterm" || name == "lxterm" || name == "koi8rxterm";
}

// "100x32", and "+x+y" for a window centred on the screen when the screen is known.
std::string XtermGeometry(const ScreenArea& screen) {
  std::string geometry = std::to_string(kEngineColumns) + "x" + std::to_string(kEngineLines);
  if (screen.width <= 0 || screen.height <= 0) return geometry;
  const int width = kEngineColumns * kEngineCellWidth + kEngineFrameWidth;
  const int height = kEngineLines * kEngineCellHeight + kEngineFrameHeight;
  const int x = screen.x + std::max(0, (screen.width - width) / 2);
  const int y = screen.y + std::max(0, (screen.height - height) / 2);
  return geometry + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace

std::optional<std::filesystem::path> FindOnPath(const std::string& name,
                                                const std::string& pathVariable) {
  std::string::size_type begin = 0;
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

std::string EngineWindowTitle(const std::string& resultName) {
  return std::string(kEngineProgram) + " - " + resultName;
}

std::optional<ProcessStart> PlanEngineStart(const EngineSearch& search,
                                            const std::string& resultName) {
  std::optional<std::filesystem::path> engine;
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

  std::vector<std::string> arguments = {"-T", EngineWindowTitle(resultName)};
  if (IsXterm(*terminal)) {
    arguments.insert(arguments.end(), {"-geometry", XtermGeometry(search.screen), "-fa",
                                       kEngineFont, "-fs", std::to_string(kEngineFontPoints)});
  }
  arguments.insert(arguments.end(), {"-e", engine->string()});
  arguments.insert(arguments.end(), search.engineArguments.begin(), search.engineArguments.end());
  return ProcessStart{terminal->string(), std::move(arguments), search.workingDirectory};
}

std::function<bool(const std::string&)> MakeEngineLauncher(EngineSearch search,
                                                           ProcessStarter starter) {
  return [search = std::move(search), starter = std::move(starter)](const std::string& name) {
    const std::optional<ProcessStart> plan = PlanEngineStart(search, name);
    return plan.has_value() && starter && starter(*plan);
  };
}

}  // namespace kelvane::frontend
