// What a run leaves in its working directory: the result file NAME.dose, its uncertainty side
// file NAME.unc and its sums NAME.sums, from which runs of the same conditions with other seeds
// are merged (kelvane-merge).
//
// The sums file is a text file of "key = value" lines, then the run's exact sums as 64-bit words
// in hexadecimal, then a checksum, every line ended by CR LF:
//
//   Kelvane run sums
//   version = 0.1.0                  the program that wrote it
//   seeds = 0                        the seeds of the runs summed, each once
//   streams = 0 0 1649267441664      per seed, in the same order and separated by ", ": the seed,
//                                    the first number of the part of the random sequence its run
//                                    drew from and the count of numbers in it (StreamRange)
//   reference = counted              or "computed" and the computed reference, a hexadecimal double
//   requested histories = 0x1.86ap+13   the history counts of joken.dat, summed (hexadecimal)
//   band = 1 5 1 1                   the target band: first and last ring, first and last slice
//   grid = 200 0.1 40 0.5 folded     the tally grid: rings and their width (cm), slices and their
//                                    thickness (cm), "folded" (by |z|) or "both-halves"; a file
//                                    without it is of the result file's grid
//   phantom length = 40              cm, the phantom's length (absent: 40)
//   phantom preset = ctdi-body       the preset phantom.json named (absent: the default phantom
//                                    or one set by hand)
//   table position = 2.5             cm, the beam's offset along the axis (absent: 0)
//   estimator = track-length         how the dose was scored (absent: at the interactions)
//   stop = history count reached     or "target reached", or "merged" for runs that stopped apart
//   target = ...                     a run with a target: what was wanted and reached
//   chunks done = 0-40, 45           a checkpoint ("stop = checkpoint"): the chunks of the run's
//                                    plan that its sums hold ("none" before the first)
//   run options = --seed 0 ...       a checkpoint: the options its resumption must have
//   output = NAME.dose               a run whose result file --output named
//   directory = /path                a run whose working directory --directory chose
//   ICRUSoft.dat fnv1a64 = ...       the physics data files the run read (the first the phantom
//                                    material's, ICRUSoft.dat or another of its format)
//   AirMUtr.dat fnv1a64 = ...
//   Mus.dat fnv1a64 = ...
//   joken = <line>                   joken.dat as the run read it, line by line
//   dose fnv1a64 = ...               the hash of the NAME.dose written with these sums, or "none"
//                                    for a grid that no NAME.dose holds
//   words = 112045                   for the result file's grid (ExactTally::WordCount)
//   <the words, four to a line>
//   checksum fnv1a64 = ...           the hash of every byte before this line
//
// The checksum tells a damaged or edited file, not one made to match on purpose; the dose hash
// tells a NAME.dose that was written again (another run) after its sums were kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/parallel/chunk_plan.h"
#include "engine/parallel/exact_tally.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/uncertainty.h"
#include "formats/result/chamber_file.h"
#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/text_file.h"

namespace kelvane {

inline constexpr const char* kPhysicsDataFiles[] = {"ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"};
// The dose hash of the sums of a run whose grid no NAME.dose holds.
inline constexpr const char* kNoResultFile = "none";

// Why a run stopped, written to the sums file as its text (RunStopText).
enum class RunStop {
  kHistoryCount,   // "history count reached": every history of joken.dat ran
  kTargetReached,  // "target reached": the target uncertainty was reached first
  kMerged,         // "merged": runs that stopped apart, summed
  kCheckpoint,     // "checkpoint": the chunks a run had finished when it was stopped
};

// The text of `stop` in a sums file, and the stop of such a text (nothing for another text).
const char* RunStopText(RunStop stop);
std::optional<RunStop> ParseRunStop(std::string_view text);

// What a checkpoint holds beyond a run's sums: which of its plan's chunks they hold, and the
// options that shaped the run, which its resumption must have too.
struct RunCheckpoint {
  std::vector<std::size_t> chunks;  // the chunks finished, in increasing order
  std::string options;              // the seed, the target, the chambers, as Halvrun1 gave them
};

// "0-40, 45, 47-50" for the chunks 0 to 40, 45 and 47 to 50 (increasing), "none" for none; and
// the chunks of such a text, or nothing for another.
std::string ChunkListText(const std::vector<std::size_t>& chunks);
std::optional<std::vector<std::size_t>> ParseChunkList(std::string_view text);

struct RunSums {
  std::string version;
  std::vector<std::uint64_t> seeds;
  std::vector<StreamRange> streams;  // one per seed, in the order of `seeds`
  bool referenceComputed = false;
  double computedReference = 0.0;  // with referenceComputed
  double requestedHistories = 0.0;
  TallyBand band;
  double phantomLength = 40.0;  // cm
  // The phantom preset phantom.json named ("phantom preset =", only for one other than the
  // default); empty for the default phantom, one set by hand and a merge of runs of others.
  std::string phantomPreset;
  // The beam's offset along the axis (cm, "table position =", only when not 0) and the dose
  // estimator ("estimator =", only when not the analog one): runs of others are not merged.
  double tablePosition = 0.0;
  std::string estimator;  // empty for the analog estimator
  RunStop stop = RunStop::kHistoryCount;
  std::string target;  // what the target was and what was reached; empty without one
  std::vector<std::pair<std::string, std::string>> dataHashes;  // file name, FNV-1a hash
  std::string material;  // the phantom's, from line 2 of its file; empty when not named
  std::vector<std::string> jokenLines;
  // The result file and the directory the command line chose (--output, --directory), or empty;
  // written for the record and not read back: a merge is no one run's.
  std::string output;
  std::string directory;
  // As read: the hash of the NAME.dose written with these sums; kNoResultFile for a grid that
  // does not fit the result file.
  std::string doseHash;
  ExactTally sums;  // on the run's tally grid
  // With stop kCheckpoint: the chunks the sums hold, and the run's options.
  std::optional<RunCheckpoint> checkpoint;
};

// "0", "1 2": the seeds of a run, separated by spaces, as the sums file's seeds line has them.
std::string SeedListText(const std::vector<std::uint64_t>& seeds);

// The lines of a text, without their ends (LF or CR LF).
std::vector<std::string> TextLines(const std::string& text);

// The sums file of `run`, written beside the NAME.dose whose FNV-1a hash is `doseHash`
// (run.doseHash is not used).
std::string FormatRunSums(const RunSums& run, const std::string& doseHash);
// `body` (whole lines, each ended by CR LF) with its checksum line after it.
std::string WithRunSumsChecksum(std::string body);
// Reads and checks a sums file: its checksum first, then every line and value (the seeds, each
// once, and their streams, which overlap no other; a band within the grid; finite history
// counts; the history count of the words between 1 and what the runs' chunks hold; the
// joken.dat lines as run conditions). Throws InputError naming `label`, the line and what was
// expected; a file without its checksum line (cut short, or from a version before it) is refused
// so.
RunSums ReadRunSums(const std::filesystem::path& path, const std::string& label);

// Why runs `a` and `b` (labelled so) cannot be merged, or "" when they can: other run
// conditions (which), other physics data (which file), other target bands (which), a counted
// reference beside a computed one, streams that overlap (the same numbers in both, whatever
// the seeds), a seed in both, or more requested histories than a result's header holds.
std::string MergeProblem(const RunSums& a, const std::string& labelA, const RunSums& b,
                         const std::string& labelB);
// The sum of two mergeable runs: their sums, seeds and streams, their requested histories.
RunSums MergeRuns(const RunSums& a, const RunSums& b);

// What MergeRunFiles wrote.
struct MergedFiles {
  std::size_t runs = 0;
  std::int64_t histories = 0;
  double bandSigmaPercent = 0.0;
  // NAME.dose with its side files, or NAME.sums alone for a grid that no NAME.dose holds.
  std::filesystem::path written;
};

// kelvane-merge: reads the runs (each a NAME.sums, or a NAME.dose with its sums beside it),
// checks that the NAME.dose beside each sums file is the one written with it (runs on a grid that
// no NAME.dose holds have only their sums), merges them and writes `output` (NAME.dose) with its
// NAME.unc and NAME.sums (NAME.sums alone for such a grid). Throws InputError for a file that
// cannot be read or a result that does not belong to its sums, RunError for runs that cannot be
// merged or an output file that is one of the inputs; nothing is written then.
// A checkpoint (a run stopped before its end) is refused unless `partial` is set: its sums hold
// only the chunks it finished.
MergedFiles MergeRunFiles(const std::vector<std::filesystem::path>& runs,
                          const std::filesystem::path& output, bool partial = false);

// What WriteRunResult found: the uncertainty and the reference used.
struct WrittenResult {
  RunUncertainty uncertainty;
  double reference = 0.0;
  std::int64_t histories = 0;
  // The result file written: the one asked for, or the free name taken instead of it.
  std::filesystem::path resultPath;
  // The pencil chambers' readings written beside it, for a run that scored them.
  std::optional<ChamberRecord> chamber;
};

// The free names tried for a result whose own name was taken: NAME-2.dose to this.
inline constexpr int kMaxFreeResultNumber = 9999;

// Normalises the run's `tally` (with its history-by-history sums; run.sums in double precision)
// to the reference, the computed one when the run computed it and else `countedReference`, and
// writes `resultPath` (NAME.dose), NAME.unc and NAME.sums beside it, with the header of
// `conditions` (whose historyCount it shows). The three are written as one set
// (WriteFileSetAtomically): under a lock, all three prepared before any is replaced, the side
// files replaced first and the result file last. Throws RunError, with nothing written, for a
// run that is not a result, and, when a write fails, saying which files were replaced. A tally
// on a grid that no NAME.dose holds (DoseGrid::FitsResultFile) leaves NAME.sums alone.
//
// With `foundAtStart` (what stood at `resultPath` when the run began), the result replaces
// `resultPath` only if it is still that, looked at under the set's lock: a result that another
// run wrote meanwhile is kept, and this one is written under the first free name NAME-2.dose,
// NAME-3.dose, ... (one of whose .dose, .unc and .sums none exists), with its side files.
// (A checkpoint is written by WriteRunCheckpoint instead.)
WrittenResult WriteRunResult(const RunSums& run, DoseTally tally, double countedReference,
                             const RunConditions& conditions,
                             const std::filesystem::path& resultPath,
                             const std::optional<FileIdentity>& foundAtStart = std::nullopt);

// Writes the checkpoint `run` (stop kCheckpoint, with its chunks) to `path` as a sums file with
// no result beside it, atomically: the file is the earlier checkpoint or this one, never a part.
// Throws RunError naming the file when it cannot be written.
void WriteRunCheckpoint(const RunSums& run, const std::filesystem::path& path);

// The result that WriteRunResult writes as NAME.h5, in memory: the run normalised as it
// normalises it, with its 1 sigma. Throws RunError, as it does, for a run that is not a result.
Hdf5Result RunHdf5Result(const RunSums& run, DoseTally tally, double countedReference,
                         const RunConditions& conditions);

// The version of the programs, as the sums file records it.
const char* ProgramVersion();

// The run conditions of `run` (its joken lines), with `label` in messages.
RunConditions RunSumsConditions(const RunSums& run, const std::string& label);

}  // namespace kelvane
