// What a run leaves in its working directory: the result file NAME.dose, its uncertainty side
// file NAME.unc and its sums NAME.sums, from which runs of the same conditions with other seeds
// are merged (kelvane-merge).
//
// The sums file is a text file of "key = value" lines, then the run's exact sums as 64-bit words
// in hexadecimal:
//
//   Kelvane run sums
//   version = 0.1.0                  the program that wrote it
//   seeds = 0                        the seeds of the runs summed
//   reference = counted              or "computed" and the computed reference, a hexadecimal double
//   requested histories = 10000000   the history counts of joken.dat, summed
//   band = 1 5 1 1                   the target band: first and last ring, first and last slice
//   stop = history count reached
//   ICRUSoft.dat fnv1a64 = ...       the physics data files the run read
//   AirMUtr.dat fnv1a64 = ...
//   Mus.dat fnv1a64 = ...
//   joken = <line>                   joken.dat as the run read it, line by line
//   words = 112011
//   <the words, four to a line>
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/parallel/exact_tally.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/uncertainty.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

inline constexpr const char* kPhysicsDataFiles[] = {"ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"};

struct RunSums {
  std::string version;
  std::vector<std::uint64_t> seeds;
  bool referenceComputed = false;
  double computedReference = 0.0;  // with referenceComputed
  double requestedHistories = 0.0;
  TallyBand band;
  std::string stop = "history count reached";
  std::string target;  // what the target was and what was reached; empty without one
  std::vector<std::pair<std::string, std::string>> dataHashes;  // file name, FNV-1a hash
  std::string material;  // the phantom's, from line 2 of ICRUSoft.dat; empty when not named
  std::vector<std::string> jokenLines;
  ExactTally sums;
};

// The FNV-1a hashes of the physics data files in `directory`, in the order of kPhysicsDataFiles.
std::vector<std::pair<std::string, std::string>> PhysicsDataHashes(
    const std::filesystem::path& directory);

// The lines of a text, without their ends (LF or CR LF).
std::vector<std::string> TextLines(const std::string& text);

std::string FormatRunSums(const RunSums& run);
// Throws InputError naming `label`, the line and what was expected.
RunSums ReadRunSums(const std::filesystem::path& path, const std::string& label);

// Why runs `a` and `b` (labelled so) cannot be merged, or "" when they can: other run
// conditions (which), other physics data (which file), the same seed, or a counted reference
// beside a computed one.
std::string MergeProblem(const RunSums& a, const std::string& labelA, const RunSums& b,
                         const std::string& labelB);
// The sum of two mergeable runs.
RunSums MergeRuns(const RunSums& a, const RunSums& b);

// What WriteRunResult found: the uncertainty and the reference used.
struct WrittenResult {
  RunUncertainty uncertainty;
  double reference = 0.0;
  std::int64_t histories = 0;
};

// Normalises the run's `tally` (with its history-by-history sums; run.sums in double precision)
// to the reference, the computed one when the run computed it and else `countedReference`, and
// writes `resultPath` (NAME.dose), NAME.unc and NAME.sums beside it, with the header of
// `conditions` (whose historyCount it shows). Each file is written whole or not at all, the
// result file first. Throws RunError, with nothing written, for a run that is not a result.
WrittenResult WriteRunResult(const RunSums& run, DoseTally tally, double countedReference,
                             const RunConditions& conditions,
                             const std::filesystem::path& resultPath);

// The version of the programs, as the sums file records it.
const char* ProgramVersion();

// The run conditions of `run` (its joken lines), with `label` in messages.
RunConditions RunSumsConditions(const RunSums& run, const std::string& label);

}  // namespace kelvane
