#include "engine/parallel/parallel_run.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "formats/text/errors.h"

namespace kelvane {
namespace {

// What the threads share: the next chunk to take, which have finished, the first error, and the
// sum of the chunks finished.
struct Shared {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Set by a pause: no chunk is started after it.
  std::atomic<bool> paused{false};
  std::mutex mutex;
  std::condition_variable finishedOne;
  std::vector<char> finished;
  std::size_t running = 0;  // threads still taking chunks
  std::exception_ptr error;
  // One sum for all threads, each thread's own sum of its chunks added under the lock as it ends:
  // the sums are exact, so the order does not matter. (A thread's sum is 112 bytes a cell, 0.9 MB
  // on the result file's grid.)
  std::mutex sumMutex;
  ExactTally sum;

  explicit Shared(const DoseGrid& grid) : sum(grid) {}
};

// Runs one chunk into `tally` (clear on entry) and adds it to `sum`, which leaves the tally
// clear again.
void RunOne(std::size_t chunk, const ChunkStarts& starts, const ChunkRunner& runChunk,
            DoseTally& tally, ExactTally& sum) {
  RandomStream stream = starts.streams.at(chunk);
  double reference = 0.0;
  const std::uint64_t drawn = runChunk(chunk, stream, tally, reference);
  if (drawn > starts.spacing) {
    throw RunError("chunk " + std::to_string(chunk) + " drew " + std::to_string(drawn) +
                   " random numbers, more than the " + std::to_string(starts.spacing) +
                   " before the next chunk's start: its numbers would repeat another chunk's");
  }
  sum.AddSettledAndClear(tally, reference);
}

// Takes chunks until none is left (or one has failed), each into a clear tally, and adds the
// thread's sum to the shared one at the end.
void Work(std::span<const std::size_t> chunks, const ChunkStarts& starts,
          const ChunkRunner& runChunk, const DoseTally& blank, Shared& shared) {
  try {
    // The tally is large (two doubles a cell, more with its history sums): one per thread, left
    // clear by every chunk's sum. The thread's own exact sum takes every chunk without a lock.
    auto tally = std::make_unique<DoseTally>(blank);
    ClearTally(*tally);
    ExactTally mine(blank.grid);
    for (;;) {
      // A pause is looked at before a chunk is taken, so that every chunk taken runs.
      if (shared.paused.load()) break;
      const std::size_t i = shared.next.fetch_add(1);
      if (i >= chunks.size() || shared.failed.load()) break;
      RunOne(chunks[i], starts, runChunk, *tally, mine);
      const std::lock_guard lock(shared.mutex);
      shared.finished[i] = 1;
      shared.finishedOne.notify_one();
    }
    // The threads are joined before the shared sum is read.
    const std::lock_guard sumLock(shared.sumMutex);
    shared.sum.Add(mine);
  } catch (...) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.error) shared.error = std::current_exception();
    shared.failed = true;
  }
  const std::lock_guard lock(shared.mutex);
  --shared.running;
  shared.finishedOne.notify_one();
}

// Joins the threads started, however RunChunks is left: a thread still joinable when its
// std::thread is destroyed would end the process. Leaving early stops them at their next chunk.
class Pool {
 public:
  explicit Pool(Shared& shared) : shared_(shared) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    if (!threads_.empty()) shared_.failed = true;
    Join();
  }
  std::vector<std::thread>& threads() { return threads_; }
  void Join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  Shared& shared_;
  std::vector<std::thread> threads_;
};

std::thread StartStdThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

}  // namespace

int AvailableCpus() {
  // The affinity set can be larger than a cpu_set_t (1024 CPUs): grow it until it holds them.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0)
      return std::max(1, CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) break;
  }
  // No affinity to be had: the machine's cores.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ThreadCount(int requested) {
  if (requested > 0) return requested;
  return std::min(AvailableCpus(), kMaxThreads);
}

ExactTally RunChunks(std::span<const std::size_t> chunks, const ChunkStarts& starts, int threads,
                     const ChunkRunner& runChunk, const std::function<void(std::size_t)>& progress,
                     const DoseTally& blank, const ThreadStarter& startThread,
                     const std::function<bool(std::size_t)>& pause) {
  // No more threads than chunks: a thread with no chunk would only hold memory.
  const std::size_t workers = std::min(static_cast<std::size_t>(std::max(1, threads)),
                                       std::max<std::size_t>(chunks.size(), 1));
  if (workers == 1) {
    // One thread: the calling one, with the progress after every chunk.
    ExactTally sum(blank.grid);
    auto tally = std::make_unique<DoseTally>(blank);
    ClearTally(*tally);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      RunOne(chunks[i], starts, runChunk, *tally, sum);
      progress(i + 1);
      if (pause && i + 1 < chunks.size() && pause(i + 1)) break;
    }
    return sum;
  }

  Shared shared(blank.grid);
  shared.finished.assign(chunks.size(), 0);
  Pool pool(shared);
  pool.threads().reserve(workers);
  for (std::size_t t = 0; t < workers; ++t) {
    {
      const std::lock_guard lock(shared.mutex);
      ++shared.running;
    }
    try {
      const auto work = [&] { Work(chunks, starts, runChunk, blank, shared); };
      pool.threads().push_back(startThread ? startThread(work) : StartStdThread(work));
    } catch (const std::exception& error) {
      {
        const std::lock_guard lock(shared.mutex);
        --shared.running;
      }
      shared.failed = true;
      pool.Join();
      throw RunError("cannot start thread " + std::to_string(t + 1) + " of " +
                     std::to_string(workers) + " (" + error.what() +
                     "); fewer threads (--threads) may do");
    }
  }
  // Progress, on this thread: the length of the run of finished chunks from the first.
  {
    std::unique_lock lock(shared.mutex);
    std::size_t leading = 0;
    std::size_t reported = 0;
    for (;;) {
      while (leading < chunks.size() && shared.finished[leading]) ++leading;
      if (leading > reported) {
        reported = leading;
        lock.unlock();
        progress(reported);
        if (pause && !shared.paused && reported < chunks.size() && pause(reported)) {
          shared.paused = true;
        }
        lock.lock();
        // More may have finished while the lock was let go.
        continue;
      }
      if (leading == chunks.size() || shared.running == 0) break;
      shared.finishedOne.wait(lock, [&] {
        return shared.running == 0 || (leading < chunks.size() && shared.finished[leading]);
      });
    }
  }
  pool.Join();
  if (shared.error) std::rethrow_exception(shared.error);
  return std::move(shared.sum);
}

}  // namespace kelvane
