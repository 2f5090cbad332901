// Where a tool finds the data it reads by default: share/kelvane beside the bin folder it was
// installed into. A build tree holds the same share/kelvane at its top (a link to the project's
// data folder), so the folders above the program are tried in turn, nearest first. No path of
// the machine the program was built on is kept in it.
#pragma once

#include <filesystem>
#include <system_error>

namespace kelvane::tools {

inline std::filesystem::path InstalledDataDir(const std::filesystem::path& relative) {
  // bin/ of an installation, or a program's folder up to two levels under the build tree's top.
  constexpr int kLevels = 3;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path first;
  if (!ec) {
    std::filesystem::path folder = program.parent_path();
    for (int level = 0; level < kLevels && folder.has_relative_path(); ++level) {
      folder = folder.parent_path();
      const std::filesystem::path candidate = folder / "share" / "kelvane" / relative;
      if (first.empty()) first = candidate;
      if (std::filesystem::is_directory(candidate, ec)) return candidate.lexically_normal();
    }
  }
  // Nothing found: the installed place, so that the message about a missing file names it.
  return first.empty() ? std::filesystem::path("share") / "kelvane" / relative
                       : first.lexically_normal();
}

}  // namespace kelvane::tools
