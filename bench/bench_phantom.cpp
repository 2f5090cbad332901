// kelvane-bench-phantom: runs the joken.dat of a directory through the engine run, as Halvrun1
// does, on a phantom of the given length and tally grid, and reports the rate of the histories.
//
//   kelvane-bench-phantom [DIRECTORY] [--length CM] [--ring-width CM] [--slice-width CM]
//                         [--both-halves] [--threads N]
//
// DIRECTORY (default ".") holds the physics data files and joken.dat, whose line 6 gives the
// diameter. Prints "grid: ...", "histories run: N", "seconds: S" (the whole run, loading and
// writing included) and "histories/s: R".

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/command_line.h"
#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"

namespace {

int Run(const std::filesystem::path& directory, const kelvane::PhantomConditions& phantom,
        int threads) {
  using namespace kelvane;
  const RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  EngineOptions options;
  options.threads = threads;
  std::istringstream enter;
  std::ostringstream console;
  const auto start = std::chrono::steady_clock::now();
  EngineRun(
      enter, console, directory, [] { return ClockTime{}; }, options, nullptr, phantom);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const std::filesystem::path sums =
      (directory / ResultFileName(conditions)).replace_extension(".sums");
  const RunSums run = ReadRunSums(sums, sums.string());
  const std::int64_t histories = run.sums.Histories();
  std::cout << "grid: " << run.sums.Grid().Describe() << '\n'
            << "histories run: " << histories << '\n'
            << "seconds: " << seconds.count() << '\n'
            << "histories/s: " << static_cast<double>(histories) / seconds.count() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelvane-bench-phantom: runs the joken.dat of DIRECTORY through the engine run on a\n"
      "phantom of the given length and tally grid, and times it.",
      "kelvane-bench-phantom"};
  std::string directory = ".";
  kelvane::PhantomConditions phantom;
  bool bothHalves = false;
  int threads = 0;
  app.add_option("DIRECTORY", directory, "the directory of joken.dat and the physics data files");
  app.add_option("--length", phantom.length, "the phantom's length (cm)");
  app.add_option("--ring-width", phantom.ringWidth, "the tally's ring width (cm)");
  app.add_option("--slice-width", phantom.sliceWidth, "the tally's slice thickness (cm)");
  app.add_flag("--both-halves", bothHalves, "slices along z from -L/2 to +L/2, not by |z|");
  app.add_option("--threads", threads, "threads (0: one per core)");
  app.set_version_flag("--version", std::string("kelvane-bench-phantom ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  if (bothHalves) phantom.slices = kelvane::DoseGrid::Slices::kBothHalves;
  try {
    return Run(directory, phantom, threads);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-bench-phantom: " << error.what() << '\n';
    return 1;
  }
}
