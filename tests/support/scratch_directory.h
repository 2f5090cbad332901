// A fresh, empty directory for one test, removed with all it holds when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvane::testing {

class ScratchDirectory {
 public:
  // Made under the system's temporary directory as "kelvane-<tag>-XXXXXX" (what does not belong
  // in a file name made "_"), unique however many tests run at once; throws std::runtime_error
  // when it cannot be made. Without a tag the directory is named after the running test
  // ("Suite.Name"), outside a test "test".
  ScratchDirectory();
  explicit ScratchDirectory(std::string_view tag);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the directory.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Writes `contents` to the file `name` in the directory and returns its path.
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kelvane::testing
