// The records of a run that a report quotes beyond the result's header: when the run was made,
// its seeds, the spectrum's comment line, the bowtie, the phantom's preset and the dose
// estimator. Each is read from the file of the run that holds it, and says which, or why it is
// not known:
//
//   run date      NAME.h5 (the result itself, or the one beside a NAME.dose whose doses it holds)
//   seeds         the side file NAME.unc or NAME.h5 (the seeds and their streams), else NAME.sums
//   bowtie        joken.dat as the run read it: NAME.h5's conditions, else NAME.sums' joken lines
//   preset        NAME.h5's phantom conditions when they name one, else the preset whose
//                 diameter, length and material file the run's phantom has
//   estimator     NAME.sums ("estimator =", absent for the analog one; NAME.h5 does not say)
//   spectrum line the run keeps the spectrum's file name only, so the comment line is the first
//                 line of the spectrum file of that name beside the result, taken only when its
//                 fluences are those the run's joken.dat holds (or when no joken.dat is known)
//
// A file beside the result that cannot be read or belongs to another run is passed over, and
// its record says so; nothing here refuses a report.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/grid/dose_map.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane::report {

// One record: its text when known, and the file it was read from, or else why it is not known.
struct RunRecord {
  std::optional<std::string> value;
  std::string source;
};

struct RunRecords {
  RunRecord runDate;  // UTC, ISO 8601 ("2027-01-02T03:04:05Z"), as NAME.h5 holds it
  // The seeds of the runs summed (several for a merge), and whether the run was one single
  // stream (Halvrun1 --single-stream) rather than chunks of the seed's part of the sequence.
  std::vector<std::uint64_t> seeds;
  bool singleStream = false;
  RunRecord seedsRecord;  // value: the seeds as text, blank separated
  RunRecord spectrumComment;
  // The bowtie rows of joken.dat: off-axis position at the rotation centre (cm) and aluminium
  // path (cm), the central ray first; empty when not known.
  std::vector<BowtieRow> bowtie;
  RunRecord bowtieRecord;  // value: the rows described in a line
  RunRecord preset;        // value: the preset's name, or "none (set by hand)"
  RunRecord estimator;     // value: "analog (at the interactions)" or "track-length"
};

// The records of the result at `resultPath`, whose bytes hash to `resultHash` and whose doses
// are `dose` (for a NAME.dose: the NAME.h5 beside it is taken when it holds these doses), with
// the side file's `info` when one was read, the spectrum file the header names and the phantom's
// diameter and length (cm). Never throws.
RunRecords ReadRunRecords(const std::filesystem::path& resultPath, const std::string& resultHash,
                          const DoseMap& dose, const std::optional<UncertaintyInfo>& info,
                          const std::string& spectrumName, double phantomDiameter,
                          double phantomLength);

// `time` as UTC in ISO 8601, "2027-01-02T03:04:05Z", the same digits in every locale.
std::string UtcDateText(std::chrono::system_clock::time_point time);

}  // namespace kelvane::report
