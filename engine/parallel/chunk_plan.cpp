/*
 * Turns each bin's history count into chunks, and computes the random state each chunk starts
 * from. PlanPasses splits a bin's count over the passes, then cuts each share into chunks;
 * PlanChunks is its one-pass case. ChunkStreams knows only a count, so a chunk and its state are
 * matched by position in plan order.
 */
#include "engine/parallel/chunk_plan.h"

#include <algorithm>
#include <string>

#include "engine/random/jump_ahead.h"
#include "formats/text/errors.h"

namespace kelvane {

std::vector<Chunk> PlanChunks(const RunConditions& conditions, const BeamGeometry& geometry) {
  return PlanPasses(conditions, geometry, 1).front();
}

std::vector<std::vector<Chunk>> PlanPasses(const RunConditions& conditions,
                                           const BeamGeometry& geometry, int passes) {
  // At least one pass, even for zero or negative `passes`, so PlanChunks can call front().
  std::vector<std::vector<Chunk>> plan(static_cast<std::size_t>(std::max(passes, 1)));
  std::size_t planned = 0;
  for (std::size_t pass = 0; pass < plan.size(); ++pass) {
    std::vector<Chunk>& chunks = plan[pass];
    ForEachBin(conditions, geometry, [&](std::int32_t bin, std::int32_t binCount) {
      if (binCount <= 0) return;
      // Cumulative share: rounding down loses no history, as 10 over 3 passes gives 0, 3, 6, 10,
      // hence 3, 3 and 4. The product needs 64 bits.
      const auto share = [&](std::size_t p) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(binCount) *
                                         static_cast<std::int64_t>(p) /
                                         static_cast<std::int64_t>(plan.size()));
      };
      const std::int32_t count = share(pass + 1) - share(pass);
      // A count of 150000 gives 65536, 65536 and 18928.
      for (std::int32_t first = 0; first < count;
           first += std::min(kChunkHistories, count - first)) {
        if (planned >= kMaxChunks) {
          throw RunError("the run needs more than " + std::to_string(kMaxChunks) + " chunks of " +
                         std::to_string(kChunkHistories) +
                         " histories; fewer histories are needed");
        }
        chunks.push_back(Chunk{bin, std::min(kChunkHistories, count - first)});
        ++planned;
      }
    });
  }
  return plan;
}

std::vector<RandomStream> ChunkStreams(std::size_t count, std::uint64_t seed) {
  if (seed > kMaxSeed) {
    throw RunError("the seed is " + std::to_string(seed) + "; seeds from 0 to " +
                   std::to_string(kMaxSeed) +
                   " reach parts of the random sequence that no other seed reaches");
  }
  if (count > kMaxChunks) throw RunError("more than " + std::to_string(kMaxChunks) + " chunks");
  std::vector<RandomStream> starts;
  starts.reserve(count);
  // Without this return, a count of zero would still yield one state.
  if (count == 0) return starts;
  starts.push_back(JumpAhead(InitialiseRandomStream(), seed * kSeedSpacing));
  const StreamJump next(kChunkSpacing);
  while (starts.size() < count) starts.push_back(next.Apply(starts.back()));
  return starts;
}

}  // namespace kelvane
