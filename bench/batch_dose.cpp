// kelvane-batch-dose: runs the histories of a joken.dat in the engine's order on one random
// stream, like Halvrun1, but sends history h (counted over the whole run) to batch h mod B, each
// batch with its own tally and air-kerma reference, and writes the batch means and their standard
// errors per cell, per ring summed over the slices of the beam, and for the whole phantom.
// bench/compare-versions.sh compares two such files from two versions of the engine.
//
//   kelvane-batch-dose DIRECTORY BATCHES OUTFILE [SEED] [--reference | --chunks]
//
// DIRECTORY holds ICRUSoft.dat, AirMUtr.dat, Mus.dat and joken.dat. SEED (default: the engine's
// own, 3783) fills the random stream's table from another seed: runs with different seeds are
// independent runs of one version, which shows how the comparison behaves when only noise
// separates them. --reference runs the plain algorithms as first written (engine/reference)
// instead of the engine: the dose the engine is meant to give, to compare it with. --chunks runs
// the engine as Halvrun1 does by default: in chunks, each from its own place in the sequence
// (SEED is then not used), the histories counted over the chunks in their order.

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/command_line.h"
#include "engine/parallel/chunk_plan.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/reference/dose_statistics.h"
#include "engine/reference/reference_transport.h"
#include "engine/source/beam_source.h"
#include "engine/source/photon.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/text_file.h"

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

enum class Mode { kEngine, kReference, kChunks };

int Run(const std::filesystem::path& directory, int batches, const std::filesystem::path& outfile,
        std::int32_t seed, Mode mode) {
  using namespace kelvane;
  const RandomStream start = InitialiseRandomStream(seed);
  const PhysicsTables tables = LoadPhysicsTables(directory);
  RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);

  stats::BatchRun run;
  if (mode == Mode::kChunks) {
    const UniformLookups lookups = TabulateUniformLookups();
    const std::vector<Chunk> chunks = PlanChunks(conditions, geometry);
    const std::vector<RandomStream> starts = ChunkStreams(chunks.size(), 0).streams;
    run.tallies.resize(static_cast<std::size_t>(batches));
    run.airKermaReferences.assign(static_cast<std::size_t>(batches), 0.0);
    std::size_t batch = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      HistoryStream stream(starts[c], lookups);
      for (std::int32_t h = 0; h < chunks[c].histories; ++h) {
        Photon photon = SampleSourcePhoton(chunks[c].bin, stream, geometry, conditions, tables,
                                           run.airKermaReferences[batch]);
        TransportPhoton(photon, stream, geometry, tables, run.tallies[batch]);
        if (++batch == run.tallies.size()) batch = 0;
      }
      run.histories += chunks[c].histories;
    }
    for (std::size_t b = 0; b < run.tallies.size(); ++b) {
      NormaliseTally(run.tallies[b], run.airKermaReferences[b]);
    }
  } else if (mode == Mode::kReference) {
    RandomStream stream = start;
    run = stats::RunInBatches(
        conditions, geometry, stream, batches,
        [&](std::int32_t bin, RandomStream& s, double& reference) {
          return reference::PlainSampleSourcePhoton(bin, s, geometry, conditions, tables,
                                                    reference);
        },
        [&](Photon& photon, RandomStream& s, DoseTally& tally) {
          reference::PlainTransportPhoton(photon, s, geometry, tables, tally);
        },
        reference::PlainNormaliseTally);
  } else {
    const UniformLookups lookups = TabulateUniformLookups();
    HistoryStream stream(start, lookups);
    run = stats::RunInBatches(
        conditions, geometry, stream, batches,
        [&](std::int32_t bin, HistoryStream& s, double& reference) {
          return SampleSourcePhoton(bin, s, geometry, conditions, tables, reference);
        },
        [&](Photon& photon, HistoryStream& s, DoseTally& tally) {
          TransportPhoton(photon, s, geometry, tables, tally);
        });
  }
  const stats::DoseSummary summary =
      stats::SummariseBatches(run, stats::BeamSlices(geometry), stats::PhantomRings(geometry));
  WriteFileAtomically(outfile, stats::FormatDoseSummary(summary));
  std::cout << "histories run: " << run.histories << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelvane-batch-dose: runs the joken.dat of DIRECTORY in BATCHES batches, by the engine (or "
      "by the\n"
      "reference algorithms, or chunk by chunk), and writes the batch means and standard errors "
      "of\n"
      "the dose to OUTFILE.",
      "kelvane-batch-dose"};
  std::string directory, batchesText, outfile, seedText;
  app.add_option("DIRECTORY", directory, "the directory of joken.dat and the physics data files")
      ->required();
  app.add_option("BATCHES", batchesText, "number of batches, 2 to 1000")->required();
  app.add_option("OUTFILE", outfile, "the summary file to write")->required();
  app.add_option("SEED", seedText, "the random seed of the one-stream runs");
  bool reference = false, chunks = false;
  CLI::Option* referenceFlag =
      app.add_flag("--reference", reference, "run by the plain reference algorithms");
  app.add_flag("--chunks", chunks, "run by the engine's chunks, a batch per group of chunks")
      ->excludes(referenceFlag);
  app.set_version_flag("--version", std::string("kelvane-batch-dose ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  const Mode mode = reference ? Mode::kReference : chunks ? Mode::kChunks : Mode::kEngine;
  try {
    const auto batches = static_cast<int>(ParseCount("BATCHES", batchesText, 2, 1000));
    const auto seed = static_cast<std::int32_t>(
        seedText.empty() ? kelvane::kRandomSeed
                         : ParseCount("SEED", seedText, 1, kelvane::kRandomModulus - 1));
    return Run(directory, batches, outfile, seed, mode);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-batch-dose: " << error.what() << '\n';
    return 1;
  }
}
