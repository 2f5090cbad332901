// Whole text files: read within bounds from a regular file, written by atomic replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

// What a reader accepts of an outside file: its size, the length of each line (without its
// line end), and the kind of file, for messages ("a physics data file").
struct FileLimits {
  std::size_t maxBytes;
  std::size_t maxLineBytes;
  const char* what;
};

// joken.dat and the physics data files are a few tens of kilobytes.
inline constexpr FileLimits kInputFileLimits{1u << 20, 4096, "an input file of the engine"};

// Reads a whole regular file. Throws InputError naming `label` when it cannot be opened, is not a
// regular file (a directory, a device such as /dev/zero, a FIFO: none is read from), is larger
// than limits.maxBytes, or has a line longer than limits.maxLineBytes (with that line's number).
std::string ReadBoundedFile(const std::filesystem::path& path, const std::string& label,
                            const FileLimits& limits);

// Writes `contents` to `path` safely: into a fresh temporary file in the same directory (created
// exclusively, mode 0666 less the umask), flushed to disk, then renamed over the target. On failure
// the temporary file is removed, an existing target is left as it was, and RunError is thrown
// naming the file.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace kelvane
