// The report's indices: on grids whose band means and integrals are known in closed form, their
// uncertainty on grids of known sigma, and on a real engine result against a computation of its
// own from the file's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "report/dose_indices.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::report {
namespace {

DoseData Data(double beamWidthAxial, double diameter, const std::function<double(int, int)>& dose) {
  DoseData data;
  data.header.beamWidthAxial = beamWidthAxial;
  data.header.phantomDiameter = diameter;
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      const double v = dose(s, r);
      data.dose.At(0, s, r) = v;
      data.dose.At(1, s, r) = 0.25 * v;
      data.dose.At(2, s, r) = 0.75 * v;
    }
  }
  return data;
}

// Every cell's relative sigma `cellPercent`, the reference's `referencePercent`.
void SetSigma(DoseData& data, const std::function<double(int, int)>& cellPercent,
              double referencePercent) {
  data.sigmaPercent.emplace();
  for (int c = 0; c < 3; ++c) {
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) data.sigmaPercent->At(c, s, r) = cellPercent(s, r);
    }
  }
  data.referenceSigmaPercent = referencePercent;
}

// The rings of a phantom of radius 15 cm hold 1.0; beyond it nothing.
double UniformIn15(int, int ring) {
  return ring <= 150 ? 1.0 : 0.0;
}

// Ring r holds the ring's area mean of r^2 (cm^2): (r_in^2 + r_out^2) / 2, so that the mean over
// a band [a, b] made of whole rings is (a^2 + b^2) / 2.
double SquareOfRadius(int, int ring) {
  const double inner = 0.1 * (ring - 1), outer = 0.1 * ring;
  return ring <= 150 ? (inner * inner + outer * outer) / 2 : 0.0;
}

struct ClosedForm {
  const char* name;
  double beamWidth;  // T, cm
  std::function<double(int, int)> dose;
  double ctdi100[kRegions];
  double ctdiPhantom[kRegions];
  double centralSlice[kRegions];
};

TEST(ReportIndices, MatchTheClosedFormsOfSyntheticGrids) {
  const double centre = 0.125, periphery = (13.5 * 13.5 + 14.5 * 14.5) / 2, mean = 15.0 * 15 / 2;
  const double weighted = centre / 3 + 2 * periphery / 3;
  const ClosedForm cases[] = {
      // Uniform dose 1: the integral over L is L, so CTDI(L) = L / T.
      {"uniform", 10, UniformIn15, {1, 1, 1, 1}, {4, 4, 4, 4}, {1, 1, 1, 1}},
      // Dose 1 in slice 1 only (|z| < 5 mm), T = 1 cm: the integral is 1 cm everywhere.
      {"central slab",
       1,
       [](int s, int r) { return s == 1 ? UniformIn15(s, r) : 0.0; },
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {1, 1, 1, 1}},
      // f = slice number s: the integral over |z| <= L/2 is 2 x 0.5 x (1 + ... + n), n = L / 10 mm.
      {"ramp",
       5,
       [](int s, int r) { return s * UniformIn15(s, r); },
       {55.0 / 5, 55.0 / 5, 55.0 / 5, 55.0 / 5},
       {820.0 / 5, 820.0 / 5, 820.0 / 5, 820.0 / 5},
       {1, 1, 1, 1}},
      // Radial r^2, the same in every slice: band means (a^2 + b^2) / 2.
      {"r squared",
       10,
       SquareOfRadius,
       {centre, periphery, weighted, mean},
       {4 * centre, 4 * periphery, 4 * weighted, 4 * mean},
       {centre, periphery, weighted, mean}},
  };
  for (const ClosedForm& c : cases) {
    const DoseAnalysis analysis = AnalyseDose(Data(c.beamWidth, 30, c.dose), ReportSettings{});
    for (int region = 0; region < kRegions; ++region) {
      const double tolerance = 1e-9 * std::max(1.0, std::fabs(c.ctdiPhantom[region]));
      EXPECT_NEAR(analysis.indices.ctdi100[region].value, c.ctdi100[region], tolerance)
          << c.name << " region " << region;
      EXPECT_NEAR(analysis.indices.ctdiPhantom[region].value, c.ctdiPhantom[region], tolerance)
          << c.name << " region " << region;
      EXPECT_NEAR(analysis.indices.centralSlice[region].value, c.centralSlice[region], tolerance)
          << c.name << " region " << region;
      EXPECT_FALSE(analysis.indices.ctdi100[region].sigma) << c.name;
    }
  }
}

TEST(ReportIndices, TheApproachToEquilibriumOfAUniformDoseIsLOver400AndCountsPartSlices) {
  ReportSettings settings;
  settings.lengthsMm = {2.5, 5, 50, 123, 400};
  const DoseData data = Data(10, 30, UniformIn15);
  const DoseAnalysis analysis = AnalyseDose(data, settings);
  for (const LengthIndices& row : analysis.indices.lengths) {
    for (int region = 0; region < kRegions; ++region) {
      EXPECT_NEAR(row.equilibrium[region].value, row.lengthMm / 400, 1e-12) << row.lengthMm;
      EXPECT_NEAR(row.ctdi[region].value, row.lengthMm / 100, 1e-12) << row.lengthMm;
    }
  }
  // Only the central slab: L = 5 mm reaches half of slice 1, the integral is 2 x 0.25 cm x f.
  const DoseData slab = Data(1, 30, [](int s, int r) { return s == 1 ? UniformIn15(s, r) : 0; });
  EXPECT_NEAR(EquilibriumRatio(slab, AnalyseDose(slab, {}), kCentre, 5).value, 0.5, 1e-12);
  EXPECT_NEAR(EquilibriumRatio(slab, AnalyseDose(slab, {}), kPeriphery, 12).value, 1.0, 1e-12);
}

TEST(ReportIndices, BandsWeighRingsByTheirAreaWithinTheBandAndThePhantom) {
  // Ring 1 alone holds dose: a band from 0.05 to 0.15 cm takes (0.1^2 - 0.05^2) of its area out
  // of (0.15^2 - 0.05^2).
  const RingWeightTable weights = RingWeights({0.05, 0.15}, 15);
  EXPECT_NEAR(weights[1], (0.01 - 0.0025) / (0.0225 - 0.0025), 1e-12);
  EXPECT_NEAR(weights[2], (0.0225 - 0.01) / (0.0225 - 0.0025), 1e-12);
  EXPECT_EQ(weights[3], 0.0);
  // A surface that crosses ring 151 (R = 15.05 cm): a uniform dose of 1 fills only the inner part
  // of that ring, and the engine divides its energy by the whole ring's volume.
  const double inside = (15.05 * 15.05 - 15.0 * 15.0) / (15.1 * 15.1 - 15.0 * 15.0);
  const DoseData data = Data(10, 30.1, [inside](int, int r) {
    return r <= 150 ? 1.0 : r == 151 ? inside : 0.0;
  });
  const DoseAnalysis analysis = AnalyseDose(data, {});
  EXPECT_NEAR(analysis.indices.centralSlice[kMean].value, 1.0, 1e-12);
  EXPECT_NEAR(analysis.bands[kPeriphery].from, 13.55, 1e-12);
  // A band beyond the phantom, a length beyond it, no beam width: refused with what is wrong.
  ReportSettings outside;
  outside.centre = {16, 17};
  EXPECT_THROW(AnalyseDose(Data(10, 30, UniformIn15), outside), std::invalid_argument);
  ReportSettings tooLong;
  tooLong.lengthsMm = {450};
  EXPECT_THROW(AnalyseDose(Data(10, 30, UniformIn15), tooLong), std::invalid_argument);
  EXPECT_THROW(AnalyseDose(Data(0, 30, UniformIn15), {}), std::invalid_argument);
}

// A centre band of ring 1 alone, dose 1 in every slice, every cell 2 %, the reference 1 %.
TEST(ReportIndices, SigmaTakesTheReferenceAsCommonAndTheRestAsIndependent) {
  ReportSettings settings;
  settings.centre = {0, 0.1};
  settings.lengthsMm = {100, 400};
  DoseData data = Data(10, 30, UniformIn15);
  SetSigma(
      data, [](int, int) { return 2.0; }, 1.0);
  const DoseAnalysis analysis = AnalyseDose(data, settings);
  // One cell: its own sigma.
  EXPECT_NEAR(*analysis.indices.centralSlice[kCentre].SigmaPercent(), 2.0, 1e-9);
  // Ten slices of equal weight: (4 - 1) / 10 + 1 = 1.3 (%^2).
  const double expected = std::sqrt(1.3);
  EXPECT_NEAR(*analysis.indices.ctdi100[kCentre].SigmaPercent(), expected, 1e-9);
  // The fault of counting the reference as independent too would give 2 / sqrt(10).
  EXPECT_GT(std::fabs(2 / std::sqrt(10.0) - expected), 0.1);
  // h(100 mm) = 10 cells of 40: the reference divides out, and the ten shared cells move both
  // integrals: 3 x (1/10 - 1/40) (%^2).
  const Estimate h = analysis.indices.lengths[0].equilibrium[kCentre];
  EXPECT_NEAR(*h.SigmaPercent(), std::sqrt(3 * (0.1 - 0.025)), 1e-9);
  EXPECT_NEAR(*analysis.indices.lengths[1].equilibrium[kCentre].sigma, 0.0, 1e-12);
  // The independent parts treated as if the cells were unshared would give sqrt(3/10 + 3/40).
  EXPECT_GT(std::fabs(std::sqrt(0.3 + 0.075) - *h.SigmaPercent()), 0.1);
}

TEST(ReportIndices, SigmaWeighsEachCellByItsShareOfTheIndex) {
  // Band 0 to 0.2 cm: rings 1 and 2 weigh 1 : 3 by area; ring 1 at 3 %, ring 2 at 1 %, no
  // reference share: (1 x 3)^2 + (3 x 1)^2 over 4^2.
  ReportSettings settings;
  settings.centre = {0, 0.2};
  DoseData data = Data(10, 30, UniformIn15);
  SetSigma(
      data, [](int, int r) { return r == 1 ? 3.0 : 1.0; }, 0.0);
  const double sigma = *AnalyseDose(data, settings).indices.centralSlice[kCentre].SigmaPercent();
  EXPECT_NEAR(sigma, std::sqrt(18.0) / 4, 1e-9);
  // A biased weight (rings counted alike) would give sqrt(10) / 2.
  EXPECT_GT(std::fabs(std::sqrt(10.0) / 2 - sigma), 0.3);
}

// The engine's rows read from the text of the file, by columns, without the result reader.
struct RowsFromText {
  double total[kTallySlices + 1][kTallyRings + 1] = {};
  explicit RowsFromText(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(in, line);
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) {
        std::getline(in, line);
        total[s][r] = std::strtod(line.substr(26, 11).c_str(), nullptr);
      }
    }
  }
};

// A dose on other grids than the result file's gives the same indices when it is the same dose:
// each cell of the result file's grid split into 2 x 2 cells of half its widths, or unfolded into
// both halves of the phantom, each half holding the dose of |z|. A weight taken from the result
// file's widths, or a slice along both halves counted twice, moves them.
TEST(ReportIndices, AreTheSameOnEveryGridOfTheSameDose) {
  // A dose that falls off along the axis and away from it, in a 32 cm phantom.
  const auto dose = [](double absZ, double radius) {
    return radius < 16.0 ? std::exp(-0.15 * absZ) * (1.0 + 0.01 * radius * radius) : 0.0;
  };
  const auto onGrid = [&](const DoseGrid& grid, double cellZ, double cellRadius) {
    DoseData data;
    data.header.beamWidthAxial = 2.0;
    data.header.phantomDiameter = 32.0;
    data.dose = DoseMap(grid);
    for (int s = 1; s <= grid.SliceCount(); ++s) {
      // The dose of the result file's cell that holds this one's centre.
      const double z = std::fabs(0.5 * (grid.SliceEdge(s - 1) + grid.SliceEdge(s)));
      const double absZ = cellZ * (std::floor(z / cellZ) + 0.5);
      for (int r = 1; r <= grid.Rings(); ++r) {
        const double centre = 0.5 * (grid.RingEdge(r - 1) + grid.RingEdge(r));
        const double v = dose(absZ, cellRadius * (std::floor(centre / cellRadius) + 0.5));
        data.dose.At(0, s, r) = v;
        data.dose.At(1, s, r) = 0.25 * v;
        data.dose.At(2, s, r) = 0.75 * v;
      }
    }
    return data;
  };
  ReportSettings settings;
  const DoseAnalysis expected = AnalyseDose(onGrid(DoseGrid(), 0.5, 0.1), settings);
  const struct {
    const char* name;
    DoseGrid grid;
  } cases[] = {
      {"half the widths", DoseGrid(400, 0.05, 80, 0.25, DoseGrid::Slices::kFoldedByAbsoluteZ)},
      {"both halves", DoseGrid(200, 0.1, 80, 0.5, DoseGrid::Slices::kBothHalves)},
      {"both halves, half the widths",
       DoseGrid(400, 0.05, 160, 0.25, DoseGrid::Slices::kBothHalves)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DoseAnalysis analysis = AnalyseDose(onGrid(c.grid, 0.5, 0.1), settings);
    for (int region = 0; region < kRegions; ++region) {
      const auto near = [](const Estimate& a, const Estimate& b) {
        EXPECT_NEAR(a.value, b.value, 1e-9 * std::fabs(b.value));
      };
      near(analysis.indices.ctdi100[region], expected.indices.ctdi100[region]);
      near(analysis.indices.ctdiPhantom[region], expected.indices.ctdiPhantom[region]);
      for (std::size_t l = 0; l < expected.indices.lengths.size(); ++l) {
        near(analysis.indices.lengths[l].ctdi[region], expected.indices.lengths[l].ctdi[region]);
        near(analysis.indices.lengths[l].equilibrium[region],
             expected.indices.lengths[l].equilibrium[region]);
      }
    }
    // The central slice's dose: the two slices about z = 0, or the first 0.25 cm by |z| (of the
    // same dose as the first 0.5 cm).
    for (int region = 0; region < kRegions; ++region) {
      EXPECT_NEAR(analysis.indices.centralSlice[region].value,
                  expected.indices.centralSlice[region].value,
                  1e-9 * expected.indices.centralSlice[region].value);
    }
    EXPECT_EQ(analysis.radialCentralSlice[0].size(),
              static_cast<std::size_t>(c.grid.Rings() * 16.0 / 20.0));
  }
}

TEST(ReportIndices, OfARealRunAgreeWithAComputationFromTheFileText) {
  testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());
  WriteRunConditions("s120_body.csv", "small", SetupValues{60, 40, 10, 30, 3e5},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir / "joken.dat");
  const testing::ProgramRun run = testing::RunHalvrun1(dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string text = testing::ReadFile(dir / "small.dose");
  const RowsFromText rows(text);

  // The centre, r < 5 mm: rings 1..5 with areas 2r - 1 (of 25); the periphery 135..145 mm: rings
  // 136..145 with areas r^2 - (r - 1)^2 (of 145^2 - 135^2). T = 10 cm; |z| <= 50 mm is slices
  // 1..10 of 0.5 cm on both sides.
  const auto bandMean = [&rows](int slice, int first, int last, bool byArea) {
    double sum = 0, area = 0;
    for (int r = first; r <= last; ++r) {
      const double a = byArea ? r * r - (r - 1.0) * (r - 1.0) : 1.0;
      sum += a * rows.total[slice][r];
      area += a;
    }
    return sum / area;
  };
  const auto ctdi = [&](int slices, int first, int last, bool byArea) {
    double integral = 0;
    for (int s = 1; s <= slices; ++s) integral += 2 * 0.5 * bandMean(s, first, last, byArea);
    return integral / 10;
  };
  const double centre = ctdi(10, 1, 5, true), periphery = ctdi(10, 136, 145, true);
  const double centre400 = ctdi(40, 1, 5, true);

  const DoseData data{ReadResultFile(dir / "small.dose", "small.dose")->header,
                      ReadResultFile(dir / "small.dose", "small.dose")->grid, std::nullopt, 0};
  ReportSettings settings;
  settings.lengthsMm = {100};
  const DoseAnalysis analysis = AnalyseDose(data, settings);
  const DoseIndices& indices = analysis.indices;
  EXPECT_NEAR(indices.ctdi100[kCentre].value, centre, 1e-9 * centre);
  EXPECT_NEAR(indices.ctdi100[kPeriphery].value, periphery, 1e-9 * periphery);
  EXPECT_NEAR(indices.ctdi100[kWeighted].value, centre / 3 + 2 * periphery / 3, 1e-9);
  EXPECT_NEAR(indices.ctdiPhantom[kCentre].value, centre400, 1e-9 * centre400);
  EXPECT_NEAR(indices.lengths[0].equilibrium[kCentre].value, centre / centre400, 1e-9);
  EXPECT_NEAR(indices.centralSlice[kPeriphery].value, bandMean(1, 136, 145, true), 1e-9);
  // A dose that is there, and a biased weight (rings counted alike) that this check would catch.
  EXPECT_GT(centre, 0.05);
  EXPECT_GT(std::fabs(ctdi(10, 1, 5, false) - centre), 1e-4 * centre);
  EXPECT_GT(std::fabs(ctdi(10, 136, 145, false) - periphery), 1e-6 * periphery);
}

}  // namespace
}  // namespace kelvane::report
