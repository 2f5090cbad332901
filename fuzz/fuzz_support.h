// Shared pieces of the fuzz targets: a private scratch directory for the readers that take a
// path, and the shipped data files that a target needs beside the one it mutates.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kelvane::fuzz {

// A directory of its own under $TMPDIR (or /tmp), removed when the process ends normally.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelvane-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline ScratchDirectory& Scratch() {
  static ScratchDirectory directory;
  return directory;
}

// Replaces `path` with exactly `size` bytes; aborts when it cannot (a broken harness, not a finding
// in the code under test).
inline void WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Copies the shipped data file `name` into the scratch directory.
inline void CopyShippedDataFile(const char* name) {
  const std::string text = ReadBytes(std::filesystem::path(KELVANE_DATA_DIR) / name);
  WriteBytes(Scratch().path() / name, text.data(), text.size());
}

}  // namespace kelvane::fuzz
