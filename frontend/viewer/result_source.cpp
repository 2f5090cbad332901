#include "frontend/viewer/result_source.h"

#include <memory>
#include <utility>

#include "formats/result/uncertainty_file.h"

namespace kelvane::frontend {

// The result file NAME.dose is the one format read here; a further format is one more pattern
// and one more branch on the file's extension in the two readers below.
std::vector<std::string> ResultFilePatterns() {
  return {"*.dose"};
}

ResultSummary ReadResultSummary(const std::filesystem::path& path, const std::string& label) {
  // The result file holds the result file's grid, 40 cm along the axis.
  return ResultSummary{ReadResultHeader(path, label), DoseGrid().Length()};
}

ViewerResult ReadViewerResult(const std::filesystem::path& path, const std::string& label) {
  std::unique_ptr<ResultFileContents> contents = ReadResultFile(path, label);
  ViewerResult result;
  result.summary = ResultSummary{contents->header, contents->grid.Grid().Length()};
  result.dose = std::move(contents->grid);
  // A side file that cannot be read is a mismatch, not an error: the call does not throw for it.
  UncertaintyBeside beside = LoadUncertaintyBeside(path, contents->bytes);
  if (beside.state == UncertaintyBeside::State::kMatches) {
    result.sigmaPercent = std::move(beside.contents->sigmaPercent);
  } else if (beside.state == UncertaintyBeside::State::kMismatch) {
    result.uncertaintyNote = std::move(beside.message);
  }
  return result;
}

}  // namespace kelvane::frontend
