// kelvane-merge: merges runs of the same run conditions and physics data, each run with its own
// seed, into one result: NAME.dose, NAME.unc and NAME.sums, as one run of all their histories
// would have written them (with their own random numbers). The runs are named by their sums
// files (or their result files, whose sums files lie beside them).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "engine/run/run_result.h"

namespace {

constexpr const char* kDescription =
    "kelvane-merge: merges runs of the same joken.dat and physics data with different seeds\n"
    "(Halvrun1 --seed) into one result. Each RUN is a NAME.sums file that Halvrun1 wrote beside\n"
    "NAME.dose (or that result file). Writes OUTPUT (NAME.dose) with NAME.unc and NAME.sums "
    "beside\n"
    "it; runs that cannot be merged are refused, naming what differs.";

// A path that already ends in .sums is kept; otherwise the last extension is replaced, so
// out/a.dose becomes out/a.sums, and a name without an extension gets .sums added.
std::filesystem::path SumsPath(const std::filesystem::path& run) {
  std::filesystem::path path = run;
  if (path.extension() != ".sums") path.replace_extension(".sums");
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-merge"};
  std::filesystem::path output;
  std::vector<std::filesystem::path> runs;
  app.add_option("-o,--output", output, "the merged result file, NAME.dose")->required();
  // At least two runs and no upper limit, so front() below has an element and the merge loop runs
  // at least once.
  app.add_option("runs", runs, "the runs to merge, two or more")->required()->expected(2, -1);
  app.set_version_flag("--version", std::string("kelvane-merge ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    // The match is exact, so NAME.DOSE is refused too. It comes first, before time is spent on
    // reading the runs.
    if (output.extension() != ".dose") {
      std::cerr << "kelvane-merge: the output " << output << " must be a NAME.dose file\n";
      return 1;
    }
    // labels[i] names the file that read[i] came from; the two vectors must grow together. All
    // runs are read before the first merge, so an unreadable file ends the program with nothing
    // written.
    std::vector<std::string> labels;
    std::vector<kelvane::RunSums> read;
    for (const std::filesystem::path& run : runs) {
      const std::filesystem::path path = SumsPath(run);
      labels.push_back(path.string());
      read.push_back(kelvane::ReadRunSums(path, labels.back()));
    }
    kelvane::RunSums merged = read.front();
    std::string mergedLabel = labels.front();
    for (std::size_t i = 1; i < read.size(); ++i) {
      // Each run is held against all that has been merged so far, not only against the first run,
      // and before MergeRuns takes it in.
      const std::string problem = kelvane::MergeProblem(merged, mergedLabel, read[i], labels[i]);
      if (!problem.empty()) {
        std::cerr << "kelvane-merge: " << problem << "; nothing was written\n";
        return 1;
      }
      merged = kelvane::MergeRuns(merged, read[i]);
      // From here on the left-hand side stands for several files, so a later refusal of the third
      // run reads "a.sums (with the runs after it)" against that run's own name.
      mergedLabel = labels.front() + " (with the runs after it)";
    }
    merged.version = kelvane::ProgramVersion();
    kelvane::RunConditions conditions = kelvane::RunSumsConditions(merged, labels.front());
    // The conditions must carry the requested histories of all runs together. The field is a
    // float, so totals above 16,777,216 may be rounded; the message below takes its count from the
    // written result instead.
    conditions.historyCount = static_cast<float>(merged.requestedHistories);
    const kelvane::RunSums& sums = merged;
    const kelvane::WrittenResult written = kelvane::WriteRunResult(
        sums, sums.sums.Tally(sums.band), sums.sums.AirKermaReference(), conditions, output);
    // Three significant digits: 0.51234 is shown as 0.512.
    char sigma[32];
    std::snprintf(sigma, sizeof sigma, "%.3g", written.uncertainty.bandSigmaPercent);
    std::cout << "kelvane-merge: " << output.string() << " from " << read.size() << " runs, "
              << written.histories << " histories; 1 sigma of the total dose in the target "
              << "region " << sigma << " %\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kelvane-merge: " << error.what() << "\n";
    return 1;
  }
}
