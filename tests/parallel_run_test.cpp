// The pieces of a parallel run: the chunks' starts in the random sequence, the exact sums of
// their tallies, and the threads that run them, whose result must not depend on their number.
#include "engine/parallel/parallel_run.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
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
  const RandomStream origin = InitialiseRandomStream();
  const ChunkStarts starts = ChunkStreams(4, 0);
  ASSERT_EQ(starts.streams.size(), 4u);
  EXPECT_EQ(starts.spacing, std::uint64_t{1} << 36);
  // Chunk 0 of seed 0 is the single-stream run's own start; seeds 0 to 15 keep K x 2^60 +
  // c x 2^36, the places of their golden bytes.
  EXPECT_TRUE(SameNumbers(starts.streams[0], origin));
  for (std::size_t c = 1; c < starts.streams.size(); ++c) {
    EXPECT_TRUE(SameNumbers(starts.streams[c], JumpAhead(origin, c << 36))) << c;
  }
  const ChunkStarts seeded = ChunkStreams(2, 3);
  EXPECT_TRUE(SameNumbers(seeded.streams[1], JumpAhead(origin, (3ull << 60) + (1ull << 36))));
  EXPECT_FALSE(SameNumbers(seeded.streams[0], starts.streams[0]));

  // Seed 16 starts 2^64 numbers on, beyond what 64 bits count: reached here by two jumps of
  // 2^63, its chunks 2^31 apart.
  const StreamJump half(StreamSteps{1} << 63);
  const RandomStream beyond = half.Apply(half.Apply(origin));
  const ChunkStarts sixteen = ChunkStreams(2, 16);
  EXPECT_EQ(sixteen.spacing, std::uint64_t{1} << 31);
  EXPECT_TRUE(SameNumbers(sixteen.streams[0], beyond));
  EXPECT_TRUE(SameNumbers(sixteen.streams[1], JumpAhead(beyond, 1ull << 31)));
  EXPECT_FALSE(SameNumbers(sixteen.streams[0], origin));
  // Every further seed 2^55 on: seed K's start is seed K - 1's after one jump of 2^55.
  const StreamJump nextSeed(StreamSteps{1} << 55);
  RandomStream place = beyond;
  for (std::uint64_t seed = 17; seed <= kMaxSeed; ++seed) {
    place = nextSeed.Apply(place);
    if (seed == 17 || seed == 128 || seed == 255 || seed == kMaxSeed) {
      EXPECT_TRUE(SameNumbers(ChunkStreams(1, seed).streams[0], place)) << seed;
    }
  }
  EXPECT_THROW(ChunkStreams(1, kMaxSeed + 1), RunError);
}

// The arithmetic of the seeds' parts, in 128 bits: every seed's 2^24 chunks (the most a run has,
// its target passes included) lie in a part of the sequence of its own, below the period.
TEST(ChunkStreams, EverySeedHasItsOwnPartOfTheSequence) {
  std::vector<StreamRange> parts;
  for (std::uint64_t seed = 0; seed <= kMaxSeed; ++seed) {
    const StreamRange part = SeedStreamRange(seed, kMaxChunks);
    EXPECT_EQ(part.seed, seed);
    EXPECT_EQ(part.first, SeedStart(seed));
    EXPECT_EQ(part.count, StreamSteps{ChunkSpacing(seed)} * kMaxChunks) << seed;
    parts.push_back(part);
  }
  EXPECT_EQ(parts.size(), 4096u);
  // Seeds 0 to 15 where they have always been; seed 16 just after them.
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    EXPECT_EQ(parts[seed].first, StreamSteps{seed} << 60);
    EXPECT_EQ(parts[seed].count, StreamSteps{1} << 60);
  }
  EXPECT_EQ(parts[16].first, StreamSteps{1} << 64);
  EXPECT_EQ(parts[4095].first, (StreamSteps{1} << 64) + (StreamSteps{4079} << 55));
  std::sort(parts.begin(), parts.end(),
            [](const StreamRange& a, const StreamRange& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < parts.size(); ++i) {
    EXPECT_LE(parts[i - 1].first + parts[i - 1].count, parts[i].first)
        << "seeds " << parts[i - 1].seed << " and " << parts[i].seed;
    EXPECT_FALSE(Overlap(parts[i - 1], parts[i]));
  }
  EXPECT_LE(parts.back().first + parts.back().count, kStreamPeriod);
  // The single-stream run draws from seed 0's part.
  EXPECT_TRUE(Overlap(SingleStreamRange(), SeedStreamRange(0, 1)));
  EXPECT_FALSE(Overlap(SingleStreamRange(), SeedStreamRange(1, kMaxChunks)));
}

TEST(StreamRange, OverlapsAnotherWhenTheyShareANumber) {
  const struct {
    StreamSteps firstA, countA, firstB, countB;
    bool overlap;
  } cases[] = {
      {0, 10, 10, 5, false},  // the one ends where the other starts
      {0, 11, 10, 5, true},
      {12, 1, 10, 5, true},  // one inside the other
      {10, 5, 0, 10, false},
      {10, 5, 0, 11, true},
      {0, 0, 0, 5, false},  // an empty part
      {StreamSteps{1} << 64, 1, (StreamSteps{1} << 64) - 1, 1, false},
      {StreamSteps{1} << 64, 1, (StreamSteps{1} << 64) - 1, 2, true},
  };
  for (const auto& c : cases) {
    const StreamRange a{0, c.firstA, c.countA};
    const StreamRange b{1, c.firstB, c.countB};
    EXPECT_EQ(Overlap(a, b), c.overlap) << StreamRangeText(a) << " / " << StreamRangeText(b);
    EXPECT_EQ(Overlap(b, a), c.overlap) << StreamRangeText(a) << " / " << StreamRangeText(b);
  }
  // Written in decimal to the last digit, and read back.
  const StreamRange far = SeedStreamRange(kMaxSeed, kMaxChunks);
  EXPECT_EQ(StreamRangeText(far), "4095 165408207114063577088 36028797018963968");
  EXPECT_EQ(ParseStreamSteps("165408207114063577088"), far.first);
  EXPECT_EQ(ParseStreamSteps("340282366920938463463374607431768211455"), ~StreamSteps{0});
  for (const char* bad : {"", "-1", "1e3", "340282366920938463463374607431768211456", "12a"}) {
    EXPECT_FALSE(ParseStreamSteps(bad).has_value()) << bad;
  }
}

TEST(ExactTally, SumsDoNotDependOnTheOrderOfTheTerms) {
  // Terms whose double-precision sums depend on their order: large and tiny values.
  std::vector<DoseTally> terms(3);
  const double values[3] = {1.0e9, 3.0e-7, 0.1};
  for (std::size_t t = 0; t < 3; ++t)
    terms[t].energyKeV.assign(terms[t].energyKeV.size(), values[t]);
  ExactTally forward;
  ExactTally backward;
  for (std::size_t t = 0; t < 3; ++t) forward.Add(terms[t], values[t]);
  for (std::size_t t = 3; t-- > 0;) backward.Add(terms[t], values[t]);
  EXPECT_EQ(forward.Tally().energyKeV, backward.Tally().energyKeV);
  EXPECT_EQ(forward.AirKermaReference(), backward.AirKermaReference());
  EXPECT_NEAR(forward.AirKermaReference(), 1.0e9 + 0.1 + 3.0e-7, 1e-6);
  // Through the words another process would send, and added in groups, the same bits.
  ExactTally grouped = ExactTally::FromWords(forward.Words());
  EXPECT_EQ(grouped.Tally().energyKeV, forward.Tally().energyKeV);
  ExactTally a;
  a.Add(terms[0], values[0]);
  ExactTally b;
  b.Add(terms[2], values[2]);
  b.Add(terms[1], values[1]);
  a.Add(b);
  EXPECT_EQ(a.Tally().energyKeV, forward.Tally().energyKeV);
  // What no chunk can give is refused.
  DoseTally bad;
  bad.energyKeV[7] = -1.0;
  EXPECT_THROW(ExactTally().Add(bad, 0.0), RunError);
  EXPECT_THROW(ExactTally().Add(DoseTally{}, 1.0e300), RunError);
}

// Each cell's term becomes value x 2^64 truncated toward zero, in two 64-bit words: the same
// words as that product taken in double precision (exact, as a scaling by a power of two is)
// and converted, over the edges of the range (zero, subnormals, powers of two and their
// neighbours, the first term kept to the last bit, the largest term the tally holds) and random
// doubles of every exponent from far below 2^-64 up to 2^38. Zero cells add nothing.
TEST(ExactTally, TermsBecomeTheirValueInUnitsOfTwoToTheMinus64) {
  const double largest = std::nextafter(549755813888.0, 0.0);  // below 2^39
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::ldexp(1.0, -65),
                                std::nextafter(std::ldexp(1.0, -64), 0.0),
                                std::ldexp(1.0, -64),
                                std::nextafter(std::ldexp(1.0, -64), 1.0),
                                std::ldexp(3.0, -63),
                                std::nextafter(std::ldexp(1.0, -11), 0.0),
                                std::ldexp(1.0, -11),
                                std::nextafter(std::ldexp(1.0, -11), 1.0),
                                0.1,
                                1.0,
                                std::nextafter(1.0, 2.0),
                                std::ldexp(1.0, 38),
                                largest};
  std::mt19937_64 random(20270102);
  while (values.size() < 4000) {
    // Any significand, with an exponent from 2^-80 to 2^38.
    const std::uint64_t exponent = 1023 - 80 + random() % 119;
    values.push_back(std::bit_cast<double>((exponent << 52) | (random() >> 12)));
  }
  std::uniform_real_distribution<double> uniform(0.0, 1000.0);
  while (values.size() < 8000) values.push_back(uniform(random));
  DoseTally term;
  ASSERT_GE(term.energyKeV.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) term.energyKeV[i] = values[i];
  ExactTally sum;
  sum.Add(term, largest);
  const std::vector<std::uint64_t> words = sum.Words();
  const auto expected = [](double value) {
    return static_cast<unsigned __int128>(std::ldexp(value, 64));
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned __int128 fixed = expected(values[i]);
    EXPECT_EQ(words[2 * i], static_cast<std::uint64_t>(fixed)) << std::hexfloat << values[i];
    EXPECT_EQ(words[2 * i + 1], static_cast<std::uint64_t>(fixed >> 64))
        << std::hexfloat << values[i];
  }
  for (std::size_t i = values.size(); i < term.energyKeV.size(); ++i) {
    EXPECT_EQ(words[2 * i] | words[2 * i + 1], 0u) << i;
  }
  const std::size_t reference = 2 * (2 + HistorySums::kSquares) * DoseGrid().Cells();
  EXPECT_EQ(words[reference], static_cast<std::uint64_t>(expected(largest)));
  EXPECT_EQ(words[reference + 1], static_cast<std::uint64_t>(expected(largest) >> 64));
  // Beyond the range, below zero (by the least amount), not a number: refused.
  for (const double bad :
       {549755813888.0, -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    DoseTally tally;
    tally.energyKeV[3] = bad;
    EXPECT_THROW(ExactTally().Add(tally, 0.0), RunError) << bad;
  }
}

// A chunk's tally added as it ends, visiting only the cells it hit, gives the bits of the tally
// settled and added whole, and leaves it as clear as ClearTally does: on grids of both layouts,
// with histories that restart their numbers (more than 65535) and deposits off the grid, and a
// second chunk in the same tally after it. On the result file's grid, by the grid's own layout
// (whose deposits list their cells) and by the constant one (whose deposits do not, the cells
// found by their history numbers); on a large grid, a chunk that hits few of its cells.
TEST(ExactTally, AChunkAddedAtItsEndGivesTheSumsOfTheWholeTally) {
  struct {
    DoseGrid grid;
    bool constantLayout;
    int histories;
  } const cases[] = {
      {DoseGrid(), false, 70000},
      {DoseGrid(), true, 70000},
      {DoseGrid(), true, 20000},
      {DoseGrid(75, 0.2, 300, 0.2, DoseGrid::Slices::kBothHalves), false, 70000},
      {DoseGrid(400, 0.05, 400, 0.1, DoseGrid::Slices::kBothHalves), false, 3000},
  };
  for (const auto& c : cases) {
    const DoseGrid& grid = c.grid;
    SCOPED_TRACE(grid.Describe() + (c.constantLayout ? ", constant layout" : ""));
    DoseTally tally(grid);
    EnableHistorySums(tally, TallyBand{1, 3, 1, 2});
    ExactTally atEnd(grid);
    ExactTally whole(grid);
    for (int chunk = 0; chunk < 2; ++chunk) {
      std::uint64_t state = 12345 + static_cast<std::uint64_t>(chunk);
      const auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<float>(state >> 40) / static_cast<float>(1u << 24);
      };
      for (int h = 0; h < c.histories; ++h) {
        BeginHistory(tally, h % 29 == 0 ? 0.25 * next() : 0.0);
        for (int d = 0; d < 1 + h % 3; ++d) {
          const float x = 25.0f * (next() - 0.5f);
          const float y = 25.0f * (next() - 0.5f);
          const float z = (h % 2 == 0 ? 1.0f : 40.0f) * (next() - 0.5f);
          const float amount = 100.0f * next();
          if (c.constantLayout) {
            ScoreDepositOn(tally, ResultFileGrid{}, 1 + d % 2, x, y, z, amount);
          } else {
            ScoreDeposit(tally, 1 + d % 2, x, y, z, amount);
          }
        }
        EndHistory(tally);
      }
      DoseTally settled = tally;
      SettleTally(settled);
      whole.Add(settled, 3.5);
      atEnd.AddSettledAndClear(tally, 3.5);
      EXPECT_EQ(atEnd.Words(), whole.Words());
      DoseTally cleared = settled;
      ClearTally(cleared);
      EXPECT_EQ(tally.energyKeV, cleared.energyKeV);
      const HistorySums& left = *tally.history;
      const HistorySums& clear = *cleared.history;
      for (std::size_t cell = 0; cell < grid.Cells(); ++cell) {
        for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
          ASSERT_EQ(left.cells[cell].squares[which], 0.0) << cell;
        }
        ASSERT_EQ(left.cells[cell].energy[0] + left.cells[cell].energy[1], 0.0) << cell;
        ASSERT_EQ(left.pendingOf[cell], 0) << cell;
        ASSERT_EQ(left.flags[cell], clear.flags[cell]) << cell;
      }
      EXPECT_EQ(left.hitCount, 0u);
      EXPECT_FALSE(left.restartedSinceClear);
      EXPECT_EQ(left.histories, 0);
      EXPECT_EQ(left.current, 1);
    }
  }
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
    tally.energyKeV[static_cast<std::size_t>(first) % tally.energyKeV.size()] += amount;
    reference += 1e-3 * amount;
  }
  return drawn;
}

TEST(RunChunks, GivesTheSameSumsOnAnyNumberOfThreads) {
  constexpr std::size_t kChunks = 37;
  const ChunkStarts starts = ChunkStreams(kChunks, 0);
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
    EXPECT_EQ(many.Tally().energyKeV, one.Tally().energyKeV) << threads;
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
  EXPECT_EQ(spread.Tally().energyKeV, one.Tally().energyKeV);
}

// A pause asked after n chunks starts no more: what returns is the sum of the first chunks, as
// many as the last progress said, and the rest run later add up to the sum of all.
TEST(RunChunks, APauseReturnsTheSumOfTheFirstChunks) {
  constexpr std::size_t kChunks = 23;
  const ChunkStarts starts = ChunkStreams(kChunks, 0);
  std::vector<std::size_t> all(kChunks);
  for (std::size_t c = 0; c < kChunks; ++c) all[c] = c;
  const ExactTally whole = RunChunks(all, starts, 1, FakeChunk, [](std::size_t) {});
  for (const int threads : {1, 4}) {
    for (const std::size_t pauseAt : {std::size_t{1}, std::size_t{9}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, paused after " + std::to_string(pauseAt));
      std::atomic<bool> paused{false};
      std::atomic<int> startedAfterPause{0};
      // Chunks that take a while, so that the pause comes while some are still to start.
      const ChunkRunner slow = [&](std::size_t c, RandomStream& stream, DoseTally& tally,
                                   double& reference) {
        if (paused) ++startedAfterPause;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return FakeChunk(c, stream, tally, reference);
      };
      std::size_t done = 0;
      const ExactTally first = RunChunks(
          all, starts, threads, slow, [&](std::size_t n) { done = n; }, DoseTally{}, {},
          [&](std::size_t n) { return paused = n >= pauseAt; });
      // Only a thread taking its next chunk as the pause came starts one after it.
      EXPECT_LE(startedAfterPause, threads);
      ASSERT_GE(done, pauseAt);
      if (threads == 1) {
        EXPECT_EQ(done, pauseAt);
      }
      const std::span<const std::size_t> ran(all.data(), done);
      EXPECT_EQ(first.Words(), RunChunks(ran, starts, 1, FakeChunk, [](std::size_t) {}).Words());
      ExactTally total = first;
      total.Add(RunChunks(std::span<const std::size_t>(all).subspan(done), starts, threads,
                          FakeChunk, [](std::size_t) {}));
      EXPECT_EQ(total.Words(), whole.Words());
    }
  }
}

TEST(RunChunks, AFailingChunkEndsTheRunWithItsError) {
  std::vector<std::size_t> all(20);
  for (std::size_t c = 0; c < 20; ++c) all[c] = c;
  // Seed 0's chunks lie 2^36 numbers apart, seed 16's 2^31: each seed's own spacing bounds them.
  for (const std::uint64_t seed : {0u, 16u}) {
    const ChunkStarts starts = ChunkStreams(20, seed);
    for (const int threads : {1, 4}) {
      const ChunkRunner failing = [](std::size_t chunk, RandomStream& s, DoseTally& t,
                                     double& r) -> std::uint64_t {
        if (chunk == 11) throw RunError("chunk 11 failed");
        return FakeChunk(chunk, s, t, r);
      };
      EXPECT_THROW(RunChunks(all, starts, threads, failing, [](std::size_t) {}), RunError)
          << threads;
      // A chunk that draws beyond the next chunk's start is an error, never a silent overlap;
      // one that draws up to it is not.
      for (const std::uint64_t extra : {0u, 1u}) {
        const ChunkRunner greedy = [&](std::size_t chunk, RandomStream& s, DoseTally& t,
                                       double& r) -> std::uint64_t {
          const std::uint64_t drawn = FakeChunk(chunk, s, t, r);
          return chunk == 5 ? starts.spacing + extra : drawn;
        };
        const std::string drew =
            "chunk 5 drew " + std::to_string(starts.spacing + extra) + " random numbers";
        try {
          RunChunks(all, starts, threads, greedy, [](std::size_t) {});
          EXPECT_EQ(extra, 0u) << "seed " << seed << ": accepted " << drew;
        } catch (const RunError& e) {
          EXPECT_EQ(extra, 1u) << "seed " << seed << ": " << e.what();
          EXPECT_NE(std::string(e.what()).find(drew), std::string::npos) << e.what();
        }
      }
    }
  }
}

// A thread the system refuses to start ends the run with a RunError saying so, once the threads
// already started have stopped (never with std::terminate over a running thread); and a run
// starts no more threads than it has chunks.
TEST(RunChunks, AThreadThatCannotStartEndsTheRunWithAMessage) {
  const ChunkStarts starts = ChunkStreams(40, 0);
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
