#include "engine/tally/dose_tally.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "tests/dose_test_support.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::CrLfLines;
using testing::DirectoryEntries;
using testing::ReadFile;
using testing::ScratchDirectory;

float Sum(const DoseTally& tally) {
  double sum = 0.0;
  for (float cell : tally.energyKeV) sum += cell;
  return static_cast<float>(sum);
}

// A tally as NormaliseTally leaves it, every dose 0.
DoseTally Normalised() {
  DoseTally tally;
  tally.dosePerAirKerma.assign(tally.energyKeV.size(), 0.0);
  tally.energyKeV.clear();
  return tally;
}

TEST(ScoreDeposit, IndexesSliceByAbsZAndRingByRadius) {
  struct {
    float x, y, z;
    int slice, ring;  // 0: dropped
  } const cases[] = {
      {0.0f, 0.0f, 0.0f, 1, 1},
      {0.0f, 0.0f, 19.99f, 40, 1},
      {0.0f, 0.0f, -19.99f, 40, 1},
      {0.0f, 0.0f, 20.0f, 0, 0},
      {0.0f, 0.0f, 3.2f, 7, 1},
      {0.0f, 0.0f, -3.2f, 7, 1},
      {19.95f, 0.0f, 0.0f, 1, 200},
      {0.0f, -19.95f, 0.0f, 1, 200},
      {20.0f, 0.0f, 0.0f, 0, 0},
      {12.0f, 16.0f, 0.0f, 0, 0},  // radius 20 exactly
      {3.0f, 4.0f, 0.25f, 1, 51},
      // 10 x 0.7f is 6.99999988 in double precision but rounds to 7 in single precision.
      {0.7f, 0.0f, 0.0f, 1, 7},
      {1.3f, 0.0f, 0.0f, 1, 13},
      {0.0f, 0.0f, std::numeric_limits<float>::infinity(), 0, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0, 0},
  };
  for (const auto& c : cases) {
    DoseTally tally;
    ScoreDeposit(tally, 2, c.x, c.y, c.z, 1.5f);
    if (c.slice == 0) {
      EXPECT_EQ(Sum(tally), 0.0f) << c.x << " " << c.y << " " << c.z;
    } else {
      EXPECT_EQ(tally.EnergyKeV(2, c.slice, c.ring), 1.5f) << c.x << " " << c.y << " " << c.z;
      EXPECT_EQ(Sum(tally), 1.5f);
    }
  }
}

// The result file's constant layout places every deposit in the cell the grid's own does, with
// and without the history sums: just below, at and just above every ring and slice edge (where a
// rounding would show), beyond the grid, on numbers that are none, and on random points.
TEST(ScoreDepositOn, TheResultFileLayoutFindsTheCellsOfTheGrid) {
  std::vector<std::array<float, 3>> points;
  for (int k = 0; k <= 420; ++k) {
    const float edge = 0.05f * static_cast<float>(k);
    for (const float at : {std::nextafter(edge, -1.0f), edge, std::nextafter(edge, 100.0f)}) {
      points.push_back({at, 0.0f, 0.0f});
      points.push_back({0.0f, -at, at});
      points.push_back({0.6f * at, 0.8f * at, -at});
    }
  }
  std::uint64_t state = 99;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<float>(state >> 40) / static_cast<float>(1u << 24) - 0.5f;
  };
  for (int i = 0; i < 20000; ++i)
    points.push_back({42.0f * next(), 42.0f * next(), 42.0f * next()});
  points.push_back({std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f});
  points.push_back({0.0f, 0.0f, std::numeric_limits<float>::infinity()});
  for (const bool historySums : {false, true}) {
    SCOPED_TRACE(historySums ? "with the history sums" : "without");
    DoseTally grids;
    DoseTally constant;
    if (historySums) {
      EnableHistorySums(grids, TallyBand{1, 40, 1, 3});
      EnableHistorySums(constant, TallyBand{1, 40, 1, 3});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& [x, y, z] = points[i];
      const auto component = static_cast<std::int32_t>(1 + i % 2);
      const float amount = 1.0f + static_cast<float>(i % 7);
      BeginHistory(grids, i % 5 == 0 ? 0.5 : 0.0);
      BeginHistory(constant, i % 5 == 0 ? 0.5 : 0.0);
      for (int twice = 0; twice < 1 + static_cast<int>(i % 3 == 0); ++twice) {
        ScoreDepositOn(grids, AnyGrid{grids.grid}, component, x, y, z, amount);
        ScoreDepositOn(constant, ResultFileGrid{}, component, x, y, z, amount);
      }
      EndHistory(grids);
      EndHistory(constant);
    }
    SettleTally(grids);
    SettleTally(constant);
    ASSERT_EQ(constant.energyKeV, grids.energyKeV);
    if (historySums) {
      for (std::size_t cell = 0; cell < grids.grid.Cells(); ++cell) {
        for (std::size_t which = 0; which < HistorySums::kSquares; ++which) {
          ASSERT_EQ(constant.history->cells[cell].squares[which],
                    grids.history->cells[cell].squares[which])
              << cell << " " << which;
        }
      }
      EXPECT_EQ(constant.history->band2, grids.history->band2);
    }
  }
}

TEST(ScoreDeposit, AddsIntoTheGivenComponentWithoutLosingSmallDeposits) {
  DoseTally tally;
  ScoreDeposit(tally, 1, 1.0f, 0.0f, 1.0f, 1.0e8f);
  ScoreDeposit(tally, 1, 1.0f, 0.0f, 1.0f, 1.0f);  // would be lost against 1e8 in single precision
  ScoreDeposit(tally, 2, 1.0f, 0.0f, 1.0f, 2.0f);
  EXPECT_EQ(tally.EnergyKeV(1, 3, 11), 100000001.0);
  EXPECT_EQ(tally.EnergyKeV(2, 3, 11), 2.0);
}

// 2^26 equal deposits into one cell sum exactly; a single-precision sum stops growing at 2^24
// of them, the fault that made long runs lose their later histories.
TEST(ScoreDeposit, TwoToTheTwentySixEqualDepositsSumExactly) {
  DoseTally tally;
  constexpr int kDeposits = 1 << 26;
  for (int i = 0; i < kDeposits; ++i)
    ScoreDeposit(tally, 2, 0.33f, 0.0f, 7.1f, 0.75f);  // slice 15, ring 4
  EXPECT_EQ(tally.EnergyKeV(2, 15, 4), 0.75 * kDeposits);
  // The normalisation then rounds the sum to single precision once.
  NormaliseTally(tally, 0.5);
  const float outer = 0.1f * 4.0f;
  const float inner = outer - 0.1f;
  const float volume = (outer * outer - inner * inner) * 3.141592f * 0.5f;
  EXPECT_EQ(tally.DosePerAirKerma(2, 15, 4),
            static_cast<float>(static_cast<float>(0.75 * kDeposits) / volume) / 1.0f);
}

TEST(RequireResult, RefusesRunsWithoutReferenceOrDeposit) {
  DoseTally empty;
  DoseTally scored;
  ScoreDeposit(scored, 1, 1.0f, 0.0f, 1.0f, 2.0f);
  // An accepted run comes first, so that the refusals below can be put down to the one input each
  // case changes.
  EXPECT_NO_THROW(RequireResult(scored, 1.0, 10));
  const struct {
    const char* name;
    // Points at the local tallies above, which outlive the table.
    const DoseTally* tally;
    double reference;
    const char* message;
  } cases[] = {
      {"no reference", &scored, 0.0,
       "joken.dat, AirMUtr.dat: the air-kerma reference is 0 after 10 histories"},
      {"a reference below single precision", &scored, 1e-50, "the air-kerma reference is 0"},
      {"no deposit", &empty, 1.0, "joken.dat: the 10 histories deposited no energy"},
  };
  for (const auto& c : cases) {
    try {
      RequireResult(*c.tally, c.reference, 10);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const RunError& e) {
      // The expected text need only occur somewhere in the message, which is why two of the cases
      // give just a part of it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(NormaliseTally, DividesByRingVolumeAndTwiceTheReference) {
  DoseTally tally;
  tally.energyKeV.assign(tally.energyKeV.size(), 1.0);
  NormaliseTally(tally, 0.25f);
  // Ring r: V = pi x 0.5 x 0.01 x (2r - 1), pi = 3.141592; then / (2 x 0.25).
  for (int ring : {1, 2, 100, 200}) {
    const double volume = 3.141592 * 0.5 * 0.01 * (2 * ring - 1);
    for (int component : {1, 2}) {
      for (int slice : {1, 40}) {
        // Single-precision cancellation in outer^2 - inner^2 costs a few parts in 1e6 at ring 200.
        EXPECT_NEAR(tally.DosePerAirKerma(component, slice, ring), 1.0 / volume / 0.5,
                    2e-5 / volume)
            << ring;
      }
    }
  }
  // Ring 1 with pi = 3.141592 in single precision; the nearest float to pi would give 127.323952.
  EXPECT_EQ(tally.DosePerAirKerma(1, 1, 1), 127.323975f);
}

TEST(NormaliseTally, RefusesAZeroReferenceAndLeavesTheTally) {
  DoseTally tally;
  tally.EnergyKeV(1, 1, 1) = 3.0f;
  try {
    NormaliseTally(tally, 0.0f);
    FAIL() << "a zero reference was accepted";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("air-kerma reference is 0"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(tally.EnergyKeV(1, 1, 1), 3.0f);
}

RunConditions HeaderConditions() {
  RunConditions conditions = test::BasicConditions(60.0f, 34.0f, 1.0f, 32.0f, 1.0e8f, 120);
  // Both names are padded with blanks to 30 characters. The header keeps the padding of the
  // spectrum name, while the result name loses it when it becomes a file name.
  conditions.spectrumFile = "spectrum120kV.csv             ";
  conditions.resultFile = "run60.dose                    ";
  return conditions;
}

TEST(FormatResultFile, LayoutOfHeaderAndBody) {
  DoseTally tally = Normalised();
  tally.DosePerAirKerma(1, 2, 3) = 1.234f;
  tally.DosePerAirKerma(2, 2, 3) = 0.05678f;
  tally.DosePerAirKerma(1, 40, 200) = -2.5e-7f;
  tally.DosePerAirKerma(2, 40, 200) = 1.0e-30f;
  const std::string text = FormatResultFile(tally, HeaderConditions());
  EXPECT_EQ(text.size(), 312070u);
  const std::vector<std::string> lines = CrLfLines(text);
  ASSERT_EQ(lines.size(), 8006u);
  EXPECT_EQ(lines[0], "spectrum120kV.csv             ");
  EXPECT_EQ(lines[1], " 60.0");
  EXPECT_EQ(lines[2], " 34.0");
  EXPECT_EQ(lines[3], "  1.0");
  EXPECT_EQ(lines[4], " 32.0");
  EXPECT_EQ(lines[5], "0.10E+09");
  for (std::size_t i = 6; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].size(), 37u) << "line " << i + 1;
  EXPECT_EQ(lines[6], "   1 0.0000E+00 0.0000E+00 0.0000E+00");
  EXPECT_EQ(lines[6 + 199], " 200 0.0000E+00 0.0000E+00 0.0000E+00");
  // Slice 2, ring 3 is line 6 + 200 + 3; the total is the single-precision sum.
  EXPECT_EQ(lines[6 + 200 + 3 - 1], "   3 0.1234E+01 0.5678E-01 0.1291E+01");
  EXPECT_EQ(lines[8005], " 200-0.2500E-06 0.1000E-29-0.2500E-06");
}

TEST(FormatResultFile, RefusesANonFiniteCell) {
  for (float bad :
       {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    DoseTally tally = Normalised();
    tally.DosePerAirKerma(2, 5, 17) = bad;
    try {
      FormatResultFile(tally, HeaderConditions());
      ADD_FAILURE() << bad << " was written";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find("slice 5, ring 17"), std::string::npos) << e.what();
    }
  }
  // Two finite halves whose sum overflows.
  DoseTally tally = Normalised();
  tally.DosePerAirKerma(1, 1, 1) = 3.0e38f;
  tally.DosePerAirKerma(2, 1, 1) = 3.0e38f;
  EXPECT_THROW(FormatResultFile(tally, HeaderConditions()), RunError);
}

// Only the result file's grid has a result file: a tally on any other, normalised, is refused
// with both grids named, and so is one not normalised.
TEST(FormatResultFile, RefusesAnotherGridOrATallyNotNormalised) {
  DoseTally other(DoseGrid(200, 0.1, 80, 0.5, DoseGrid::Slices::kBothHalves));
  other.energyKeV.assign(other.energyKeV.size(), 1.0);
  NormaliseTally(other, 1.0);
  try {
    FormatResultFile(other, HeaderConditions());
    ADD_FAILURE() << "written";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("not the run's 200 rings of 0.1 cm x 80 slices of 0.5 cm "
                                         "along z"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(FormatResultFile(DoseTally(), HeaderConditions()), RunError);
}

}  // namespace
}  // namespace kelvane
