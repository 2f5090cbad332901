// The pieces of a parallel run: the chunks' starts in the random sequence, the exact sums of
// their tallies, and the threads that run them, whose result must not depend on their number.
#include "engine/parallel/parallel_run.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/random/jump_ahead.h"
#include "engine/random/random_stream.h"
#include "formats/text/errors.h"
#include "tests/stream_support.h"

namespace kelvane {
namespace {

using testing::SameNumbers;

TEST(ChunkStreams, StartEveryChunkItsSpacingFurtherAndEverySeedElsewhere) {
  const std::vector<RandomStream> starts = ChunkStreams(4, 0);
  ASSERT_EQ(starts.size(), 4u);
  // Chunk 0 of seed 0 is the single-stream run's own start.
  EXPECT_TRUE(SameNumbers(starts[0], InitialiseRandomStream()));
  for (std::size_t c = 1; c < starts.size(); ++c) {
    EXPECT_TRUE(SameNumbers(starts[c], JumpAhead(InitialiseRandomStream(), c * kChunkSpacing)))
        << c;
  }
  const std::vector<RandomStream> seeded = ChunkStreams(2, 3);
  EXPECT_TRUE(SameNumbers(seeded[1],
                          JumpAhead(InitialiseRandomStream(), 3 * kSeedSpacing + kChunkSpacing)));
  EXPECT_FALSE(SameNumbers(seeded[0], starts[0]));
  EXPECT_THROW(ChunkStreams(1, kMaxSeed + 1), RunError);
}

TEST(ExactTally, SumsDoNotDependOnTheOrderOfTheTerms) {
  // Terms whose double-precision sums depend on their order: large and tiny values.
  std::vector<DoseTally> terms(3);
  const double values[3] = {1.0e9, 3.0e-7, 0.1};
  for (std::size_t t = 0; t < 3; ++t) terms[t].cells.fill(values[t]);
  ExactTally forward;
  ExactTally backward;
  for (std::size_t t = 0; t < 3; ++t) forward.Add(terms[t], values[t]);
  for (std::size_t t = 3; t-- > 0;) backward.Add(terms[t], values[t]);
  EXPECT_EQ(forward.Tally().cells, backward.Tally().cells);
  EXPECT_EQ(forward.AirKermaReference(), backward.AirKermaReference());
  EXPECT_NEAR(forward.AirKermaReference(), 1.0e9 + 0.1 + 3.0e-7, 1e-6);
  // Through the words another process would send, and added in groups, the same bits.
  ExactTally grouped = ExactTally::FromWords(forward.Words());
  EXPECT_EQ(grouped.Tally().cells, forward.Tally().cells);
  ExactTally a;
  a.Add(terms[0], values[0]);
  ExactTally b;
  b.Add(terms[2], values[2]);
  b.Add(terms[1], values[1]);
  a.Add(b);
  EXPECT_EQ(a.Tally().cells, forward.Tally().cells);
  // What no chunk can give is refused.
  DoseTally bad;
  bad.cells[7] = -1.0;
  EXPECT_THROW(ExactTally().Add(bad, 0.0), RunError);
  EXPECT_THROW(ExactTally().Add(DoseTally{}, 1.0e300), RunError);
}

// A stand-in for a chunk's histories: draws a number of numbers that depends on what it draws,
// and scores where and how much they say.
std::uint64_t FakeChunk(std::size_t chunk, RandomStream& stream, DoseTally& tally,
                        double& reference) {
  std::uint64_t drawn = 0;
  for (int h = 0; h < 500 + static_cast<int>(chunk % 7) * 100; ++h) {
    const std::int32_t first = NextEntry(stream);
    ++drawn;
    const int extra = first % 5;
    double amount = UniformFromEntry(first);
    for (int k = 0; k < extra; ++k, ++drawn) amount *= 1.0 + UniformFromEntry(NextEntry(stream));
    tally.cells[static_cast<std::size_t>(first) % tally.cells.size()] += amount;
    reference += 1e-3 * amount;
  }
  return drawn;
}

TEST(RunChunks, GivesTheSameSumsOnAnyNumberOfThreads) {
  constexpr std::size_t kChunks = 37;
  const std::vector<RandomStream> starts = ChunkStreams(kChunks, 0);
  std::vector<std::size_t> all(kChunks);
  for (std::size_t c = 0; c < kChunks; ++c) all[c] = c;
  std::vector<std::size_t> reported;
  const ExactTally one =
      RunChunks(all, starts, 1, FakeChunk, [&](std::size_t n) { reported.push_back(n); });
  // Progress after every chunk, in order, to the end.
  ASSERT_EQ(reported.size(), kChunks);
  EXPECT_EQ(reported.back(), kChunks);
  for (const int threads : {2, 3, 8, 15}) {
    std::vector<std::size_t> progress;
    const ExactTally many =
        RunChunks(all, starts, threads, FakeChunk, [&](std::size_t n) { progress.push_back(n); });
    EXPECT_EQ(many.Tally().cells, one.Tally().cells) << threads;
    EXPECT_EQ(many.AirKermaReference(), one.AirKermaReference()) << threads;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), kChunks);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
  }
  // Spread over processes (chunks taken by their index modulo 3) and added up: the same.
  ExactTally spread;
  for (std::size_t rank = 0; rank < 3; ++rank) {
    std::vector<std::size_t> mine;
    for (std::size_t c = rank; c < kChunks; c += 3) mine.push_back(c);
    spread.Add(RunChunks(mine, starts, 2, FakeChunk, [](std::size_t) {}));
  }
  EXPECT_EQ(spread.Tally().cells, one.Tally().cells);
}

TEST(RunChunks, AFailingChunkEndsTheRunWithItsError) {
  const std::vector<RandomStream> starts = ChunkStreams(20, 0);
  std::vector<std::size_t> all(20);
  for (std::size_t c = 0; c < 20; ++c) all[c] = c;
  for (const int threads : {1, 4}) {
    const ChunkRunner failing = [](std::size_t chunk, RandomStream& s, DoseTally& t,
                                   double& r) -> std::uint64_t {
      if (chunk == 11) throw RunError("chunk 11 failed");
      return FakeChunk(chunk, s, t, r);
    };
    EXPECT_THROW(RunChunks(all, starts, threads, failing, [](std::size_t) {}), RunError) << threads;
    // A chunk that draws beyond the next chunk's start is an error, never a silent overlap.
    const ChunkRunner greedy = [](std::size_t chunk, RandomStream& s, DoseTally& t,
                                  double& r) -> std::uint64_t {
      const std::uint64_t drawn = FakeChunk(chunk, s, t, r);
      return chunk == 5 ? kChunkSpacing + 1 : drawn;
    };
    try {
      RunChunks(all, starts, threads, greedy, [](std::size_t) {});
      ADD_FAILURE() << "accepted";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find("chunk 5 drew 68719476737 random numbers"),
                std::string::npos)
          << e.what();
    }
  }
}

// A thread the system refuses to start ends the run with a RunError saying so, once the threads
// already started have stopped (never with std::terminate over a running thread); and a run
// starts no more threads than it has chunks.
TEST(RunChunks, AThreadThatCannotStartEndsTheRunWithAMessage) {
  const std::vector<RandomStream> starts = ChunkStreams(40, 0);
  std::vector<std::size_t> all(40);
  for (std::size_t c = 0; c < all.size(); ++c) all[c] = c;
  int started = 0;
  const ThreadStarter thirdFails = [&](std::function<void()> work) {
    if (++started == 3) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(work));
  };
  try {
    RunChunks(
        all, starts, 6, FakeChunk, [](std::size_t) {}, DoseTally{}, thirdFails);
    ADD_FAILURE() << "ran";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start thread 3 of 6 ("), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(started, 3);

  started = 0;
  const ThreadStarter counted = [&](std::function<void()> work) {
    ++started;
    return std::thread(std::move(work));
  };
  const std::vector<std::size_t> three = {4, 9, 30};
  RunChunks(
      three, starts, 64, FakeChunk, [](std::size_t) {}, DoseTally{}, counted);
  EXPECT_EQ(started, 3);
}

// The default thread count is the number of CPUs the process may run on, not the machine's: set
// here by the affinity of the calling thread, as taskset or an MPI launcher's binding sets it.
TEST(ThreadCount, DefaultsToTheCpusThisProcessMayRunOn) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(ThreadCount(0), static_cast<int>(allowed.size()));
  EXPECT_EQ(ThreadCount(7), 7);
  if (allowed.size() < 2) GTEST_SKIP() << "one CPU: the affinity cannot be narrowed";
  for (const std::size_t cpus : {std::size_t{1}, std::size_t{2}}) {
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < cpus; ++i) CPU_SET(allowed[allowed.size() - 1 - i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    const int count = ThreadCount(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(count, static_cast<int>(cpus));
  }
}

}  // namespace
}  // namespace kelvane
