#include "formats/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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

std::string SystemMessage(int error) {
  return std::strerror(error);
}

[[noreturn]] void WriteFailed(const std::filesystem::path& path, const std::string& step,
                              int error) {
  throw RunError(path.string() + ": cannot write the file: " + step + ": " + SystemMessage(error));
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw RunError(path.string() + ": cannot write the file: not a file name");
  }

  // A fresh name beside the target, created exclusively; the mode honours the umask like any
  // newly created file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = directory / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) WriteFailed(path, "cannot create a temporary file", errno);
  }
  if (fd < 0) WriteFailed(path, "cannot create a temporary file", EEXIST);

  const auto fail = [&](const std::string& step) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    WriteFailed(path, step, error);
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
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("replace");

  // Make the rename itself durable; a failure here no longer affects the file's contents.
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace kelvane
