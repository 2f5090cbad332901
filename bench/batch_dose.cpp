// kelvane-batch-dose: runs the histories of a joken.dat in the engine's order on one random
// stream, like Halvrun1, but sends history h (counted over the whole run) to batch h mod B, each
// batch with its own tally and air-kerma reference, and writes the batch means and their standard
// errors per cell, per ring summed over the slices of the beam, and for the whole phantom.
// bench/compare-versions.sh compares two such files from two versions of the engine.
//
//   kelvane-batch-dose DIRECTORY BATCHES OUTFILE [SEED]
//
// DIRECTORY holds ICRUSoft.dat, AirMUtr.dat, Mus.dat and joken.dat. SEED (default: the engine's
// own, 3783) fills the random stream's table from another seed: runs with different seeds are
// independent runs of one version, which shows how the comparison behaves when only noise
// separates them.
//
// Uses only engine interfaces that every version keeps, so that the same file builds in an old
// tree and a new one.

#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "bench/dose_statistics.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"

namespace {

long long ParseCount(std::string_view name, std::string_view text, long long lowest,
                     long long highest) {
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < lowest || value > highest) {
    throw std::runtime_error(std::string(name) + ": expected a whole number from " +
                             std::to_string(lowest) + " to " + std::to_string(highest) +
                             ", found \"" + std::string(text) + "\"");
  }
  return value;
}

// Writes `text` to a temporary file beside `path` and renames it over `path`, so that a failed
// write leaves no half-written file.
void WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  temporary += ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error(path.string() + ": cannot be written");
    }
  }
  std::filesystem::rename(temporary, path);
}

// The type of the air-kerma accumulator that SampleSourcePhoton adds to.
template <class Result, class... Arguments>
std::tuple<Arguments...> ArgumentsOf(Result (*)(Arguments...));
using EngineReference = std::remove_reference_t<
    std::tuple_element_t<5, decltype(ArgumentsOf(&kelvane::SampleSourcePhoton))>>;

int Run(const std::filesystem::path& directory, int batches, const std::filesystem::path& outfile,
        std::int32_t seed) {
  using namespace kelvane;
  RandomStream stream = seed == kRandomSeed ? InitialiseRandomStream() : stats::SeededStream(seed);
  const PhysicsTables tables = LoadPhysicsTables(directory);
  RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);

  const stats::BatchRun run = stats::RunInBatches(
      conditions, geometry, stream, batches,
      [&](std::int32_t bin, RandomStream& s, double& reference) {
        // The history's share goes through the engine's own accumulator type, so that this tool
        // also builds against engine versions whose reference was a float.
        EngineReference share{};
        const Photon photon = SampleSourcePhoton(bin, s, geometry, conditions, tables, share);
        reference += static_cast<double>(share);
        return photon;
      },
      [&](Photon& photon, RandomStream& s, DoseTally& tally) {
        TransportPhoton(photon, s, geometry, tables, tally);
      });
  const stats::DoseSummary summary =
      stats::SummariseBatches(run, stats::BeamSlices(geometry), stats::PhantomRings(geometry));
  WriteWhole(outfile, stats::FormatDoseSummary(summary));
  std::cout << "histories run: " << run.histories << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: kelvane-batch-dose DIRECTORY BATCHES OUTFILE [SEED]\n";
    return 2;
  }
  try {
    const auto batches = static_cast<int>(ParseCount("BATCHES", argv[2], 2, 1000));
    const auto seed = static_cast<std::int32_t>(
        argc == 5 ? ParseCount("SEED", argv[4], 1, kelvane::kRandomModulus - 1)
                  : kelvane::kRandomSeed);
    return Run(argv[1], batches, argv[3], seed);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-batch-dose: " << error.what() << '\n';
    return 1;
  }
}
