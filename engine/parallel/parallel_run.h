// Running a run's chunks on several threads: each thread takes the next chunk not yet taken,
// runs it from its own start in the random sequence into a tally of its own, and adds that
// tally to its exact sum; the sums of all threads add up to the same total whatever the number
// of threads and the order in which the chunks finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/random/random_stream.h"
#include "engine/tally/dose_tally.h"

namespace kelvane {

// Runs one chunk's histories from `stream` (the chunk's start), scoring into `tally` and adding
// to `airKermaReference` (both zero on entry); returns how many numbers it drew. The tally is
// settled (SettleTally) after it, before its sums are added.
using ChunkRunner = std::function<std::uint64_t(std::size_t chunk, RandomStream& stream,
                                                DoseTally& tally, double& airKermaReference)>;

// Runs the chunks `chunks` (indices into `starts.streams`) on `threads` threads (1: on the calling
// thread), each into a cleared copy of `blank` (which says whether history-by-history sums are
// kept). Whenever the first n of `chunks` have all finished, calls progress(n) on the calling
// thread, for n increasing to chunks.size(). A chunk that draws more numbers than lie between two
// chunks' starts (starts.spacing) would reuse the next chunk's numbers: that, and any exception of
// a runner, ends the run with that error once the running chunks have finished.
ExactTally RunChunks(std::span<const std::size_t> chunks, const ChunkStarts& starts, int threads,
                     const ChunkRunner& runChunk, const std::function<void(std::size_t)>& progress,
                     const DoseTally& blank = DoseTally{});

// The number of threads to use: `requested` when it is positive, else the machine's cores (at
// least 1).
int ThreadCount(int requested);

}  // namespace kelvane
