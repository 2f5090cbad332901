// How a run is cut into chunks of histories that can run anywhere and in any order: the cut
// and every chunk's random numbers depend on the run conditions alone, never on how many threads
// or processes run them, so the result does not either.
//
// Chunk c of a run with seed K draws from the engine's one sequence, from the place
// SeedStart(K) + c x ChunkSpacing(K) numbers after the start of the single-stream run. A history
// draws a few dozen numbers, a chunk of 2^16 histories a few million: far below the spacing
// between two chunks' starts, which the run checks after every chunk. 2^24 chunks fit one seed.
// The sequence's period is 2^13 (2^55 - 1), about 2^68 numbers, and the seeds share it out:
//
//   seeds 0 to 15       start K x 2^60, chunks 2^36 apart     the first 2^64 numbers
//   seeds 16 to 4095    start 2^64 + (K - 16) x 2^55,          the next 4080 x 2^55, up to
//                       chunks 2^31 apart                      about 0.56 of the period
//
// so that no seed's 2^24 chunks reach another seed's numbers. The place is counted in 128 bits
// (StreamSteps): 2^64 and beyond do not fit in 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/random/jump_ahead.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

inline constexpr std::int32_t kChunkHistories = 1 << 16;
inline constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxSeed = 4095;
// Seeds below kWideSeeds: chunks kWideChunkSpacing numbers apart, the seeds kWideSeedSpacing.
inline constexpr std::uint64_t kWideSeeds = 16;
inline constexpr std::uint64_t kWideChunkSpacing = std::uint64_t{1} << 36;
inline constexpr std::uint64_t kWideSeedSpacing = kWideChunkSpacing * kMaxChunks;  // 2^60
// Seeds from kWideSeeds up: from kNarrowSeedsStart on, chunks kNarrowChunkSpacing apart.
inline constexpr StreamSteps kNarrowSeedsStart = StreamSteps{kWideSeedSpacing} * kWideSeeds;
inline constexpr std::uint64_t kNarrowChunkSpacing = std::uint64_t{1} << 31;
inline constexpr std::uint64_t kNarrowSeedSpacing = kNarrowChunkSpacing * kMaxChunks;  // 2^55

// The numbers between the starts of two chunks of `seed`: a chunk must draw no more.
std::uint64_t ChunkSpacing(std::uint64_t seed);
// Where chunk 0 of `seed` starts, in numbers from the start of the single-stream run.
StreamSteps SeedStart(std::uint64_t seed);

// A part of the sequence: the `count` numbers from `first` on, which a run of seed `seed` draws
// from. Merged runs must have parts that do not overlap.
struct StreamRange {
  std::uint64_t seed = 0;
  StreamSteps first = 0;
  StreamSteps count = 0;
};
bool operator==(const StreamRange& a, const StreamRange& b);

// The part that `chunks` chunks of `seed` draw from: chunks x ChunkSpacing(seed) numbers from
// SeedStart(seed).
StreamRange SeedStreamRange(std::uint64_t seed, std::size_t chunks);
// The part of the single-stream run, which draws from seed 0's start on through as many numbers
// as its histories need (far fewer than 2^60): the whole of seed 0's 2^60.
StreamRange SingleStreamRange();
// Whether two parts share a number (an empty part shares none).
bool Overlap(const StreamRange& a, const StreamRange& b);

// "<seed> <first> <count>" in decimal, and ranges joined by ", ".
std::string StreamRangeText(const StreamRange& range);
std::string StreamRangesText(const std::vector<StreamRange>& ranges);
// A whole decimal number below 2^128, or nothing.
std::optional<StreamSteps> ParseStreamSteps(std::string_view text);

// One chunk: `histories` histories of energy bin `bin`. A bin's histories are cut into chunks of
// kChunkHistories, the last one shorter.
struct Chunk {
  std::int32_t bin = 0;
  std::int32_t histories = 0;
};

// The chunks of a run, in the order of the single-stream run: bins in increasing order, each
// bin's chunks one after another. Throws RunError when the run needs more than kMaxChunks.
std::vector<Chunk> PlanChunks(const RunConditions& conditions, const BeamGeometry& geometry);

// The chunks of a run in `passes` passes, each pass a run of its own through every bin with a
// share of each bin's histories (bin count x (p + 1) / passes less bin count x p / passes, so
// that the passes add up to the bin's count): a run that stops after any pass has run every bin
// in the spectrum's proportions. One pass is PlanChunks. The chunks are numbered on from pass to
// pass, pass 0 first. Throws RunError when the run needs more than kMaxChunks.
std::vector<std::vector<Chunk>> PlanPasses(const RunConditions& conditions,
                                           const BeamGeometry& geometry, int passes);

// Where the chunks of a run start: chunk c's state, and the numbers between two chunks' starts,
// which no chunk may draw more of.
struct ChunkStarts {
  std::vector<RandomStream> streams;
  std::uint64_t spacing = 0;
};

// The state every chunk's stream starts from, for chunks 0..count-1 of the run with `seed`.
// Throws RunError for a seed above kMaxSeed or more than kMaxChunks chunks.
ChunkStarts ChunkStreams(std::size_t count, std::uint64_t seed);

}  // namespace kelvane
