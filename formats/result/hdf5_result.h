// The self-describing result NAME.h5 that a run writes beside NAME.dose, for any tally grid: an
// HDF5 file of the doses, their 1 sigma, the grid's edges and volumes, the run's conditions and
// the exact sums that kelvane-merge merges (docs/hdf5-result.md lists every dataset and
// attribute with its unit and shape).
//
// The writer and the reader walk one description of the layout (hdf5_result.cpp), so that a
// name or a shape cannot differ between them. The reader refuses a file of another format or
// version, and one whose datasets do not have the shapes of its grid.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/grid/dose_map.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

inline constexpr std::string_view kHdf5ResultFormat = "kelvane-result";
inline constexpr std::int64_t kHdf5ResultVersion = 1;
inline constexpr std::string_view kHdf5ResultExtension = ".h5";

// The exact sums of a run, as its NAME.sums holds them: what a merge adds up.
struct Hdf5ResultSums {
  std::vector<std::uint64_t> words;  // the fixed-point sums as 64-bit words, ExactTally's order
  bool referenceComputed = false;
  double computedReference = 0.0;  // with referenceComputed
  double requestedHistories = 0.0;
  std::array<std::int32_t, 4> band{1, 5, 1, 1};  // first and last ring, first and last slice
  std::string stop;
  std::string target;  // empty without a target
};

struct Hdf5Result {
  std::string engineVersion;
  std::string material;  // line 2 of the phantom's data file; empty when it names none
  std::vector<std::pair<std::string, std::string>> dataHashes;  // data file, FNV-1a hash
  std::vector<std::uint64_t> seeds;
  std::string streams;  // per seed "SEED FIRST COUNT", ", " between seeds (StreamRangesText)
  std::int64_t histories = 0;
  std::string runDate;  // UTC, "2027-01-02T03:04:05Z"

  // Doses per air kerma at the rotation centre (1.0 = 100 %), and their absolute 1 sigma (NaN
  // where there is no dose), both on the run's grid.
  DoseMap dose;
  DoseMap sigma;
  double referenceSigmaPercent = 0.0;  // the counted air-kerma reference's own (0 computed)
  Hdf5ResultSums sums;

  // joken.dat's lines as the run read them (each ended by LF), phantom.json's text (or the
  // default's), and their values.
  std::string jokenText;
  std::string phantomJson;
  RunConditions conditions;
  PhantomConditions phantom;
};

// The text of phantom.json for the phantom of a run without one: 40 cm of ICRU soft tissue on the
// result file's grid.
std::string DefaultPhantomJson();

// The bytes of the HDF5 file of `result`, built in memory (no object holds a time stamp, so the
// bytes follow from the values). Throws RunError when the HDF5 library fails.
std::string FormatHdf5Result(const Hdf5Result& result);

// Reads NAME.h5. Throws InputError naming `label` and what was expected for a file that is not a
// regular file or not HDF5, of another format or version, or with a dataset or attribute missing,
// of another type or of a shape that is not its grid's.
Hdf5Result ReadHdf5Result(const std::filesystem::path& path, const std::string& label);

// The 1 sigma of every cell of `result` in per cent of its dose, as NAME.unc gives it (0 where the
// dose is 0, whose sigma NAME.h5 holds as NaN).
DoseMap SigmaPercentOf(const Hdf5Result& result);

// Whether the file at `path` starts with the HDF5 signature (false when it cannot be read).
bool IsHdf5File(const std::filesystem::path& path);

// NAME.dose -> NAME.h5.
std::filesystem::path Hdf5PathFor(const std::filesystem::path& resultPath);

// A result read from either format, as the viewer and the report use it.
struct LoadedResult {
  std::string hash;  // FNV-1a of the file's bytes
  ResultHeader header;
  DoseMap dose;
  // Every cell's relative 1 sigma in per cent (0 where there is no dose), and how it was found:
  // from NAME.h5 itself, or from the NAME.unc beside a NAME.dose that belongs to it.
  std::optional<DoseMap> sigmaPercent;
  std::optional<UncertaintyInfo> uncertainty;
  // For a NAME.dose: why the NAME.unc beside it was not used (empty when it was, or is absent).
  std::string uncertaintyProblem;
  std::string material;         // empty when not known
  std::string jokenText;        // NAME.h5 only
  std::string phantomJson;      // NAME.h5 only
  double phantomLength = 40.0;  // cm: NAME.dose holds the 40 cm phantom, NAME.h5 names its own
  // The histories run, exactly: NAME.h5's, or those of the NAME.unc that belongs to a NAME.dose;
  // 0 where neither gives them.
  std::int64_t histories = 0;
};

// Reads the result at `path`: NAME.h5 (by its HDF5 signature) or NAME.dose, whose NAME.unc is
// looked for beside it when `withUncertainty`. Throws InputError naming `label` as the readers do.
LoadedResult ReadResult(const std::filesystem::path& path, const std::string& label,
                        bool withUncertainty = true);

}  // namespace kelvane
