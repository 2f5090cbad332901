// The 100 mm pencil chambers: the path of a flight in a chamber volume, the track-length air
// kerma against the free-in-air kerma computed from the source (in a phantom of air) and against
// the dose of the same volume (in PMMA), a biased coefficient caught, the readings' record, its
// bytes across threads, and the report's chamber indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/tally/chamber_tally.h"
#include "engine/transport/scattering.h"
#include "formats/result/chamber_file.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/text/errors.h"
#include "report/report.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

// ---- The path of a flight in a volume ----

struct PathCase {
  const char* name;
  ChamberVolume volume;
  double x, y, z, dx, dy, dz, s;
  double expected;
};

TEST(ChamberPath, TableOfFlights) {
  const ChamberVolume centre{0.0, 0.35 * 0.35, 5.0};
  const ChamberVolume annulus{0.5 * 0.5, 1.0, 5.0};
  const double d = 1.0 / std::sqrt(2.0);
  const PathCase cases[] = {
      {"through the centre along x", centre, -2, 0, 0, 1, 0, 0, 4, 0.7},
      {"starts on the axis, leaves", centre, 0, 0, 0, 1, 0, 0, 5, 0.35},
      {"ends on the axis", centre, -2, 0, 0, 1, 0, 0, 2, 0.35},
      {"wholly inside", centre, -0.1, 0, 1, 1, 0, 0, 0.2, 0.2},
      {"stops short", centre, -2, 0, 0, 1, 0, 0, 1.5, 0.0},
      {"starts beyond, going away", centre, 1, 0, 0, 1, 0, 0, 10, 0.0},
      {"passes beside", centre, -2, 0.4, 0, 1, 0, 0, 4, 0.0},
      {"tangent", centre, -2, 0.35, 0, 1, 0, 0, 4, 0.0},
      {"a chord at 0.21 cm", centre, 0.21, -1, 0, 0, 1, 0, 2, 0.56},
      {"beyond the slab", centre, -2, 0, 5.5, 1, 0, 0, 4, 0.0},
      {"beyond the slab, both ends below", centre, -2, 0, -6, 1, 0, 1e-3, 4, 0.0},
      {"along the axis, cut by both faces", centre, 0.1, 0.1, -20, 0, 0, 1, 40, 10.0},
      {"along the axis, ends inside", centre, 0, 0, -20, 0, 0, 1, 22, 7.0},
      {"along the axis, outside", centre, 0.4, 0, -20, 0, 0, 1, 40, 0.0},
      {"through a face at 45 degrees", centre, 0, 0, 4, d, 0, d, 10, 0.35 * std::sqrt(2.0)},
      {"out through the face at 45 degrees", centre, 0, 0, 4.9, 0, d, d, 10, 0.1 * std::sqrt(2.0)},
      {"through both walls of the annulus", annulus, -2, 0, 0, 1, 0, 0, 4, 1.0},
      {"one wall, stopping in the hole", annulus, -2, 0, 0, 1, 0, 0, 2, 0.5},
      {"a chord that misses the hole", annulus, -2, 0.8, 0, 1, 0, 0, 4, 2.0 * std::sqrt(0.36)},
      {"a chord grazing the hole", annulus, -2, 0.5, 0, 1, 0, 0, 4, 2.0 * std::sqrt(0.75)},
      {"inside the hole", annulus, -0.2, 0.1, 0, 1, 0, 0, 0.4, 0.0},
      {"along the axis in the hole", annulus, 0, 0, -20, 0, 0, 1, 40, 0.0},
      {"along the axis in the wall", annulus, 0.6, 0.3, -20, 0, 0, 1, 40, 10.0},
      {"within the wall", annulus, 0.75, -0.1, 0, 0, 1, 0, 0.2, 0.2},
  };
  for (const PathCase& c : cases) {
    EXPECT_NEAR(PathInVolume(c.volume, c.x, c.y, c.z, c.dx, c.dy, c.dz, c.s), c.expected, 1e-7)
        << c.name;  // a tangent is off by the square root of a rounding error
  }
}

// ---- Runs ----

// joken.dat from the sample's layout: F, the two widths, the diameter, the history count and a
// spectrum of the given bins and weights; the bowtie flat.
std::string Joken(const std::string& name, double F, double rotation, double axial, double diameter,
                  double histories, const std::map<int, double>& spectrum) {
  return testing::SampleLayoutJoken(name, F, rotation, axial, diameter, histories, spectrum);
}

// Writes the phantom's physics data with kelvane-physics-data; false when it is not built.
bool WritePhysicsData(const std::filesystem::path& directory,
                      const std::vector<std::string>& material) {
#ifdef KELVANE_PHYSICS_DATA_TOOL
  std::vector<std::string> arguments = material;
  arguments.insert(arguments.end(), {"--output-dir", directory.string()});
  const testing::ProgramRun run =
      testing::RunProgram(KELVANE_PHYSICS_DATA_TOOL, arguments, directory);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  return run.exitStatus == 0;
#else
  (void)directory;
  (void)material;
  return false;
#endif
}

const std::vector<std::string> kDryAir = {
    "--composition", "C:0.000124,N:0.755268,O:0.231781,Ar:0.012827", "--density", "0.001205"};

// Runs the engine in-process in `directory` (as Halvrun1 does) and returns its console.
std::string RunEngine(const std::filesystem::path& directory, EngineOptions options) {
  std::istringstream input("\n\n");
  std::ostringstream output;
  options.steadySeconds = [] { return 0.0; };
  EngineRun(input, output, directory, LocalClockTime, options);
  return output.str();
}

#ifdef KELVANE_SANITIZED_BUILD
constexpr double kScale = 0.25;  // the sanitizers slow the histories several times over
#else
constexpr double kScale = 1.0;
#endif

// Whether `estimate` is `expected` within 3 of its 1 sigma, which must be above 0 and at most
// `mostPercent` for the check to see a few per cent.
::testing::AssertionResult WithinSigma(const ChamberEstimate& estimate, double expected,
                                       double mostPercent = 1.0) {
  constexpr double k = 3.0;
  const double sigma = estimate.value * estimate.sigmaPercent / 100.0;
  if (!(sigma > 0.0) || estimate.sigmaPercent > mostPercent) {
    return ::testing::AssertionFailure() << "a 1 sigma of " << estimate.sigmaPercent << " %";
  }
  const double off = (estimate.value - expected) / sigma;
  if (std::fabs(off) <= k) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::setprecision(6) << estimate.value << " is " << off
                                       << " sigma (" << sigma << ") from " << expected;
}

// In a phantom of air the centre chamber's kerma is the free-in-air kerma computed from the
// source: the beam crosses 8 cm of air (0.2 % of it interacts) and the chamber reads it.
class AirPhantom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WritePhysicsData(dir_.path(), kDryAir))
      GTEST_SKIP() << "kelvane-physics-data is not built";
    dir_.Write("joken.dat", Joken("air", 60.0, 6.0, 2.0, 16.0, 1.0e6 * kScale, {{120, 1.0}}));
  }
  ChamberRecord Record() const { return ReadChamberFile(dir_ / "air.chamber", "air.chamber"); }
  testing::ScratchDirectory dir_;
};

TEST_F(AirPhantom, CentreChamberReadsTheFreeInAirKermaFromTheSource) {
  const testing::ProgramRun run = testing::RunProgram(
      testing::Halvrun1(), {"--chamber", "--threads", "3"}, dir_.path(), {.input = "\n\n"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("  Pencil chambers (air.chamber), CTDI100 over CTDI100 free in air:\n"
                            "    centre "),
            std::string::npos)
      << run.output;
  const ChamberRecord record = Record();
  EXPECT_TRUE(WithinSigma(record.toFreeInAir[kChamberCentre][kChamberTotal], 1.0));
  // The free-in-air reading of a 2 cm beam over the 10 cm chamber, per the kerma at the centre.
  EXPECT_NEAR(record.freeInAir.value, 0.2, 0.002);
  EXPECT_EQ(record.histories, static_cast<std::int64_t>(1.0e6 * kScale));
}

TEST_F(AirPhantom, ChamberCoefficientsThreePercentHighAreCaught) {
  const PhysicsTables tables = LoadPhysicsTables(dir_.path());
  EngineOptions options;
  options.chamber = true;
  options.threads = 3;
  options.chamberCoefficients.assign(tables.airEnergyTransfer.begin(),
                                     tables.airEnergyTransfer.end());
  for (float& value : options.chamberCoefficients) value *= 1.03f;
  RunEngine(dir_.path(), options);
  const ChamberEstimate biased = Record().toFreeInAir[kChamberCentre][kChamberTotal];
  // Refused for its value, not for a sigma too large to see it.
  EXPECT_LE(biased.sigmaPercent, 1.0);
  EXPECT_FALSE(WithinSigma(biased, 1.0));
}

// The energy the engine deposits per cm of flight of a photon of E keV, per keV: a photoelectric
// absorption leaves E, an incoherent scattering E - E' (its mean over the engine's model,
// Klein-Nishina times the binding acceptance), a coherent one nothing. By energy bin 0..300.
std::vector<float> DepositCoefficients(const PhysicsTables& tables) {
  std::vector<float> coefficients(kEnergyBins + 1, 0.0f);
  constexpr int kSteps = 4000;  // Simpson's rule over the polar cosine
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const double E = bin * 0.5;
    double weights = 0.0;
    double transferred = 0.0;
    for (int i = 0; i <= kSteps; ++i) {
      const double c = -1.0 + 2.0 * i / kSteps;
      const double eta = 1.0 + E / kElectronRestEnergy * (1.0 - c);
      const double kleinNishina = (1.0 / (eta * eta)) * (1.0 / eta + eta - (1.0 - c * c));
      const float x = MomentumTransferFromCosine(static_cast<float>(c),
                                                 static_cast<float>(E) / kPlanckTimesLight);
      const double acceptance =
          x < kIncoherentFunctionLimit
              ? std::clamp(static_cast<double>(IncoherentAcceptance(tables, x)), 0.0, 1.0)
              : 1.0;
      const double simpson = (i == 0 || i == kSteps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
      weights += simpson * kleinNishina * acceptance;
      transferred += simpson * kleinNishina * acceptance * E * (1.0 - 1.0 / eta);
    }
    const TissueValues v = InterpolateTissue(tables, static_cast<float>(E));
    coefficients[static_cast<std::size_t>(bin)] =
        static_cast<float>(v.photoelectric + v.incoherent * (transferred / weights) / E);
  }
  return coefficients;
}

// The volume-weighted mean total dose over rings `first` to `last` of slices 1 to 10 (|z| < 5
// cm), the rings at the ends by their share of area within radii r0 to r1, and its relative
// 1 sigma from the side file (cells taken as independent).
ChamberEstimate DoseOfVolume(const std::filesystem::path& result, double r0, double r1) {
  const auto dose = ReadResultFile(result, result.string());
  const auto unc = ReadUncertaintyFile(UncertaintyPathFor(result), "unc");
  double sum = 0.0;
  double weight = 0.0;
  double variance = 0.0;
  for (int ring = 1; ring <= kTallyRings; ++ring) {
    const double inner = std::max((ring - 1) * 0.1, r0);
    const double outer = std::min(ring * 0.1, r1);
    if (!(outer > inner)) continue;
    const double area = outer * outer - inner * inner;
    for (int slice = 1; slice <= 10; ++slice) {
      const double d = dose->grid.At(0, slice, ring);
      const double sigma = unc->sigmaPercent.At(0, slice, ring) / 100.0 * d;
      sum += area * d;
      weight += area;
      variance += area * area * sigma * sigma;
    }
  }
  return ChamberEstimate{sum / weight, 100.0 * std::sqrt(variance) / sum};
}

// In PMMA the chamber's air kerma is the dose of the same volume times the local ratio of the
// air's and the PMMA's energy absorption: that ratio over the flights through the volume, from
// the same histories scored with the PMMA's coefficient of deposited energy instead of the air's.
TEST(PmmaPhantom, ChamberKermaIsTheDoseTimesTheAirToPmmaRatio) {
  testing::ScratchDirectory dir;
  if (!WritePhysicsData(dir.path(), {"--material", "pmma"})) {
    GTEST_SKIP() << "kelvane-physics-data is not built";
  }
  dir.Write("joken.dat", Joken("pmma", 60.0, 3.0, 2.0, 16.0, 2.0e6 * std::max(kScale, 0.5),
                               {{80, 1.0}, {120, 1.0}, {160, 1.0}}));
  EngineOptions options;
  options.chamber = true;
  options.exactReference = true;
  options.threads = 3;
  RunEngine(dir.path(), options);
  const ChamberRecord air = ReadChamberFile(dir / "pmma.chamber", "air");
  const std::string dose = testing::ReadFile(dir / "pmma.dose");
  const ChamberEstimate doses[] = {DoseOfVolume(dir / "pmma.dose", 0.0, 0.35),
                                   DoseOfVolume(dir / "pmma.dose", 6.65, 7.35)};

  options.chamberCoefficients = DepositCoefficients(LoadPhysicsTables(dir.path()));
  RunEngine(dir.path(), options);
  const ChamberRecord pmma = ReadChamberFile(dir / "pmma.chamber", "pmma");
  ASSERT_EQ(testing::ReadFile(dir / "pmma.dose"), dose) << "the chamber changed the histories";

  for (const std::size_t place : {kChamberCentre, kChamberPeriphery}) {
    const ChamberEstimate& kerma = air.reading[place][kChamberTotal];
    const double ratio = kerma.value / pmma.reading[place][kChamberTotal].value;
    const ChamberEstimate& doseOfVolume = doses[place];
    const double sigmaPercent = std::hypot(kerma.sigmaPercent, doseOfVolume.sigmaPercent);
    EXPECT_TRUE(
        WithinSigma(ChamberEstimate{kerma.value, sigmaPercent}, doseOfVolume.value * ratio, 2.5))
        << "place " << place << ": air over PMMA " << ratio << ", dose " << doseOfVolume.value
        << " +- " << doseOfVolume.sigmaPercent << " %";
  }
}

// ---- The record, its bytes and its readers ----

// A 32 cm phantom of the shipped tissue in a 60 keV beam, 10 cm wide along the axis.
class ChamberRecordRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopyPhysicsData(dir_.path());
    dir_.Write("joken.dat", Joken("run", 60.0, 34.0, 10.0, 32.0, 1.0e5, {{120, 1.0}}));
  }
  // The run's files after a run with `options` (and the chamber when asked).
  std::map<std::string, std::string> Run(EngineOptions options) {
    RunEngine(dir_.path(), options);
    std::map<std::string, std::string> files;
    for (const char* extension : {".dose", ".unc", ".sums", ".chamber"}) {
      const std::filesystem::path path = dir_ / (std::string("run") + extension);
      if (std::filesystem::exists(path)) files[extension] = testing::ReadFile(path);
      std::filesystem::remove(path);
    }
    return files;
  }
  static EngineOptions Options(bool chamber, int threads, bool singleStream = false) {
    EngineOptions options;
    options.chamber = chamber;
    options.threads = threads;
    options.singleStream = singleStream;
    return options;
  }
  testing::ScratchDirectory dir_;
};

TEST_F(ChamberRecordRun, SameBytesOnAnyThreadsAndTheDoseUnchanged) {
  const auto without = Run(Options(false, 2));
  const auto one = Run(Options(true, 1));
  const auto three = Run(Options(true, 3));
  EXPECT_EQ(without.count(".chamber"), 0u);
  ASSERT_EQ(one.count(".chamber"), 1u);
  EXPECT_EQ(one.at(".chamber"), three.at(".chamber"));
  EXPECT_EQ(one.at(".sums"), three.at(".sums"));
  // The chamber draws no random number: the dose and its sigma are the run's without it.
  EXPECT_EQ(one.at(".dose"), without.at(".dose"));
  EXPECT_EQ(one.at(".unc"), without.at(".unc"));
  const auto single = Run(Options(true, 1, true));
  EXPECT_EQ(single.at(".dose"), Run(Options(false, 1, true)).at(".dose"));
  EXPECT_NE(single.at(".chamber"), one.at(".chamber"));  // another stream, other histories
}

TEST_F(ChamberRecordRun, PhantomTooNarrowForThePeripheryIsRefusedBeforeTheRun) {
  dir_.Write("joken.dat", Joken("run", 60.0, 4.0, 1.0, 3.0, 1.0e4, {{120, 1.0}}));
  const testing::ProgramRun run =
      testing::RunProgram(testing::Halvrun1(), {"--chamber"}, dir_.path(), {.input = "\n\n"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.output.find("at least 3.4 cm diameter"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("found 3 cm (joken.dat line 6)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Push Enter key to start"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run.dose"));
}

TEST_F(ChamberRecordRun, RecordReadsBackAndRefusesAnEditedOrCutFile) {
  Run(Options(true, 3));  // removes its files; run once more to keep them
  RunEngine(dir_.path(), Options(true, 3));
  const std::string text = testing::ReadFile(dir_ / "run.chamber");
  const ChamberRecord record = ReadChamberFile(dir_ / "run.chamber", "run.chamber");
  EXPECT_EQ(FormatChamberFile(record), text);
  EXPECT_EQ(record.doseHash, Fnv1a64Hex(testing::ReadFile(dir_ / "run.dose")));
  EXPECT_EQ(record.beamWidthCm, 10.0);
  EXPECT_NEAR(record.peripheryRadiiCm[0], 14.65, 1e-12);
  EXPECT_GT(record.reading[kChamberCentre][kChamberScattered].value,
            record.reading[kChamberCentre][kChamberPrimary].value);
  const struct {
    const char* name;
    std::string text;
    int line;
  } bad[] = {
      {"edited", testing::WithCrLfLine(text, 11, "centre total = 0.5 0.1"), 26},
      {"cut short", text.substr(0, text.size() - 40), 25},
      {"not a record", "Kelvane run sums\r\n", 1},
  };
  for (const auto& c : bad) {
    dir_.Write("bad.chamber", c.text);
    try {
      ReadChamberFile(dir_ / "bad.chamber", "bad.chamber");
      ADD_FAILURE() << c.name << ": read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.line(), c.line) << c.name << ": " << error.what();
    }
  }
}

TEST_F(ChamberRecordRun, ReportGivesTheChamberIndicesOfItsOwnResultOnly) {
  RunEngine(dir_.path(), Options(true, 3));
  const auto json = [&] {
    return nlohmann::json::parse(report::FormatReportJson(report::BuildReport(
        report::ReadReportInput(dir_ / "run.dose", report::UncertaintyUse::kWhenItMatches),
        report::ReportSettings{})))["indices"];
  };
  const ChamberRecord record = ReadChamberFile(dir_ / "run.chamber", "run.chamber");
  const nlohmann::json indices = json();
  const nlohmann::json& chamber = indices["chamber"];
  // CTDI100 = (1/T) x the integral over 100 mm: the mean reading x 10 cm / 10 cm here.
  const ChamberEstimate& centre = record.reading[kChamberCentre][kChamberTotal];
  EXPECT_NEAR(chamber["ctdi100"]["centre"]["value"].get<double>(), centre.value,
              1e-6 * centre.value);
  EXPECT_NEAR(chamber["ctdi100"]["centre"]["sigma_percent"].get<double>(), centre.sigmaPercent,
              1e-5);
  const double c = chamber["ctdi100"]["centre"]["value"].get<double>();
  const double p = chamber["ctdi100"]["periphery"]["value"].get<double>();
  EXPECT_NEAR(chamber["ctdi100"]["weighted"]["value"].get<double>(), c / 3 + 2 * p / 3, 1e-5 * p);
  EXPECT_NEAR(chamber["ctdi100_to_free_in_air"]["periphery"]["value"].get<double>(),
              p / chamber["ctdi100_free_in_air"]["value"].get<double>(), 1e-5);
  // The chamber's air kerma and the dose-based CTDI100 of the same places are alike (the same
  // run, soft tissue against air, a 1 cm wider centre band).
  EXPECT_NEAR(c / indices["ctdi100"]["centre"]["value"].get<double>(), 1.0, 0.25);

  // A result run again with another seed and without the chamber: the record left beside it is
  // another result's. (Without the chamber alone it would be the same result: the chamber leaves
  // the histories as they are.)
  EngineOptions other = Options(false, 3);
  other.seed = 5;
  RunEngine(dir_.path(), other);
  const nlohmann::json again = json();
  EXPECT_TRUE(again["chamber"].is_null());
  EXPECT_NE(again["chamber_note"].get<std::string>().find("belongs to another result"),
            std::string::npos);
}

TEST_F(ChamberRecordRun, MergedRunsAddTheirChambersAndRefuseARunWithout) {
  const std::filesystem::path a = dir_ / "a", b = dir_ / "b", c = dir_ / "c";
  for (const auto& [path, seed, chamber] :
       {std::tuple{a, 1, true}, std::tuple{b, 2, true}, std::tuple{c, 3, false}}) {
    std::filesystem::create_directory(path);
    testing::CopyPhysicsData(path);
    std::filesystem::copy_file(dir_ / "joken.dat", path / "joken.dat");
    EngineOptions options = Options(chamber, 3);
    options.seed = static_cast<std::uint64_t>(seed);
    RunEngine(path, options);
  }
  MergeRunFiles({a / "run.dose", b / "run.dose"}, dir_ / "ab.dose");
  const ChamberRecord merged = ReadChamberFile(dir_ / "ab.chamber", "ab.chamber");
  const ChamberRecord one = ReadChamberFile(a / "run.chamber", "a");
  EXPECT_EQ(merged.histories, 2 * one.histories);
  EXPECT_NEAR(merged.reading[kChamberPeriphery][kChamberTotal].sigmaPercent,
              one.reading[kChamberPeriphery][kChamberTotal].sigmaPercent / std::sqrt(2.0),
              0.15 * one.reading[kChamberPeriphery][kChamberTotal].sigmaPercent);
  try {
    MergeRunFiles({a / "run.dose", c / "run.dose"}, dir_ / "ac.dose");
    ADD_FAILURE() << "merged a run with the chamber and one without";
  } catch (const RunError& error) {
    EXPECT_NE(std::string(error.what()).find("pencil chambers"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ac.dose"));
}

}  // namespace
}  // namespace kelvane
