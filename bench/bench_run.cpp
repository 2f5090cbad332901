// kelvane-bench-run: runs the histories of a joken.dat in-process through the engine libraries,
// exactly as Halvrun1 does (same order of bins, histories and random numbers), and reports what
// the console program does not: the number of interactions. It writes the same result file, so
// a benchmark can check that the two runs agree byte for byte.
//
//   kelvane-bench-run [DIRECTORY]
//
// DIRECTORY (default ".") holds ICRUSoft.dat, AirMUtr.dat, Mus.dat and joken.dat. Prints
// "histories run: N", "interactions: M" and "seconds: S" (the history loop alone).

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "common/command_line.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/text_file.h"

namespace {

int Run(const std::filesystem::path& directory) {
  using namespace kelvane;
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  const PhysicsTables tables = LoadPhysicsTables(directory);
  RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);

  DoseTally tally;
  double airKermaReference = 0.0;
  std::int64_t histories = 0;
  std::int64_t interactions = 0;
  const auto start = std::chrono::steady_clock::now();
  histories = ForEachHistory(
      conditions, geometry, [](std::int32_t) {},
      [&](std::int32_t bin) {
        Photon photon =
            SampleSourcePhoton(bin, stream, geometry, conditions, tables, airKermaReference);
        interactions += TransportPhoton(photon, stream, geometry, tables, tally);
      });
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

  NormaliseTally(tally, airKermaReference);
  WriteFileAtomically(directory / ResultFileName(conditions), FormatResultFile(tally, conditions));
  std::cout << "histories run: " << histories << '\n'
            << "interactions: " << interactions << '\n'
            << "seconds: " << seconds.count() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelvane-bench-run: runs the joken.dat of DIRECTORY in this process, as Halvrun1 does on "
      "one\n"
      "thread, and counts the interactions.",
      "kelvane-bench-run"};
  std::string directory = ".";
  app.add_option("DIRECTORY", directory, "the directory of joken.dat and the physics data files");
  app.set_version_flag("--version", std::string("kelvane-bench-run ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(directory);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-bench-run: " << error.what() << '\n';
    return 1;
  }
}
