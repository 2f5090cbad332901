// Whole text files: read within bounds from a regular file, written by atomic replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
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

// One file of a set that is written as one.
struct FileToWrite {
  std::filesystem::path path;
  std::string_view contents;
};

// Writes a set of files of one directory as one commit, for readers that take the last file as
// the set's mark and the others as valid only beside it (a result file after its side files):
//  - an exclusive lock is held throughout: flock on the hidden file ".LAST.lock" beside the last
//    file, so two writers of one set never mix their files; the lock file is removed again;
//  - temporary files left by a writer that was killed (".NAME.tmp-*" for each file's NAME) are
//    removed;
//  - every file is written into its own temporary file and flushed to disk before any is
//    renamed; then the files are renamed over their targets in the order given, the last one
//    last, after the renames before it are on disk.
// On failure every temporary file is removed and RunError is thrown whose message starts with
// which files were replaced and which were not ("x.unc and x.sums were replaced, x.dose was not:
// ./x.dose: cannot write the file: replace: Is a directory"); a failure before the first rename
// leaves every target as it was ("x.unc, x.sums and x.dose were not replaced: ...").
void WriteFileSetAtomically(std::span<const FileToWrite> files);

// The same, with `mayWrite` asked under the lock, before anything is prepared: when it says no,
// nothing is written, the lock is released and false is returned. A writer uses it to look, with
// no other writer of the set at work, whether the set's files are still as it found them.
bool WriteFileSetAtomically(std::span<const FileToWrite> files,
                            const std::function<bool()>& mayWrite);

// What stands at a path (not following a symbolic link), for telling whether it was replaced
// since: nothing, or the device, inode, size and modification time of what is there. A file
// written again by WriteFileAtomically or WriteFileSetAtomically is a new inode.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity IdentifyFile(const std::filesystem::path& path);

// Whether a message of WriteFileSetAtomically says that part of its set was replaced.
bool SaysSetWasPartlyReplaced(std::string_view message);

}  // namespace kelvane
