// Where an installed tool finds the data it reads by default: share/kelvane beside the bin
// folder it was installed into, when that folder is there; otherwise the project's data folder
// that the build was made from.
#pragma once

#include <filesystem>
#include <system_error>

namespace kelvane::tools {

inline std::filesystem::path InstalledDataDir(const std::filesystem::path& relative,
                                              const std::filesystem::path& buildTreeDir) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed =
        program.parent_path().parent_path() / "share" / "kelvane" / relative;
    if (std::filesystem::is_directory(installed, ec)) return installed;
  }
  return buildTreeDir;
}

}  // namespace kelvane::tools
