/*
 * Creates non-regular files and keeps a blocked FIFO reader from hanging a test. FifoUnblocker's
 * thread sleeps on a condition variable between its attempts, so the destructor can wake it at
 * once and join it.
 */
#include "tests/support/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvane::testing {

void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind) {
  switch (kind) {
    case SpecialFile::kFifo:
      if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
      }
      break;
    case SpecialFile::kLinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case SpecialFile::kDirectory:
      std::filesystem::create_directory(path);
      break;
  }
}

// The thread starts in the initializer of thread_, the last member declared, so the mutex,
// condition and flag that Run uses already exist.
FifoUnblocker::FifoUnblocker(std::filesystem::path fifo, std::chrono::milliseconds after)
    : fifo_(std::move(fifo)), after_(after), thread_([this] { Run(); }) {}

FifoUnblocker::~FifoUnblocker() {
  {
    // Setting the flag under the mutex means Run cannot miss the wake-up between testing done_ and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FifoUnblocker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, after_, [this] { return done_; })) return;
  // Opening for writing without blocking fails until a reader has the FIFO open.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace kelvane::testing
