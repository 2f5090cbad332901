/*
 * Cuts a run's histories into chunks and gives each chunk its own starting place in the one random
 * sequence. A plan comes from PlanPasses, with PlanChunks as its one-pass case; ChunkStreams then
 * makes one start state per chunk, in the plan's numbering. ChunkSpacing and SeedStart fix the
 * layout that both the states and the StreamRange functions use, so a recorded range matches the
 * numbers set aside for its chunks. The functions keep no state between calls.
 */
#include "engine/parallel/chunk_plan.h"

#include <algorithm>
#include <string>

#include "engine/random/jump_ahead.h"
#include "formats/text/errors.h"

namespace kelvane {

std::vector<Chunk> PlanChunks(const RunConditions& conditions, const BeamGeometry& geometry) {
  // PlanPasses makes at least one pass, so front() exists even when no bin has histories.
  return PlanPasses(conditions, geometry, 1).front();
}

std::vector<std::vector<Chunk>> PlanPasses(const RunConditions& conditions,
                                           const BeamGeometry& geometry, int passes) {
  std::vector<std::vector<Chunk>> plan(static_cast<std::size_t>(std::max(passes, 1)));
  // Counts across all passes, because the chunks of every pass draw on the same kMaxChunks places
  // of one seed.
  std::size_t planned = 0;
  for (std::size_t pass = 0; pass < plan.size(); ++pass) {
    std::vector<Chunk>& chunks = plan[pass];
    ForEachBin(conditions, geometry, [&](std::int32_t bin, std::int32_t binCount) {
      if (binCount <= 0) return;
      const auto share = [&](std::size_t p) {
        // The product is formed in 64 bits, since a bin count times a pass number can exceed 32.
        return static_cast<std::int32_t>(static_cast<std::int64_t>(binCount) *
                                         static_cast<std::int64_t>(p) /
                                         static_cast<std::int64_t>(plan.size()));
      };
      // Differences of truncated running shares lose no history: 10 histories in 3 passes have
      // shares 0, 3, 6, 10, so the passes get 3, 3 and 4.
      const std::int32_t count = share(pass + 1) - share(pass);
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

std::uint64_t ChunkSpacing(std::uint64_t seed) {
  return seed < kWideSeeds ? kWideChunkSpacing : kNarrowChunkSpacing;
}

StreamSteps SeedStart(std::uint64_t seed) {
  if (seed < kWideSeeds) return StreamSteps{seed} * kWideSeedSpacing;
  // Widened before multiplying: from seed 528 on, the product alone reaches 2^64.
  return kNarrowSeedsStart + StreamSteps{seed - kWideSeeds} * kNarrowSeedSpacing;
}

bool operator==(const StreamRange& a, const StreamRange& b) {
  return a.seed == b.seed && a.first == b.first && a.count == b.count;
}

StreamRange SeedStreamRange(std::uint64_t seed, std::size_t chunks) {
  return StreamRange{seed, SeedStart(seed), StreamSteps{chunks} * ChunkSpacing(seed)};
}

StreamRange SingleStreamRange() {
  return StreamRange{0, 0, kWideSeedSpacing};
}

// Ranges are half open, so neighbours that only touch do not overlap: seed 0's ends at 2^60, where
// seed 1's begins.
bool Overlap(const StreamRange& a, const StreamRange& b) {
  // Both ends lie below the period, far below 2^128: the sums do not wrap.
  return a.count > 0 && b.count > 0 && a.first < b.first + b.count && b.first < a.first + a.count;
}

std::string StreamRangeText(const StreamRange& range) {
  const auto decimal = [](StreamSteps value) {
    std::string digits;
    // Runs at least once, so that 0 gives "0".
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
      value /= 10;
    } while (value > 0);
    return digits;
  };
  return std::to_string(range.seed) + " " + decimal(range.first) + " " + decimal(range.count);
}

std::string StreamRangesText(const std::vector<StreamRange>& ranges) {
  std::string text;
  for (const StreamRange& range : ranges) {
    if (!text.empty()) text += ", ";
    text += StreamRangeText(range);
  }
  return text;
}

std::optional<StreamSteps> ParseStreamSteps(std::string_view text) {
  // 2^128 - 1 has 39 digits; leading zeros count towards the limit too.
  if (text.empty() || text.size() > 39) return std::nullopt;
  StreamSteps value = 0;
  constexpr StreamSteps kMax = ~StreamSteps{0};
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, as value x 10 + digit would wrap silently.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ChunkStarts ChunkStreams(std::size_t count, std::uint64_t seed) {
  if (seed > kMaxSeed) {
    throw RunError("the seed is " + std::to_string(seed) + "; seeds from 0 to " +
                   std::to_string(kMaxSeed) +
                   " reach parts of the random sequence that no other seed reaches");
  }
  if (count > kMaxChunks) throw RunError("more than " + std::to_string(kMaxChunks) + " chunks");
  ChunkStarts starts;
  starts.spacing = ChunkSpacing(seed);
  starts.streams.reserve(count);
  // Without chunks only the spacing is set; the push below would add a state for a chunk 0 that
  // does not exist.
  if (count == 0) return starts;
  starts.streams.push_back(JumpAhead(InitialiseRandomStream(), SeedStart(seed)));
  // One jump, built once, leads from each chunk's start to the next, so chunk c lies c spacings
  // after chunk 0.
  const StreamJump next(starts.spacing);
  while (starts.streams.size() < count) starts.streams.push_back(next.Apply(starts.streams.back()));
  return starts;
}

}  // namespace kelvane
