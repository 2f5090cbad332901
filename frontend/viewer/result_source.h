// The one way the viewer reads a result: a file in any of the result formats turned into what
// the viewer shows (run conditions, the doses on their grid, their uncertainty), so that the
// viewer itself never depends on a file's layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/grid/dose_map.h"
#include "formats/result/result_file.h"

namespace kelvane::frontend {

// What the header panel shows of a result.
struct ResultSummary {
  ResultHeader header;
  double phantomLength = 40;  // cm
  // The histories run, exactly, as NAME.h5 or the NAME.unc that belongs to NAME.dose gives them;
  // 0 where only the result file header's rounded count is known.
  std::int64_t histories = 0;
};

// A result read whole.
struct ViewerResult {
  ResultSummary summary;
  DoseMap dose;  // (component 0 total, 1 primary, 2 scattered; slice; ring) on the run's grid
  // The 1 sigma relative uncertainty, in per cent, of each cell, on the same grid; absent when
  // the result carries none.
  std::optional<DoseMap> sigmaPercent;
  // Set when an uncertainty lay beside the result but belongs to another one: why it was not
  // used (the dose is shown without it).
  std::string uncertaintyNote;
  // The phantom's material as the result's records name it; empty when they name none.
  std::string material;
};

// The names of the files the result list shows ("*.dose", "*.h5"): one pattern for each format
// that ReadViewerResult reads.
std::vector<std::string> ResultFilePatterns();

// Whether the result list shows `fileName`, one of `listed` (every name of the directory that
// matches ResultFilePatterns): a run writes NAME.h5 beside NAME.dose, and the two are one result,
// listed once as NAME.dose.
bool ShownInResultList(const std::string& fileName, const std::set<std::string>& listed);

// The summary of the result at `path`, read as cheaply as its format allows (a click in the
// list). Throws InputError naming the file as `label`, the line and what was expected.
ResultSummary ReadResultSummary(const std::filesystem::path& path, const std::string& label);

// The result at `path` read whole, with its uncertainty: NAME.h5's own, or that of the side file
// that belongs to NAME.dose (NAME.unc beside it). Throws InputError as ReadResultSummary; a side
// file that does not belong to the result is no error (see uncertaintyNote).
ViewerResult ReadViewerResult(const std::filesystem::path& path, const std::string& label);

}  // namespace kelvane::frontend
