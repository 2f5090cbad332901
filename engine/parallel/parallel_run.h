// Running a run's chunks on several threads: each thread takes the next chunk not yet taken,
// runs it from its own start in the random sequence into a tally of its own, and adds that
// tally to its exact sum; the sums of all threads add up to the same total whatever the number
// of threads and the order in which the chunks finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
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

// The most threads a run starts. A thread holds one chunk's tally while it runs and its own exact
// sum of its chunks (together about 1.6 MB on the result file's grid, 200 bytes a cell), so the
// most a process can hold stays within a few GB.
inline constexpr int kMaxThreads = 4096;

// Starts a thread that runs `work`; throws std::system_error when the system cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

// Runs the chunks `chunks` (indices into `starts.streams`) on `threads` threads (1: on the calling
// thread; never more threads than chunks), each into a cleared copy of `blank` (which says
// whether history-by-history sums are kept). Whenever the first n of `chunks` have all finished,
// calls progress(n) on the calling thread, for n increasing to chunks.size(). A chunk that draws
// more numbers than lie between two chunks' starts (starts.spacing) would reuse the next chunk's
// numbers: that, and any exception of a runner, ends the run with that error once the running
// chunks have finished. A thread that cannot be started (`startThread`, std::thread when empty)
// ends the run with a RunError once the threads started have stopped.
//
// After each progress(n), pause(n) (when given) may ask for a pause: no chunk is started after
// that, the running ones finish, and the sum of the first n' of `chunks` is returned, n' the last
// progress told (a run of all chunks when none was left to start). Chunks are started in their
// order, so those finished are always the first ones.
ExactTally RunChunks(std::span<const std::size_t> chunks, const ChunkStarts& starts, int threads,
                     const ChunkRunner& runChunk, const std::function<void(std::size_t)>& progress,
                     const DoseTally& blank = DoseTally{}, const ThreadStarter& startThread = {},
                     const std::function<bool(std::size_t)>& pause = {});

// The number of threads to use: `requested` when it is positive, else the CPUs this process may
// run on (its affinity, as taskset or an MPI launcher's binding sets it), from 1 to kMaxThreads.
int ThreadCount(int requested);

// The CPUs the calling thread may run on (sched_getaffinity), at least 1.
int AvailableCpus();

}  // namespace kelvane
