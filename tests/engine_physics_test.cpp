// The engine's physics as a whole, on the shipped data files: the primary dose at the phantom
// centre against its analytic value, and runs of the built Halvrun1 (the result of a
// monoenergetic beam, determinism, and a golden-file regression).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/random/history_stream.h"
#include "engine/random/random_stream.h"
#include "engine/source/beam_source.h"
#include "engine/tally/dose_tally.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "formats/run_conditions/run_conditions.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::CopyPhysicsData;
using testing::Lines;
using testing::LinesWithoutCr;
using testing::ProgramRun;
using testing::ReadFile;
using testing::RunHalvrun1;
using testing::ScratchDirectory;
using testing::WriteFile;

namespace fs = std::filesystem;

#ifdef KELVANE_SANITIZED_BUILD
constexpr double kHistoryScale = 0.25;  // sanitizers slow the history loop several times over
#else
constexpr double kHistoryScale = 1.0;
#endif

// ---------------------------------------------------------------------------------------------
// Analytic primary dose.

// Mean fraction of the photon energy that an incoherent scattering gives to the electron:
// Klein-Nishina times S(x)/incoherentLimit, integrated over cos(theta) by Simpson's rule.
double MeanElectronFraction(const PhysicsTables& tables, double E) {
  const int n = 4000;
  const double k = E / 511.0;
  double weighted = 0.0;
  double total = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double mu = -1.0 + 2.0 * i / n;
    const double r = 1.0 / (1.0 + k * (1.0 - mu));  // E'/E
    const double kn = r * r * (r + 1.0 / r - (1.0 - mu * mu));
    const double x = std::sqrt((1.0 - mu) / 2.0) * E / 12.4;
    const double s = x < 10.0 ? InterpolateIncoherentFunction(tables, static_cast<float>(x)) /
                                    static_cast<double>(tables.incoherentLimit)
                              : 1.0;
    const double simpson = (i == 0 || i == n) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    weighted += simpson * kn * s * (1.0 - r);
    total += simpson * kn * s;
  }
  return weighted / total;
}

struct CentralRegion {
  int rings;   // rings 1..rings
  int slices;  // slices 1..slices
};

// Expected volume-weighted mean of the normalised primary cells over the central region, for a
// monoenergetic beam of energy E from a focus at distance F into a cylinder of radius R.
//
// Rays are uniform in fan and cone angle. Per history, the ray density in the centre plane is
// F^2 / ((F^2 + xc^2)(F^2 + zc^2)) / (fanHalfAngle coneHalfAngle); at a point (x, y, z) the
// primary fluence is that density times (F / (F + y))^2 (divergence) times L / F (obliquity)
// times exp(-mu t), t the path from the entry point. The primary collision density deposits
// E (muPe + muInc fbar) per unit fluence. The air-kerma reference counts the rays through
// 0 < xc <= 0.5, 0 <= zc <= 0.5 at airEnergyTransfer x E each, and the tally divides by the full
// ring volume (only x > 0 is simulated) and by twice the reference.
double PredictedCentralPrimary(const PhysicsTables& tables, float E, double F, double R,
                               CentralRegion region) {
  const TissueValues v = InterpolateTissue(tables, E);
  const double muPe = v.photoelectric;
  const double muInc = v.incoherent;
  const double mu = static_cast<double>(v.photoelectric) + v.incoherent + v.coherent;
  const double fbar = MeanElectronFraction(tables, E);
  const double muTr = tables.airEnergyTransfer[static_cast<std::size_t>(std::lround(E * 2.0f))];

  const double rMax = 0.1 * region.rings;
  const double zMax = 0.5 * region.slices;
  const int nr = 80, npsi = 120, nz = 8;
  const double pi = 3.14159265358979323846;
  double integral = 0.0;
  for (int ir = 0; ir < nr; ++ir) {
    const double r = (ir + 0.5) * rMax / nr;
    for (int ip = 0; ip < npsi; ++ip) {
      const double psi = -pi / 2.0 + (ip + 0.5) * pi / npsi;
      const double x = r * std::cos(psi);
      const double y = r * std::sin(psi);
      for (int iz = 0; iz < nz; ++iz) {
        const double z = (iz + 0.5) * zMax / nz;
        const double xc = x * F / (F + y);
        const double zc = z * F / (F + y);
        const double L = std::sqrt(F * F + xc * xc + zc * zc);
        // Nearer crossing of X = c (Y + F) with the circle of radius R, c = xc / F.
        const double c2 = (xc / F) * (xc / F);
        const double y0 =
            (-c2 * F - std::sqrt(c2 * c2 * F * F - (1.0 + c2) * (c2 * F * F - R * R))) / (1.0 + c2);
        const double t = (y - y0) * L / F;
        const double density = F * F / ((F * F + xc * xc) * (F * F + zc * zc));
        const double g = density * (F / (F + y)) * (F / (F + y)) * (L / F);
        integral += g * std::exp(-mu * t) * r;  // r: the polar area element
      }
    }
  }
  integral *= (rMax / nr) * (pi / npsi) * (zMax / nz);
  const double reference = std::atan(0.5 / F) * std::atan(0.5 / F);
  const double volume = 3.141592 * rMax * rMax * zMax;
  return (muPe + muInc * fbar) / muTr * integral / (volume * 2.0 * reference);
}

// Runs `histories` monoenergetic histories of `bin` in the engine's order and returns the
// volume-weighted mean of the normalised primary cells over the region.
double MeasuredCentralPrimary(HistoryStream& stream, const PhysicsTables& tables,
                              RunConditions conditions, int bin, CentralRegion region) {
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);
  DoseTally tally;
  double reference = 0.0;
  const std::int32_t count = BinPhotonCount(conditions, bin);
  for (std::int32_t h = 0; h < count; ++h) {
    Photon photon = SampleSourcePhoton(bin, stream, geometry, conditions, tables, reference);
    TransportPhoton(photon, stream, geometry, tables, tally);
  }
  NormaliseTally(tally, reference);
  double weighted = 0.0;
  double volume = 0.0;
  for (int ring = 1; ring <= region.rings; ++ring) {
    const double v = 2 * ring - 1;  // proportional to the ring volume
    for (int slice = 1; slice <= region.slices; ++slice) {
      weighted += tally.DosePerAirKerma(1, slice, ring) * v;
      volume += v;
    }
  }
  return weighted / volume;
}

RunConditions NarrowBeam(float F, float diameter, float histories, int bin) {
  RunConditions conditions;
  conditions.spectrumFile = "mono.csv                      ";
  conditions.resultFile = "mono.dose                     ";
  conditions.focusToCentre = F;
  // Wide enough that every ray through the central region (radius 2 cm, |z| < 1 cm) is in the
  // beam, narrow enough to put most histories there.
  conditions.beamWidthRotation = 6.0f;
  conditions.beamWidthAxial = 3.0f;
  conditions.phantomDiameter = diameter;
  conditions.historyCount = histories;
  conditions.bowtieLastIndex = 0;
  conditions.bowtieProfile[1] = {0.0f, 0.1f};  // flat: every weight is 1
  conditions.spectrum[static_cast<std::size_t>(bin)] = 1.0f;
  return conditions;
}

class CentralPrimaryDose : public ::testing::TestWithParam<int> {};

TEST_P(CentralPrimaryDose, MatchesTheAnalyticValueWithinItsNoise) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  const int bin = GetParam();
  const float E = static_cast<float>(bin) * 0.5f;
  const float F = 60.0f;
  const float diameter = 16.0f;
  const CentralRegion region{20, 2};
  const double predicted = PredictedCentralPrimary(tables, E, F, diameter / 2.0, region);

  // Independent batches from one stream give the noise of the estimate.
  const int batches = 12;
  const float perBatch = static_cast<float>(std::round(200000.0 * kHistoryScale));
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  std::vector<double> values;
  for (int b = 0; b < batches; ++b) {
    values.push_back(MeasuredCentralPrimary(stream, tables, NarrowBeam(F, diameter, perBatch, bin),
                                            bin, region));
  }
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= batches;
  double var = 0.0;
  for (double v : values) var += (v - mean) * (v - mean);
  const double sem = std::sqrt(var / (batches - 1) / batches);

  // The numeric integration and the approximations of the model (a continuous uniform instead of
  // the stream's 16383 steps, midpoint rule) are good to well below 0.5 %.
  const double tolerance = 4.0 * sem + 0.005 * predicted;
  EXPECT_NEAR(mean, predicted, tolerance)
      << "E = " << E << " keV, standard error " << sem << " (" << 100.0 * sem / predicted << " %)";
  EXPECT_LT(sem, 0.03 * predicted) << "too noisy to tell";
  // Shrunk to the innermost cell, the model gives the on-axis form
  // exp(-mu R) (muPe + muInc fbar) / airEnergyTransfer.
  const TissueValues v = InterpolateTissue(tables, E);
  const double mu = static_cast<double>(v.photoelectric) + v.incoherent + v.coherent;
  const double onAxis = std::exp(-mu * diameter / 2.0) *
                        (v.photoelectric + v.incoherent * MeanElectronFraction(tables, E)) /
                        tables.airEnergyTransfer[static_cast<std::size_t>(bin)];
  EXPECT_NEAR(PredictedCentralPrimary(tables, E, F, diameter / 2.0, {1, 1}), onAxis,
              0.003 * onAxis);
  std::printf("E = %g keV: measured %.5f, predicted %.5f (ratio %.4f), standard error %.2f %%\n",
              static_cast<double>(E), mean, predicted, mean / predicted, 100.0 * sem / predicted);
}

// 30 keV, where the photoelectric effect carries much of the primary dose, and 60 keV, where
// incoherent scattering does.
INSTANTIATE_TEST_SUITE_P(Energies, CentralPrimaryDose, ::testing::Values(60, 120),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param / 2) + "keV";
                         });

// ---------------------------------------------------------------------------------------------
// Runs of the built engine.

// joken.dat as the front end writes it.
std::string JokenText(const std::string& spectrumFile, const std::string& resultName, double F,
                      double widthRotation, double widthAxial, double diameter, double histories,
                      const std::vector<std::pair<double, double>>& bowtie,  // position cm, path mm
                      const std::vector<double>& spectrum) {                 // bins 1..300
  std::string text;
  char line[128];
  auto add = [&text](const std::string& s) { text += s + "\r\n"; };
  add(spectrumFile);
  add(resultName + ".dose");
  for (double value : {F, widthRotation, widthAxial, diameter}) {
    std::snprintf(line, sizeof line, "%05.1f", value);
    add(line);
  }
  std::snprintf(line, sizeof line, "%.3E", histories);
  add(line);
  std::snprintf(line, sizeof line, "%03d", static_cast<int>(bowtie.size()) - 1);
  add(line);
  for (auto [position, pathMm] : bowtie) {
    std::snprintf(line, sizeof line, "%05.1f  %07.4f", position, 0.1 * pathMm);
    add(line);
  }
  for (int k = 1; k <= 300; ++k) {
    std::snprintf(line, sizeof line, "%06.1f  %.3E", 0.5 * k,
                  spectrum[static_cast<std::size_t>(k - 1)]);
    add(line);
  }
  return text;
}

// Primary and scattered cells of a result file: value(component 1 or 2, slice, ring).
struct ResultCells {
  std::vector<double> values = std::vector<double>(2 * 40 * 200);
  double At(int component, int slice, int ring) const {
    return values[static_cast<std::size_t>(((component - 1) * 40 + slice - 1) * 200 + ring - 1)];
  }
  // Volume-weighted mean over rings first..last of one slice.
  double Mean(int component, int slice, int first, int last) const {
    double sum = 0.0, volume = 0.0;
    for (int ring = first; ring <= last; ++ring) {
      sum += At(component, slice, ring) * (2 * ring - 1);
      volume += 2 * ring - 1;
    }
    return sum / volume;
  }
};

ResultCells ParseResult(const std::string& text) {
  ResultCells cells;
  const std::vector<std::string> lines = Lines(text);
  for (int slice = 1; slice <= 40; ++slice) {
    for (int ring = 1; ring <= 200; ++ring) {
      const std::string& line =
          lines.at(static_cast<std::size_t>(6 + 200 * (slice - 1) + ring - 1));
      for (int component = 1; component <= 2; ++component) {
        cells
            .values[static_cast<std::size_t>(((component - 1) * 40 + slice - 1) * 200 + ring - 1)] =
            std::stod(line.substr(static_cast<std::size_t>(4 + 11 * (component - 1)), 11));
      }
    }
  }
  return cells;
}

std::vector<double> MonoSpectrum(int bin) {
  std::vector<double> spectrum(300, 0.0);
  spectrum[static_cast<std::size_t>(bin - 1)] = 1.0;
  return spectrum;
}

TEST(Halvrun1, SixtyKeVBeamGivesAFullResultWithFallingPrimaryAndComparableScatter) {
  const ScratchDirectory dir;
  CopyPhysicsData(dir.path());
  const double histories = std::round(400000.0 * kHistoryScale);
  WriteFile(dir / "joken.dat", JokenText("mono60.csv", "mono60", 60.0, 34.0, 1.0, 32.0, histories,
                                         {{0.0, 2.0}, {15.0, 2.0}}, MonoSpectrum(120)));
  const ProgramRun run = RunHalvrun1(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string text = ReadFile(dir / "mono60.dose");
  EXPECT_EQ(text.size(), 312070u);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 8006u);
  for (const std::string& line : lines) ASSERT_EQ(line.back(), '\r');
  EXPECT_EQ(lines[0], std::string("mono60.csv") + std::string(20, ' ') + "\r");
  EXPECT_EQ(lines[1], " 60.0\r");

  const ResultCells cells = ParseResult(text);
  // Slice 1 holds the beam (|z| < 0.5 cm). Primary: near the surface, half way, centre.
  const double surface = cells.Mean(1, 1, 146, 155);
  const double middle = cells.Mean(1, 1, 76, 85);
  const double centre = cells.Mean(1, 1, 1, 20);
  EXPECT_GT(surface, 2.0 * middle);
  EXPECT_GT(middle, 2.0 * centre);
  EXPECT_GT(centre, 0.0);
  // Scattered dose at the centre is of the same order as the primary there.
  const double scatteredCentre = cells.Mean(2, 1, 1, 20);
  EXPECT_GT(scatteredCentre, 0.3 * centre);
  EXPECT_LT(scatteredCentre, 5.0 * centre);
  // Outside the beam only scattered dose remains.
  EXPECT_EQ(cells.Mean(1, 10, 1, 200), 0.0);
  EXPECT_GT(cells.Mean(2, 10, 1, 150), 0.0);
}

// The golden cases: a short polyenergetic run with a bowtie profile, so that every sampler and
// every branch of the transport contributes, run as the single stream, in chunks, and in the
// chunks of another seed; the chunked runs twice on different numbers of threads. Regenerate
// with KELVANE_REGENERATE_GOLDEN=1.
struct GoldenCase {
  const char* name;
  std::vector<std::string> options;  // the options of both runs
  std::vector<std::string> threads;  // the --threads of the two runs (none: not given)
  const char* expected;              // the file in tests/golden/bowtie_polyenergetic
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class GoldenFile : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFile, SameInputsGiveIdenticalBytesMatchingTheGoldenFile) {
  const GoldenCase& c = GetParam();
  const fs::path golden =
      fs::path(KELVANE_SOURCE_DIR) / "tests" / "golden" / "bowtie_polyenergetic";
  const std::string joken = ReadFile(golden / "joken.dat");
  ASSERT_FALSE(joken.empty()) << "missing " << (golden / "joken.dat");
  std::string results[2];
  for (int run = 0; run < 2; ++run) {
    const ScratchDirectory dir;
    CopyPhysicsData(dir.path());
    WriteFile(dir / "joken.dat", joken);
    std::vector<std::string> arguments = c.options;
    if (!c.threads.empty()) {
      arguments.push_back("--threads");
      arguments.push_back(c.threads[static_cast<std::size_t>(run)]);
    }
    const ProgramRun engine =
        testing::RunProgram(testing::Halvrun1(), arguments, dir.path(), {"\n\n"});
    ASSERT_EQ(engine.exitStatus, 0) << engine.output;
    results[run] = ReadFile(dir / "golden.dose");
  }
  ASSERT_EQ(results[0].size(), 312070u);
  EXPECT_TRUE(results[0] == results[1]) << "two runs of the same inputs differ";

  const char* regenerate = std::getenv("KELVANE_REGENERATE_GOLDEN");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    WriteFile(golden / c.expected, results[0]);
    GTEST_SKIP() << "regenerated " << (golden / c.expected);
  }
  ASSERT_TRUE(fs::exists(golden / c.expected))
      << "missing " << (golden / c.expected) << "; set KELVANE_REGENERATE_GOLDEN=1 to create it";
  const std::string expected = ReadFile(golden / c.expected);
  if (results[0] == expected) return;
  const std::vector<std::string> got = LinesWithoutCr(results[0]);
  const std::vector<std::string> want = LinesWithoutCr(expected);
  std::ostringstream diff;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(got.size(), want.size()) && shown < 8; ++i) {
    const std::string g = i < got.size() ? got[i] : "<none>";
    const std::string w = i < want.size() ? want[i] : "<none>";
    if (g != w) {
      diff << "line " << i + 1 << ":\n  expected: " << w << "\n  actual:   " << g << "\n";
      ++shown;
    }
  }
  ADD_FAILURE() << "result differs from " << (golden / c.expected)
                << " (set KELVANE_REGENERATE_GOLDEN=1 to regenerate after an intended change)\n"
                << diff.str();
}

INSTANTIATE_TEST_SUITE_P(
    Halvrun1, GoldenFile,
    ::testing::Values(GoldenCase{"SingleStream", {"--single-stream"}, {}, "expected.dose"},
                      GoldenCase{"Chunks", {}, {"1", "3"}, "expected_chunks.dose"},
                      GoldenCase{
                          "ChunksOfSeed7", {"--seed", "7"}, {"2", "4"}, "expected_seed7.dose"}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane
