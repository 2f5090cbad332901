// kelvane-estimator-fom: runs the histories of a joken.dat by both dose estimators, chunk after
// chunk alternately (the analog one on the chunks of seed K, the track-length one on those of
// seed K + 1, so that the two are independent), each block of 64 histories into the next of its
// estimator's B batches in turn, and reports for a few regions the mean energy per history and
// cm^3, its relative 1 sigma from the batches, the time each estimator took and the figure of merit
// FOM = 1 / (sigma^2 T); then the agreement of the two in a sweep of 125 bands (25 groups of 8
// rings x 5 groups of slices).
//
//   kelvane-estimator-fom DIRECTORY [--batches B] [--seed K]
//
// DIRECTORY holds ICRUSoft.dat, AirMUtr.dat, Mus.dat and joken.dat; the phantom is the default
// 40 cm one on the result file's grid. The tallies keep no history-by-history sums (the batches
// give the sigmas), the same for both estimators.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "engine/parallel/chunk_plan.h"
#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/tally/dose_tally.h"
#include "engine/tally/track_length.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/text/number_format.h"

namespace {

using namespace kelvane;

struct Region {
  std::string name;
  TallyBand band;
};

struct Estimate {
  double mean = 0.0;
  double sigma = 0.0;  // of the mean
};

// The band's energy per history and cm^3 in each batch, and their mean and standard error.
Estimate BandEstimate(const std::vector<DoseTally>& batches, const TallyBand& band,
                      std::int64_t perBatch) {
  const DoseGrid& grid = batches.front().grid;
  double volume = 0.0;
  for (int ring = band.ringFirst; ring <= band.ringLast; ++ring) {
    volume += (band.sliceLast - band.sliceFirst + 1) * static_cast<double>(grid.RingVolume(ring));
  }
  double sum = 0.0;
  double sum2 = 0.0;
  for (const DoseTally& tally : batches) {
    double energy = 0.0;
    for (int slice = band.sliceFirst; slice <= band.sliceLast; ++slice) {
      for (int ring = band.ringFirst; ring <= band.ringLast; ++ring) {
        energy += tally.energyKeV[tally.Cell(1, slice, ring)] +
                  tally.energyKeV[tally.Cell(2, slice, ring)];
      }
    }
    const double value = energy / volume / static_cast<double>(perBatch);
    sum += value;
    sum2 += value * value;
  }
  const auto b = static_cast<double>(batches.size());
  const double mean = sum / b;
  const double variance = std::max(sum2 / b - mean * mean, 0.0) * b / (b - 1.0);
  return Estimate{mean, std::sqrt(variance / b)};
}

int Run(const std::filesystem::path& directory, int batchCount, std::uint64_t seed) {
  const UniformLookups lookups = TabulateUniformLookups();
  const PhysicsTables tables = LoadPhysicsTables(directory);
  RunConditions conditions = LoadRunConditions(directory / "joken.dat", "joken.dat");
  const BeamGeometry geometry = DeriveBeamGeometry(conditions, tables);
  const DoseGrid grid;
  const TrackLengthSetup setup =
      MakeTrackLengthSetup(tables, grid, geometry.phantomRadius, geometry.axialHalfLength);
  const std::vector<Chunk> chunks = PlanChunks(conditions, geometry);
  const std::vector<RandomStream> analogStarts = ChunkStreams(chunks.size(), seed).streams;
  const std::vector<RandomStream> trackStarts = ChunkStreams(chunks.size(), seed + 1).streams;

  const auto batches = static_cast<std::size_t>(batchCount);
  std::vector<DoseTally> analog(batches, DoseTally(grid));
  std::vector<DoseTally> track(batches, DoseTally(grid));
  double analogSeconds = 0.0;
  double trackSeconds = 0.0;
  std::int64_t histories = 0;
  double reference = 0.0;
  std::size_t batchA = 0;
  std::size_t batchT = 0;
  // Histories go to the batches in blocks of kBlock, so that a tally stays in the cache for a
  // while, as a run's one tally does.
  constexpr int kBlock = 64;
  int inBlockA = 0;
  int inBlockT = 0;
  using Clock = std::chrono::steady_clock;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    {
      HistoryStream stream(analogStarts[c], lookups);
      const auto start = Clock::now();
      for (std::int32_t h = 0; h < chunks[c].histories; ++h) {
        Photon photon =
            SampleSourcePhoton(chunks[c].bin, stream, geometry, conditions, tables, reference);
        TransportPhoton(photon, stream, geometry, tables, analog[batchA]);
        if (++inBlockA == kBlock) {
          inBlockA = 0;
          if (++batchA == batches) batchA = 0;
        }
      }
      analogSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    {
      HistoryStream stream(trackStarts[c], lookups);
      const auto start = Clock::now();
      for (std::int32_t h = 0; h < chunks[c].histories; ++h) {
        Photon photon =
            SampleSourcePhoton(chunks[c].bin, stream, geometry, conditions, tables, reference);
        TransportPhoton(photon, stream, geometry, tables, track[batchT], setup);
        if (++inBlockT == kBlock) {
          inBlockT = 0;
          if (++batchT == batches) batchT = 0;
        }
      }
      trackSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    histories += chunks[c].histories;
  }
  const std::int64_t perBatch = histories / batchCount;

  const double R = geometry.phantomRadius;
  const int lastRing = std::min(grid.Rings(), static_cast<int>(std::lround(R * 10.0)));
  const int depthRing = static_cast<int>(std::lround((R - 1.0) * 10.0));
  const std::vector<Region> regions = {
      {"central 1 cm", TallyBand{1, 5, 1, 1}},
      {"ring band 1 cm deep", TallyBand{depthRing - 4, depthRing + 3, 1, 1}},
      {"central slice", TallyBand{1, lastRing, 1, 1}},
      {"10 cm off the beam", TallyBand{1, 5, 21, 21}},
      {"whole phantom", TallyBand{1, lastRing, 1, grid.SliceCount()}},
  };
  std::cout << "histories per estimator: " << histories << " in " << batchCount
            << " batches; seconds: analog " << CFixed(analogSeconds, 3) << ", track-length "
            << CFixed(trackSeconds, 3) << "\n";
  // The table in columns of fixed width, every number as the C locale writes it.
  const auto column = [](const std::string& text, int width, bool left = false) {
    const std::string pad(text.size() < static_cast<std::size_t>(width)
                              ? static_cast<std::size_t>(width) - text.size()
                              : 0,
                          ' ');
    return left ? text + pad : pad + text;
  };
  std::cout << column("region", 22, true) << " " << column("analog", 12) << " "
            << column("sigma %", 9) << " " << column("track", 12) << " " << column("sigma %", 9)
            << " " << column("FOM analog", 10) << " " << column("FOM track", 10) << " "
            << column("ratio", 7) << " " << column("z", 6) << "\n";
  for (const Region& region : regions) {
    const Estimate a = BandEstimate(analog, region.band, perBatch);
    const Estimate t = BandEstimate(track, region.band, perBatch);
    const double ra = a.sigma / a.mean;
    const double rt = t.sigma / t.mean;
    const double fomA = 1.0 / (ra * ra * analogSeconds);
    const double fomT = 1.0 / (rt * rt * trackSeconds);
    std::cout << column(region.name, 22, true) << " " << column(CScientific(a.mean, 5), 12) << " "
              << column(CFixed(100.0 * ra, 3), 9) << " " << column(CScientific(t.mean, 5), 12)
              << " " << column(CFixed(100.0 * rt, 3), 9) << " " << column(CGeneral(fomA, 4), 10)
              << " " << column(CGeneral(fomT, 4), 10) << " " << column(CFixed(fomT / fomA, 2), 7)
              << " " << column(CFixed((t.mean - a.mean) / std::hypot(a.sigma, t.sigma), 2), 6)
              << "\n";
  }

  // The sweep: 25 groups of 8 rings x 5 groups of slices.
  const int sliceGroups[5][2] = {{1, 1}, {2, 2}, {3, 4}, {5, 10}, {11, 40}};
  int compared = 0;
  int beyond3 = 0;
  double chi2 = 0.0;
  double worst = 0.0;
  for (const auto& slices : sliceGroups) {
    for (int group = 0; group < 25; ++group) {
      const TallyBand band{8 * group + 1, 8 * group + 8, slices[0], slices[1]};
      const Estimate a = BandEstimate(analog, band, perBatch);
      const Estimate t = BandEstimate(track, band, perBatch);
      if (!(a.mean > 0.0) || !(t.mean > 0.0)) continue;
      const double z = (t.mean - a.mean) / std::hypot(a.sigma, t.sigma);
      ++compared;
      chi2 += z * z;
      if (std::fabs(z) > 3.0) ++beyond3;
      if (std::fabs(z) > std::fabs(worst)) worst = z;
    }
  }
  std::cout << "sweep: " << compared << " of 125 bands hold dose; " << beyond3
            << " beyond 3 sigma; mean z^2 " << CFixed(compared > 0 ? chi2 / compared : 0.0, 3)
            << "; largest z " << CFixed(worst, 2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelvane-estimator-fom: the figure of merit of the analog and the track-length "
      "dose estimators on the joken.dat of DIRECTORY, and their agreement in 125 bands.",
      "kelvane-estimator-fom"};
  std::string directory;
  int batches = 50;
  app.add_option("DIRECTORY", directory, "the directory of joken.dat and the physics data files")
      ->required();
  app.add_option("--batches", batches, "number of batches, 10 to 1000 (default 50)")
      ->check(CLI::Range(10, 1000));
  std::uint64_t seed = 0;
  app.add_option("--seed", seed,
                 "the analog estimator's chunks draw from seed K, the track-length one's from "
                 "K + 1 (default 0)")
      ->type_name("K")
      ->check(CLI::Range(std::uint64_t{0}, kelvane::kMaxSeed - 1));
  app.set_version_flag("--version", std::string("kelvane-estimator-fom ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(directory, batches, seed);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-estimator-fom: " << error.what() << '\n';
    return 1;
  }
}
