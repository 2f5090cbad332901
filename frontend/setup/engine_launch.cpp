#include "frontend/setup/engine_launch.h"

#include <unistd.h>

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

std::optional<ProcessStart> PlanEngineStart(const EngineSearch& search) {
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

  return ProcessStart{terminal->string(), {"-e", engine->string()}, search.workingDirectory};
}

std::function<bool()> MakeEngineLauncher(EngineSearch search, ProcessStarter starter) {
  return [search = std::move(search), starter = std::move(starter)]() {
    const std::optional<ProcessStart> plan = PlanEngineStart(search);
    return plan.has_value() && starter && starter(*plan);
  };
}

}  // namespace kelvane::frontend
