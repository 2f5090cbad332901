#include "frontend/viewer/result_source.h"

#include <string_view>
#include <utility>

#include "formats/result/hdf5_result.h"
#include "formats/result/uncertainty_file.h"
#include "formats/text/text_file.h"

namespace kelvane::frontend {

// NAME.dose, the result file of the 40 cm phantom's grid, and NAME.h5, which every run writes and
// which holds any grid: ReadResult tells them apart by the HDF5 signature.
std::vector<std::string> ResultFilePatterns() {
  return {"*.dose", "*.h5"};
}

bool ShownInResultList(const std::string& fileName, const std::set<std::string>& listed) {
  constexpr std::string_view kHdf5 = ".h5";
  if (fileName.size() <= kHdf5.size() || !fileName.ends_with(kHdf5)) return true;
  return !listed.contains(fileName.substr(0, fileName.size() - kHdf5.size()) + ".dose");
}

ResultSummary ReadResultSummary(const std::filesystem::path& path, const std::string& label) {
  if (!IsHdf5File(path)) {
    // The result file's header, and the exact count and the phantom's length of the side file
    // that belongs to it, if one does (the result file's grid covers 40 cm, whatever the phantom).
    ResultSummary summary{ReadResultHeader(path, label), DoseGrid().Length()};
    const UncertaintyBeside beside =
        LoadUncertaintyBeside(path, ReadBoundedFile(path, label, kResultFileLimits));
    if (beside.state == UncertaintyBeside::State::kMatches) {
      summary.histories = beside.contents->info.histories;
      summary.phantomLength = beside.contents->info.phantomLength;
    }
    return summary;
  }
  const LoadedResult loaded = ReadResult(path, label, false);
  return ResultSummary{loaded.header, loaded.phantomLength, loaded.histories};
}

ViewerResult ReadViewerResult(const std::filesystem::path& path, const std::string& label) {
  LoadedResult loaded = ReadResult(path, label);
  ViewerResult result;
  result.summary = ResultSummary{loaded.header, loaded.phantomLength, loaded.histories};
  result.dose = std::move(loaded.dose);
  result.sigmaPercent = std::move(loaded.sigmaPercent);
  // A side file that does not belong to the result is no error: the dose is shown without it.
  result.uncertaintyNote = std::move(loaded.uncertaintyProblem);
  result.material = std::move(loaded.material);
  return result;
}

}  // namespace kelvane::frontend
