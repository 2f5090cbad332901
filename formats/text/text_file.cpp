#include "formats/text/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/text/errors.h"

namespace kelvane {

// ---------------------------------------------------------------------------------------------
// Reading a whole input file

std::string ReadBoundedFile(const std::filesystem::path& path, const std::string& label,
                            const FileLimits& limits) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; the type is checked
  // before anything is read, so no read ever blocks on anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw InputError(
        label, 0,
        "cannot open the file: " + std::string(std::strerror(error)) + " (" + path.string() + ")");
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    throw InputError(
        label, 0,
        "cannot read the file: " + std::string(std::strerror(error)) + " (" + path.string() + ")");
  }
  if (S_ISDIR(info.st_mode))
    throw InputError(label, 0, "cannot read the file: it is a directory (" + path.string() + ")");
  if (!S_ISREG(info.st_mode)) {
    throw InputError(
        label, 0,
        "cannot read the file: it is not a regular file (a device, a pipe or a socket: " +
            path.string() + ")");
  }
  const auto tooLarge = [&](const std::string& size) {
    return InputError(label, 0,
                      "cannot read the file: it is " + size + " bytes long, more than the " +
                          std::to_string(limits.maxBytes) + " bytes that " + limits.what +
                          " can hold");
  };
  if (static_cast<std::uintmax_t>(info.st_size) > limits.maxBytes)
    throw tooLarge(std::to_string(info.st_size));

  // Read at most one byte more than the bound, so that a file that grew since fstat is still
  // refused rather than read without end. The text starts at the size fstat gave and one byte
  // more (the byte that tells the end), and grows to the bound only for a file that grew.
  const std::size_t bound = limits.maxBytes + 1;
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (filled < bound) {
    if (filled == text.size()) text.resize(std::min(bound, 2 * text.size()));
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw InputError(label, 0,
                       "cannot read the file: " + std::string(std::strerror(error)) + " (" +
                           path.string() + ")");
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limits.maxBytes) throw tooLarge("more than " + std::to_string(limits.maxBytes));
  text.resize(filled);

  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i - lineStart > limits.maxLineBytes) {
        throw InputError(label, line,
                         "expected a line of at most " + std::to_string(limits.maxLineBytes) +
                             " bytes, found one of " + std::to_string(i - lineStart) + " bytes");
      }
      ++line;
      lineStart = i + 1;
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Atomic file replacement

namespace {

constexpr std::string_view kPartlyReplaced = " replaced, ";

std::string SystemMessage(int error) {
  return std::strerror(error);
}

std::string WriteFailure(const std::filesystem::path& path, const std::string& step, int error) {
  return path.string() + ": cannot write the file: " + step + ": " + SystemMessage(error);
}

std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string FileNameOf(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw RunError(path.string() + ": cannot write the file: not a file name");
  }
  return name;
}

// The temporary files of `name` start so: ".NAME.tmp-PID-N".
std::string TemporaryPrefix(const std::string& name) {
  return "." + name + ".tmp-";
}

// A temporary file beside its target that is removed unless it has been renamed.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  Temporary(Temporary&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~Temporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Writes `contents` into a fresh file beside `target` (created exclusively, mode 0666 less the
  // umask) and flushes it to disk. Throws RunError naming `target`, with nothing left behind.
  void Prepare(const std::filesystem::path& target, std::string_view contents) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path directory = DirectoryOf(target);
    const std::string prefix = TemporaryPrefix(FileNameOf(target));
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const std::filesystem::path candidate =
          directory /
          (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) path_ = candidate;
      if (fd < 0 && errno != EEXIST) {
        throw RunError(WriteFailure(target, "cannot create a temporary file", errno));
      }
    }
    if (fd < 0) throw RunError(WriteFailure(target, "cannot create a temporary file", EEXIST));

    const auto fail = [&](const std::string& step) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      throw RunError(WriteFailure(target, step, error));
    };
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("write");
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) fail("flush to disk");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("close");
  }

  // Renames the temporary file over `target`. Throws RunError naming `target`.
  void Replace(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw RunError(WriteFailure(target, "replace", errno));
    }
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

// Makes the renames in `directory` durable; a failure here no longer affects any file's contents.
void SyncDirectory(const std::filesystem::path& directory) {
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// An exclusive flock on a hidden file, held from construction to destruction. The file is
// removed while the lock is held; a writer that locked a file since removed (or replaced) sees
// that its file is no longer the one at the path, and takes the lock again on the new one.
class SetLock {
 public:
  SetLock(const std::filesystem::path& path, const std::filesystem::path& target) : path_(path) {
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ < 0) throw RunError(WriteFailure(target, "cannot create the lock file", errno));
      int locked = 0;
      while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) {
        const int error = errno;
        ::close(fd_);
        throw RunError(WriteFailure(target, "cannot lock " + path_.string(), error));
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return;
      }
      ::close(fd_);
    }
  }
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;
  ~SetLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes the temporary files of `name` in `directory` that a killed writer left. Only regular
// files are removed; anything else of that name is left to fail the write.
void RemoveStaleTemporaries(const std::filesystem::path& directory, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return;
    const std::string entry = entries->path().filename().string();
    if (entry.starts_with(prefix) &&
        entries->symlink_status(error).type() == std::filesystem::file_type::regular) {
      ::unlink(entries->path().c_str());
    }
  }
}

// "a", "a and b", "a, b and c".
std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string Were(const std::vector<std::string>& names) {
  return names.size() == 1 ? " was" : " were";
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  FileNameOf(path);
  Temporary temporary;
  temporary.Prepare(path, contents);
  temporary.Replace(path);
  SyncDirectory(DirectoryOf(path));
}

void WriteFileSetAtomically(std::span<const FileToWrite> files) {
  WriteFileSetAtomically(files, [] { return true; });
}

bool WriteFileSetAtomically(std::span<const FileToWrite> files,
                            const std::function<bool()>& mayWrite) {
  if (files.empty()) return false;
  const std::filesystem::path directory = DirectoryOf(files.back().path);
  std::vector<std::string> names;
  for (const FileToWrite& file : files) {
    names.push_back(FileNameOf(file.path));
    if (DirectoryOf(file.path) != directory) {
      throw RunError(file.path.string() + ": cannot write the file: not in the directory of " +
                     files.back().path.string() + ", the set it belongs to");
    }
  }
  std::optional<SetLock> lock;
  std::vector<Temporary> temporaries(files.size());
  std::size_t replaced = 0;
  try {
    lock.emplace(directory / ("." + names.back() + ".lock"), files.back().path);
    if (mayWrite && !mayWrite()) return false;
    // Under the lock no other writer of the set is at work: what temporaries there are, a
    // killed writer left.
    for (const std::string& name : names) RemoveStaleTemporaries(directory, name);
    for (std::size_t i = 0; i < files.size(); ++i)
      temporaries[i].Prepare(files[i].path, files[i].contents);
    for (; replaced < files.size(); ++replaced) {
      // The last file marks the set: the renames before it are made durable first.
      if (replaced + 1 == files.size() && replaced > 0) SyncDirectory(directory);
      temporaries[replaced].Replace(files[replaced].path);
    }
  } catch (const RunError& error) {
    const std::vector<std::string> done(names.begin(),
                                        names.begin() + static_cast<std::ptrdiff_t>(replaced));
    const std::vector<std::string> notDone(names.begin() + static_cast<std::ptrdiff_t>(replaced),
                                           names.end());
    if (done.empty()) {
      throw RunError(JoinedNames(notDone) + Were(notDone) + " not replaced: " + error.what());
    }
    throw RunError(JoinedNames(done) + Were(done) + std::string(kPartlyReplaced) +
                   JoinedNames(notDone) + Were(notDone) + " not: " + error.what());
  }
  SyncDirectory(directory);
  return true;
}

FileIdentity IdentifyFile(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  return FileIdentity{true,
                      static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

bool SaysSetWasPartlyReplaced(std::string_view message) {
  return message.find(kPartlyReplaced) != std::string_view::npos;
}

}  // namespace kelvane
