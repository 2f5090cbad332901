// The track-length dose estimator: the walk of a flight through the ring-and-slice grid against
// a fine sampling of the flight, the mean incoherent loss against the engine's own sampler, and
// runs of Halvrun1's engine whose track-length dose agrees with the analog dose in bands of the
// phantom, and a biased coefficient caught.
#include "engine/tally/track_length.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/run/engine_run.h"
#include "engine/transport/scattering.h"
#include "formats/result/result_file.h"
#include "tests/support/files.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

// ---- The walk ----

struct Stretch {
  int slice;
  int ring;
  double length;
};

struct WalkCase {
  const char* name;
  DoseGrid grid;
  double phantomRadius, halfLength;
  double x, y, z, dx, dy, dz, s;
  double inside;                  // the flight's length in the scored region
  std::vector<Stretch> expected;  // cells whose whole length is known in closed form
};

using CellLengths = std::map<std::pair<int, int>, double>;

CellLengths Walked(const WalkCase& c) {
  CellLengths cells;
  WalkFlight(MakeFlightGrid(c.grid, c.phantomRadius, c.halfLength), c.x, c.y, c.z, c.dx, c.dy, c.dz,
             c.s, [&](int slice, int ring, double length) {
               EXPECT_GT(length, 0.0);
               cells[{slice, ring}] += length;
             });
  return cells;
}

// The same lengths from the cells DoseGrid::Locate finds at the midpoints of a fine division of
// the flight, within the phantom.
CellLengths Sampled(const WalkCase& c) {
  constexpr int kSteps = 200000;
  CellLengths cells;
  const double step = c.s / kSteps;
  for (int i = 0; i < kSteps; ++i) {
    const double t = (i + 0.5) * step;
    const double x = c.x + c.dx * t;
    const double y = c.y + c.dy * t;
    const double z = c.z + c.dz * t;
    if (x * x + y * y >= c.phantomRadius * c.phantomRadius || std::fabs(z) > c.halfLength) continue;
    int slice = 0;
    int ring = 0;
    if (c.grid.Locate(x, y, z, slice, ring)) cells[{slice, ring}] += step;
  }
  return cells;
}

const DoseGrid kFolded(10, 1.0, 4, 1.0, DoseGrid::Slices::kFoldedByAbsoluteZ);
const DoseGrid kBothHalves(10, 1.0, 4, 1.0, DoseGrid::Slices::kBothHalves);
const double kRoot7 = std::sqrt(7.0);
const double kRoot2 = std::sqrt(0.5);

TEST(TrackLengthWalk, TableOfFlights) {
  const std::vector<WalkCase> cases = {
      {"through the axis, folded",
       kFolded,
       20.0,
       20.0,
       -5.0,
       0.0,
       0.25,
       1.0,
       0.0,
       0.0,
       10.0,
       10.0,
       {{1, 1, 2.0}, {1, 2, 2.0}, {1, 3, 2.0}, {1, 4, 2.0}, {1, 5, 2.0}}},
      // At y = 3 the flight touches ring 4's inner edge and never enters ring 3.
      {"tangent to a ring edge",
       kFolded,
       20.0,
       20.0,
       -3.0,
       3.0,
       0.5,
       1.0,
       0.0,
       0.0,
       6.0,
       6.0,
       {{1, 4, 2.0 * kRoot7}, {1, 5, 6.0 - 2.0 * kRoot7}}},
      {"along the axis, folded: across the central plane",
       kFolded,
       20.0,
       20.0,
       0.5,
       0.0,
       -2.5,
       0.0,
       0.0,
       1.0,
       5.0,
       5.0,
       {{1, 1, 2.0}, {2, 1, 2.0}, {3, 1, 1.0}}},
      {"along the axis, both halves: cut at the grid's ends",
       kBothHalves,
       20.0,
       20.0,
       0.5,
       0.0,
       -2.5,
       0.0,
       0.0,
       1.0,
       5.0,
       4.0,
       {{1, 1, 1.0}, {2, 1, 1.0}, {3, 1, 1.0}, {4, 1, 1.0}}},
      {"oblique across the central plane, folded",
       kFolded,
       20.0,
       20.0,
       2.5,
       0.0,
       -1.5,
       0.0,
       kRoot2,
       kRoot2,
       3.0 * std::sqrt(2.0),
       3.0 * std::sqrt(2.0),
       {}},
      {"oblique across the central plane, both halves",
       kBothHalves,
       20.0,
       20.0,
       2.5,
       0.0,
       -1.5,
       0.0,
       kRoot2,
       kRoot2,
       3.0 * std::sqrt(2.0),
       3.0 * std::sqrt(2.0),
       {}},
      // From outside the phantom of radius 7.5 cm on a grid of 10 cm: only the chord counts.
      {"entering and leaving a phantom narrower than the grid",
       kFolded,
       7.5,
       20.0,
       -9.0,
       -4.5,
       0.2,
       1.0,
       0.0,
       0.0,
       18.0,
       12.0,
       {{1, 8, 2.0 * (6.0 - std::sqrt(7.0 * 7.0 - 4.5 * 4.5))}}},
      {"a short flight that ends inside a cell",
       kFolded,
       20.0,
       20.0,
       3.2,
       1.1,
       0.3,
       0.6,
       0.0,
       0.8,
       0.25,
       0.25,
       {}},
      {"a general flight through rings and slices, approaching the axis and leaving",
       kBothHalves,
       20.0,
       20.0,
       6.3,
       -5.1,
       1.7,
       -0.62,
       0.7,
       -std::sqrt(1.0 - 0.62 * 0.62 - 0.7 * 0.7),
       14.0,
       0.0,  // checked against the sampling alone
       {}},
      {"a flight that misses the region",
       kFolded,
       5.0,
       20.0,
       -9.0,
       6.0,
       0.0,
       1.0,
       0.0,
       0.0,
       18.0,
       0.0,
       {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CellLengths walked = Walked(c);
    const CellLengths sampled = Sampled(c);
    double total = 0.0;
    for (const auto& [cell, length] : walked) total += length;
    double sampledTotal = 0.0;
    for (const auto& [cell, length] : sampled) sampledTotal += length;
    if (c.inside > 0.0) {
      EXPECT_NEAR(total, c.inside, 1e-12);
    }
    EXPECT_NEAR(total, sampledTotal, 1e-4);
    for (const Stretch& e : c.expected) {
      const auto found = walked.find({e.slice, e.ring});
      ASSERT_NE(found, walked.end()) << "slice " << e.slice << ", ring " << e.ring;
      EXPECT_NEAR(found->second, e.length, 1e-12) << "slice " << e.slice << ", ring " << e.ring;
    }
    // Every cell the flight crosses, with its length to within the sampling's step.
    for (const auto& [cell, length] : sampled) {
      const auto found = walked.find(cell);
      const double got = found == walked.end() ? 0.0 : found->second;
      EXPECT_NEAR(got, length, 2e-4) << "slice " << cell.first << ", ring " << cell.second;
    }
    for (const auto& [cell, length] : walked) {
      EXPECT_TRUE(sampled.count(cell) > 0 || length < 2e-4)
          << "slice " << cell.first << ", ring " << cell.second << ": " << length;
    }
  }
}

// ---- The coefficient ----

// The mean fraction of the energy that SampleComptonScatter takes, over many of its samples,
// agrees with the integral the estimator uses.
TEST(TrackLengthCoefficient, MeanIncoherentLossIsTheSamplersOwn) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  constexpr int kSamples = 200000;
  for (const float E : {10.0f, 30.0f, 60.0f, 120.0f, 150.0f}) {
    double sum = 0.0;
    double sum2 = 0.0;
    for (int i = 0; i < kSamples; ++i) {
      const ComptonResult compton = SampleComptonScatter(E, stream, tables);
      const double loss = 1.0 - static_cast<double>(compton.energy) / E;
      sum += loss;
      sum2 += loss * loss;
    }
    const double mean = sum / kSamples;
    const double sigma = std::sqrt((sum2 / kSamples - mean * mean) / kSamples);
    const double computed = ComptonMeanLossFraction(tables, E);
    EXPECT_NEAR(computed, mean, 3.0 * sigma) << E << " keV";
    EXPECT_LT(sigma, 0.005 * mean) << E << " keV";
  }
}

// ---- Runs ----

// joken.dat from the sample's layout with F 60 cm, a 10 cm x 2 cm beam of 60 keV photons on a
// 16 cm phantom and `histories` histories.
std::string Joken(double histories) {
  return testing::SampleLayoutJoken("tl", 60.0, 10.0, 2.0, 16.0, histories, {{120, 1.0}});
}

#ifdef KELVANE_SANITIZED_BUILD
constexpr double kScale = 0.25;  // the sanitizers slow the histories several times over
#else
constexpr double kScale = 1.0;
#endif

struct BandDose {
  double value;
  double sigmaPercent;
};

// Runs the engine in `directory` with the band as its target region and returns the band's
// volume-weighted mean total dose from tl.dose and its 1 sigma from the console, normalised to
// the computed air-kerma reference (whose noise would be the same for both estimators).
BandDose RunBand(const std::filesystem::path& directory, EngineOptions options,
                 const TallyBand& band) {
  options.targetBand = band;
  options.exactReference = true;
  options.threads = 3;
  options.steadySeconds = [] { return 0.0; };
  std::istringstream input("\n\n");
  std::ostringstream output;
  EngineRun(input, output, directory, LocalClockTime, options);
  const std::string console = output.str();
  const std::string marker = "Uncertainty (1 sigma) of the total dose in ";
  const std::size_t at = console.find(marker);
  EXPECT_NE(at, std::string::npos) << console;
  const std::size_t colon = console.find(": ", at);
  double sigma = 0.0;
  const std::string sigmaText = console.substr(colon + 2);
  std::from_chars(sigmaText.data(), sigmaText.data() + sigmaText.size(), sigma);

  const auto result = ReadResultFile(directory / "tl.dose", "tl.dose");
  const DoseGrid& grid = result->grid.Grid();
  double dose = 0.0;
  double volume = 0.0;
  for (int slice = band.sliceFirst; slice <= band.sliceLast; ++slice) {
    for (int ring = band.ringFirst; ring <= band.ringLast; ++ring) {
      dose += result->grid.At(0, slice, ring) * grid.RingVolume(ring);
      volume += grid.RingVolume(ring);
    }
  }
  return BandDose{dose / volume, sigma};
}

// How many sigmas of their difference apart two independent estimates lie.
double SigmasApart(const BandDose& a, const BandDose& b) {
  const double sigma =
      std::hypot(a.value * a.sigmaPercent / 100.0, b.value * b.sigmaPercent / 100.0);
  return (b.value - a.value) / sigma;
}

class EstimatorRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"}) {
      dir_.Write(file, testing::ReadFile(testing::DataFile(file)));
    }
    dir_.Write("joken.dat", Joken(1.0e5 * kScale));
  }
  static EngineOptions TrackLength(double factor = 1.0) {
    EngineOptions options;
    options.estimator = DoseEstimator::kTrackLength;
    options.trackLengthFactor = factor;
    options.seed = 1;  // independent of the analog run's histories
    return options;
  }
  testing::ScratchDirectory dir_;
};

// The centre, a ring band 1 cm under the surface, the central slice, and the phantom's axis
// beyond the beam.
const TallyBand kCentre{1, 5, 1, 1};
const TallyBand kDepth1{66, 74, 1, 1};
const TallyBand kSlice{1, 80, 1, 1};
const TallyBand kBeyond{1, 20, 5, 8};
const TallyBand kWhole{1, 80, 1, 40};

TEST_F(EstimatorRuns, TrackLengthDoseAgreesWithTheAnalogInBandsAndIsLessNoisyAtTheCentre) {
  for (const TallyBand& band : {kCentre, kDepth1, kSlice, kBeyond, kWhole}) {
    SCOPED_TRACE("rings " + std::to_string(band.ringFirst) + "-" + std::to_string(band.ringLast) +
                 ", slices " + std::to_string(band.sliceFirst) + "-" +
                 std::to_string(band.sliceLast));
    const BandDose analog = RunBand(dir_.path(), EngineOptions{}, band);
    const BandDose track = RunBand(dir_.path(), TrackLength(), band);
    EXPECT_LE(std::fabs(SigmasApart(analog, track)), 3.0)
        << analog.value << " (" << analog.sigmaPercent << " %), " << track.value << " ("
        << track.sigmaPercent << " %)";
    EXPECT_LT(track.sigmaPercent, analog.sigmaPercent);
    if (band.ringLast == kCentre.ringLast && band.sliceLast == 1) {
      EXPECT_LT(track.sigmaPercent, 0.5 * analog.sigmaPercent);
    }
  }
}

TEST_F(EstimatorRuns, SameBytesOnAnyThreads) {
  std::string dose;
  std::string uncertainty;
  for (const int threads : {1, 3}) {
    EngineOptions options = TrackLength();
    options.threads = threads;
    options.steadySeconds = [] { return 0.0; };
    std::istringstream input("\n\n");
    std::ostringstream output;
    EngineRun(input, output, dir_.path(), LocalClockTime, options);
    if (threads == 1) {
      dose = testing::ReadFile(dir_ / "tl.dose");
      uncertainty = testing::ReadFile(dir_ / "tl.unc");
      std::filesystem::remove(dir_ / "tl.dose");
    } else {
      EXPECT_EQ(testing::ReadFile(dir_ / "tl.dose"), dose);
      EXPECT_EQ(testing::ReadFile(dir_ / "tl.unc"), uncertainty);
    }
  }
}

TEST_F(EstimatorRuns, CoefficientTwoPercentHighIsCaught) {
  // The whole count under the sanitizers as well: fewer histories could not see 2 %.
  dir_.Write("joken.dat", Joken(1.0e5));
  const BandDose analog = RunBand(dir_.path(), EngineOptions{}, kWhole);
  const BandDose biased = RunBand(dir_.path(), TrackLength(1.02), kWhole);
  // Refused for its value, not for a sigma too large to see it.
  EXPECT_LE(std::hypot(analog.sigmaPercent, biased.sigmaPercent), 0.5);
  EXPECT_GT(SigmasApart(analog, biased), 3.0)
      << analog.value << " (" << analog.sigmaPercent << " %), " << biased.value << " ("
      << biased.sigmaPercent << " %)";
}

}  // namespace
}  // namespace kelvane
