// How a run is cut into chunks of histories that can run anywhere and in any order: the cut
// and every chunk's random numbers depend on the run conditions alone, never on how many threads
// or processes run them, so the result does not either.
//
// Chunk c of a run with seed K draws from the engine's one sequence, from the place
// K x 2^60 + c x 2^36 numbers after the start of the single-stream run. A history draws a few
// dozen numbers, a chunk of 2^16 histories a few million: far below the 2^36 numbers between two
// chunks' starts, which the run checks after every chunk. 2^24 chunks fit one seed, and the 256
// seeds 0..255 the part of the sequence that 2^68 numbers (its period is 2^13 (2^55 - 1)) cover.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

inline constexpr std::int32_t kChunkHistories = 1 << 16;
inline constexpr std::uint64_t kChunkSpacing = std::uint64_t{1} << 36;  // numbers
inline constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kSeedSpacing = kChunkSpacing * kMaxChunks;  // 2^60 numbers
inline constexpr std::uint64_t kMaxSeed = 255;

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

// The state every chunk's stream starts from, for chunks 0..count-1 of the run with `seed`.
// Throws RunError for a seed above kMaxSeed or more than kMaxChunks chunks.
std::vector<RandomStream> ChunkStreams(std::size_t count, std::uint64_t seed);

}  // namespace kelvane
