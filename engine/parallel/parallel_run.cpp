#include "engine/parallel/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/parallel/chunk_plan.h"
#include "formats/text/errors.h"

namespace kelvane {
namespace {

// What the threads share: the next chunk to take, which have finished, and the first error.
struct Shared {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finishedOne;
  std::vector<char> finished;
  std::size_t running = 0;  // threads still taking chunks
  std::exception_ptr error;
};

// Runs one chunk into `tally` (cleared first) and adds it to `sum`.
void RunOne(std::size_t chunk, const ChunkStarts& starts, const ChunkRunner& runChunk,
            DoseTally& tally, ExactTally& sum) {
  RandomStream stream = starts.streams.at(chunk);
  ClearTally(tally);
  double reference = 0.0;
  const std::uint64_t drawn = runChunk(chunk, stream, tally, reference);
  if (drawn > starts.spacing) {
    throw RunError("chunk " + std::to_string(chunk) + " drew " + std::to_string(drawn) +
                   " random numbers, more than the " + std::to_string(starts.spacing) +
                   " before the next chunk's start: its numbers would repeat another chunk's");
  }
  SettleTally(tally);
  sum.Add(tally, reference);
}

// Takes chunks until none is left (or one has failed), each into a fresh tally.
void Work(std::span<const std::size_t> chunks, const ChunkStarts& starts,
          const ChunkRunner& runChunk, const DoseTally& blank, Shared& shared, ExactTally& sum) {
  // The tally is large (16000 doubles, more with its history sums): one per thread, cleared for
  // every chunk.
  auto tally = std::make_unique<DoseTally>(blank);
  try {
    for (;;) {
      const std::size_t i = shared.next.fetch_add(1);
      if (i >= chunks.size() || shared.failed.load()) break;
      RunOne(chunks[i], starts, runChunk, *tally, sum);
      const std::lock_guard lock(shared.mutex);
      shared.finished[i] = 1;
      shared.finishedOne.notify_one();
    }
  } catch (...) {
    const std::lock_guard lock(shared.mutex);
    if (!shared.error) shared.error = std::current_exception();
    shared.failed = true;
  }
  const std::lock_guard lock(shared.mutex);
  --shared.running;
  shared.finishedOne.notify_one();
}

}  // namespace

int ThreadCount(int requested) {
  if (requested > 0) return requested;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ExactTally RunChunks(std::span<const std::size_t> chunks, const ChunkStarts& starts, int threads,
                     const ChunkRunner& runChunk, const std::function<void(std::size_t)>& progress,
                     const DoseTally& blank) {
  Shared shared;
  shared.finished.assign(chunks.size(), 0);
  const auto workers = static_cast<std::size_t>(std::max(1, threads));
  std::vector<ExactTally> sums(std::min(workers, std::max<std::size_t>(chunks.size(), 1)));
  shared.running = sums.size();

  std::vector<std::thread> pool;
  if (sums.size() == 1) {
    // One thread: the calling one, with the progress after every chunk.
    auto tally = std::make_unique<DoseTally>(blank);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      RunOne(chunks[i], starts, runChunk, *tally, sums[0]);
      progress(i + 1);
    }
    return sums[0];
  }

  pool.reserve(sums.size());
  for (std::size_t t = 0; t < sums.size(); ++t) {
    pool.emplace_back([&, t] { Work(chunks, starts, runChunk, blank, shared, sums[t]); });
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
        lock.lock();
      }
      if (leading == chunks.size() || shared.running == 0) break;
      shared.finishedOne.wait(lock, [&] {
        return shared.running == 0 || (leading < chunks.size() && shared.finished[leading]);
      });
    }
  }
  for (std::thread& thread : pool) thread.join();
  if (shared.error) std::rethrow_exception(shared.error);

  ExactTally total;
  for (const ExactTally& sum : sums) total.Add(sum);
  return total;
}

}  // namespace kelvane
