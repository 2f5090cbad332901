// The whole life of the console program Halvrun1: loading, the two Enter waits, the histories
// bin by bin, the time lines, normalisation and the result file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/run/cluster.h"
#include "engine/tally/track_length.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/text/errors.h"

namespace kelvane {

// A reading of the local wall clock: hour, minute and second of the day.
struct ClockTime {
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
};

using ClockFunction = std::function<ClockTime()>;

// The local time of day from the system clock.
ClockTime LocalClockTime();

// The time line " Start time = 9: 5: 3" (or " Finish time =" ...): the label, then hour, minute
// and second each right-aligned in 2 columns, separated by ":" (the layout
// "(' ',' Start time =',I2,':',I2,':',I2)", whose first blank is the line's carriage control).
std::string TimeLine(const char* label, const ClockTime& time);

struct DoseTally;
struct RunConditions;
struct RunSums;

// How a run spreads its histories over the machine's cores.
struct EngineOptions {
  // The threads that run the chunks; 0 for one per core.
  int threads = 0;
  // Which part of the random sequence the chunks draw from, 0 to kMaxSeed: runs with different
  // seeds are independent and can be merged.
  std::uint64_t seed = 0;
  // The one sequence of the random stream through all histories, bin after bin, on one thread:
  // the run as the engine first did it, with its bytes.
  bool singleStream = false;
  // Normalise to the air-kerma reference computed from the beam, the bowtie and the air
  // coefficient (ComputedAirKermaReference) instead of the one the histories count: the same
  // quantity without its noise.
  bool exactReference = false;
  // With a positive target, the run goes on pass after pass (kTargetPasses of them, each a
  // share of every bin) until the total dose of targetBand has a relative 1 sigma of at most
  // targetPercent, or until every history of joken.dat has run.
  double targetPercent = 0.0;
  TallyBand targetBand;
  // Where rank 0 keeps the run's progress record (formats/progress/progress_record.h), relative
  // to the working directory; empty for the hidden .NAME.dose.progress beside the result.
  std::filesystem::path progressFile;
  // The result file from --output (OutputFileName) instead of the one line 2 of joken.dat names,
  // checked by the same rules; empty for line 2's.
  std::string resultName;
  // Set when --directory chose the working directory: the result's .sums and closing lines then
  // record where it was written, as they record a result name from --output.
  bool directoryChosen = false;
  // Seconds on a steady clock, for the rate, the time left and the checkpoint's minutes; empty for
  // the system's. Halvrun1 takes a clock that goes S seconds a reading from the environment
  // variable KELVANE_TEST_CLOCK_STEP=S, for the tests of the checkpoint's minutes.
  std::function<double()> steadySeconds;
  // Told the histories done and the total on the thread that runs EngineRun, between bins or
  // chunks, never in a history's loop; what it throws ends the run, with nothing written.
  std::function<void(std::int64_t done, std::int64_t total)> onProgress;
  // Given the finished run's sums, its tally (not yet normalised), the counted reference and the
  // conditions in place of writing them (WriteRunResult): how a caller in the same process keeps
  // the result. Nothing is then written, and the closing lines and the last wait are left out.
  std::function<void(RunSums run, DoseTally tally, double countedReference,
                     const RunConditions& conditions)>
      keepResult;
  // Score the 100 mm pencil chambers along every flight as well (engine/tally/chamber_tally.h)
  // and write their readings, NAME.chamber, with the result.
  bool chamber = false;
  // The chambers' coefficient by energy bin 0..300 instead of AirMUtr.dat's air energy transfer:
  // how the checks of the chamber tally give it another material's coefficient, or a biased one.
  // The free-in-air reading always takes AirMUtr.dat's.
  std::vector<float> chamberCoefficients;
  // How the dose is scored: at the interaction points, or along every flight
  // (engine/tally/track_length.h); and a factor on the track-length coefficient, 1 for a run, by
  // which the checks of the estimator give it a biased one.
  DoseEstimator estimator = DoseEstimator::kAnalog;
  double trackLengthFactor = 1.0;
  // Write the checkpoint (CheckpointPath) every this many minutes of the run (of rank 0's clock,
  // under several ranks), between chunks, as well as when stopSignal is set; 0 for only then.
  double checkpointMinutes = 0.0;
  // A checkpoint to resume, relative to the working directory: the run skips the chunks it holds
  // and adds its sums. It must be of the same inputs, conditions, seed, grid and target; it may
  // have been written on another number of ranks.
  std::filesystem::path resumeFile;
  // Set to a signal's number (by a handler that does nothing else) to ask the run in chunks to
  // stop: it is looked at between chunks; every rank then stops, rank 0 writes the checkpoint,
  // and the run ends on every rank with a RunEndedOnEveryRank that says (at rank 0) where the
  // checkpoint is. Set at one rank, it stops them all. Empty for a run that no signal stops so.
  const std::atomic<int>* stopSignal = nullptr;
  // For the tests of stopping: raise SIGTERM once this many chunks have finished in this run on
  // this rank (0: before the first), to stop the run at a chosen place; negative for never.
  // Halvrun1 takes it from the environment variable KELVANE_TEST_SIGNAL_AFTER_CHUNK.
  std::int64_t signalAfterChunk = -1;
};

// Where a run whose result is `resultPath` (NAME.dose) keeps its checkpoint: NAME.checkpoint.sums
// beside it.
std::filesystem::path CheckpointPath(const std::filesystem::path& resultPath);

// The result file that --output NAME names: NAME.dose, or NAME itself when it ends in ".dose".
inline std::string OutputFileName(const std::string& name) {
  return name.ends_with(".dose") ? name : name + ".dose";
}

// How often the console tells the share done and the time left, at most, in seconds, and how
// often the progress record is rewritten, at most (a change of state is written at once).
inline constexpr double kConsoleProgressSeconds = 5.0;
inline constexpr double kRecordProgressSeconds = 0.25;

// The console's progress line: "  35 % done, about 2 min 10 s left".
std::string ProgressLine(std::int64_t done, std::int64_t total, double secondsLeft);

// The passes of a run with a target uncertainty: it checks the target after each.
inline constexpr int kTargetPasses = 16;

// Runs the engine in `workingDirectory`: reads the phantom's material file (phantom.materialFile,
// ICRUSoft.dat by default), AirMUtr.dat, Mus.dat and joken.dat there, talks to the user through
// `input` and `output`, and writes the result file named in joken.dat (or options.resultName)
// there, with its uncertainty (NAME.unc), sums (NAME.sums) and HDF5 result (NAME.h5) beside it.
// The phantom is phantom.length long and as wide as line 6 of joken.dat says; its dose is
// tallied on GridForPhantom(phantom, diameter), and NAME.dose and NAME.unc are written only when
// that grid is the result file's (DoseGrid::FitsResultFile), NAME.sums and NAME.h5 always. A
// target band beyond the grid is refused. End of input at either Enter wait counts as Enter, so
// a closed input runs unattended to the end. Throws InputError or RunError, before any result
// file is written, when an input is missing or malformed or the result cannot be written.
//
// What stood at NAME.dose when the run was loaded is noted: a NAME.dose written by another run
// meanwhile is not replaced; the result then goes to the first free NAME-2.dose, NAME-3.dose, ...
// (WriteRunResult), and the closing lines say so. The progress record is kept from the load on:
// "waiting", then "running" with the histories done, the rate and the time left, updated at the
// bin lines, then "finished" (or "failed" with the message of what stopped the run). A record
// named by options.progressFile is left with its last state, for whoever asked for it to read
// and remove; the run's own .NAME.dose.progress is removed when EngineRun ends.
//
// Unless options.singleStream is set, the histories run in chunks (PlanChunks), each from its own
// place in the random sequence, on options.threads threads and over the ranks of `cluster`; the
// result file depends on the inputs and the seed alone, not on how many threads or ranks ran it.
// Rank 0 reads the Enter presses and writes the console and the result; the others are silent.
//
// A run in chunks keeps a checkpoint (options.checkpointMinutes, options.stopSignal), in one
// process or over the ranks: the sums of the chunks finished on every rank, as a sums file that
// lists them, written atomically by rank 0. The ranks agree on when it is due in rounds that no
// rank waits for (Cluster::Ask), asked between chunks. Resumed from it (options.resumeFile), on
// any number of ranks, the run gives the same result, byte for byte, as one that was never
// stopped; the checkpoint of a run that finishes is removed.
void EngineRun(std::istream& input, std::ostream& output,
               const std::filesystem::path& workingDirectory = ".",
               const ClockFunction& clock = LocalClockTime, const EngineOptions& options = {},
               Cluster* cluster = nullptr, const PhantomConditions& phantom = PhantomConditions());

// An end of the run that every rank of an MPI job reaches together, each knowing why: a stop at a
// signal once the checkpoint is written, or a checkpoint to resume that rank 0 refused. Each rank
// then ends on its own, with exit status 1, rather than one rank ending the job; rank 0's message
// says what happened. In one process it is a RunError as any other.
class RunEndedOnEveryRank : public RunError {
 public:
  using RunError::RunError;
};

// What Halvrun1 does when EngineRun fails: reports `message` on `errorOutput`, then waits for
// Enter on `input`, so that a console window opened only for the run stays readable.
void ReportEngineFailure(std::istream& input, std::ostream& output, std::ostream& errorOutput,
                         const std::string& message);

}  // namespace kelvane
