// Files that are not regular files, for the tests of what the readers refuse: a FIFO, a link to
// /dev/zero and a directory in place of an input file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelvane::testing {

enum class SpecialFile { kFifo, kLinkToDevZero, kDirectory };

// Makes `path` a file of that kind; throws when it cannot.
void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind);

// A reader that opens a FIFO as an ordinary file waits for a writer for ever. While this object
// lives, a thread waits `after` (a few seconds: longer than a reader that refuses the FIFO takes)
// and then keeps opening the FIFO's writing end and closing it again, so that such a reader sees
// an empty file and the test fails instead of hanging.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::filesystem::path fifo,
                         std::chrono::milliseconds after = std::chrono::seconds(3));
  ~FifoUnblocker();
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;

 private:
  void Run();

  std::filesystem::path fifo_;
  std::chrono::milliseconds after_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kelvane::testing
