// kelvane-merge: merges runs of the same run conditions and physics data, each run with its own
// seed, into one result: NAME.dose, NAME.unc, NAME.sums and NAME.h5, as one run of all their
// histories would have written them (with their own random numbers). The runs are named by their
// sums files (or their result files, whose sums files lie beside them), or by their HDF5 results.
#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "engine/run/run_result.h"
#include "formats/text/number_format.h"

namespace {

constexpr const char* kDescription =
    "kelvane-merge: merges runs of the same joken.dat and physics data with different seeds\n"
    "(Halvrun1 --seed) into one result. Each RUN is a NAME.sums file that Halvrun1 wrote beside\n"
    "NAME.dose (or that result file; the result must lie beside its sums), or its HDF5 result\n"
    "NAME.h5, which holds its sums and needs no other file. Writes OUTPUT (NAME.dose or\n"
    "NAME.h5) with NAME.unc, NAME.sums and NAME.h5 beside it; runs that cannot be merged (other\n"
    "conditions, data or target region, shared random numbers, a damaged sums file) are refused,\n"
    "naming what differs.";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-merge"};
  std::filesystem::path output;
  std::vector<std::filesystem::path> runs;
  app.add_option("-o,--output", output, "the merged result file, NAME.dose or NAME.h5")->required();
  app.add_option("runs", runs, "the runs to merge, two or more")->required()->expected(2, -1);
  bool partial = false;
  app.add_flag("--partial", partial,
               "merge a checkpoint (NAME.checkpoint.sums, the chunks a stopped run finished) as "
               "the run it is part of; without it a checkpoint is refused");
  app.set_version_flag("--version", std::string("kelvane-merge ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    const kelvane::MergedFiles merged = kelvane::MergeRunFiles(runs, output, partial);
    std::cout << "kelvane-merge: " << merged.written.string() << " from " << merged.runs
              << " runs, " << merged.histories
              << " histories; 1 sigma of the total dose in the target "
              << "region " << kelvane::CGeneral(merged.bandSigmaPercent, 3) << " %\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kelvane-merge: " << error.what() << "\n";
    return 1;
  }
}
