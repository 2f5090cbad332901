// Files that are not regular files, for the tests of what the front end's readers refuse: a
// FIFO and a link to /dev/zero in place of a spectrum or result file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvane::test {

enum class SpecialFile { kFifo, kLinkToDevZero, kDirectory };

inline void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind) {
  switch (kind) {
    case SpecialFile::kFifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
      break;
    case SpecialFile::kLinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case SpecialFile::kDirectory:
      std::filesystem::create_directory(path);
      break;
  }
}

// A reader that opens a FIFO as an ordinary file waits for a writer for ever. While this object
// lives, a thread waits a few seconds and then opens the FIFO's writing end and closes it again,
// so that such a reader sees an empty file and the test fails instead of hanging.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::filesystem::path fifo)
      : fifo_(std::move(fifo)), thread_([this] { Run(); }) {}
  ~FifoUnblocker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; })) return;
    // Opening for writing without blocking fails until a reader has the FIFO open.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }

  std::filesystem::path fifo_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kelvane::test
