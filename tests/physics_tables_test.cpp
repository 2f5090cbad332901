// Loading of ICRUSoft.dat, AirMUtr.dat and Mus.dat, the data conditions the loader enforces, and
// the three lookups, on small hand-made data files.
#include "engine/physics/physics_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

std::string Sci(double value, int width, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%*.*E", width, decimals, value);
  return text;
}

using Lines = std::vector<std::string>;

// A small valid set of the three files: three tissue rows at 5, 50 and 200 keV, scattering rows
// at x = 0, 0.25, ..., 11 with the cumulative (x / 0.25)^2 / 100 and S(x) = row / 45, and per-bin
// values that encode the bin number.
struct DataFiles {
  std::map<std::string, Lines> files;

  DataFiles() {
    Lines& tissue = files["ICRUSoft.dat"];
    tissue = {"3", "1.000"};
    tissue.push_back(Sci(5.0e-3, 9, 3) + Sci(0.5, 10, 3) + Sci(0.11, 10, 3) + Sci(38.0, 10, 3));
    tissue.push_back(Sci(5.0e-2, 9, 3) + Sci(0.018, 10, 3) + Sci(0.18, 10, 3) + Sci(0.025, 10, 3));
    tissue.push_back(Sci(2.0e-1, 9, 3) + Sci(0.0013, 10, 3) + Sci(0.13, 10, 3) +
                     Sci(2.6e-4, 10, 3));
    for (int i = 1; i <= kScatterRows; ++i) {
      tissue.push_back(Sci(0.25 * (i - 1), 10, 3) + Sci((i - 1) * (i - 1) / 100.0, 12, 5) +
                       Sci(i / 45.0, 12, 5));
    }
    Lines& air = files["AirMUtr.dat"];
    Lines& filter = files["Mus.dat"];
    for (int bin = 1; bin <= kEnergyBins; ++bin) {
      const double E = bin * 5.0e-4;
      air.push_back(Sci(E, 9, 3) + Sci(bin * 0.01, 12, 4));
      filter.push_back(Sci(E, 10, 3) + Sci(1.0, 13, 5) + Sci(bin * 0.5, 13, 5) + Sci(2.0, 13, 5) +
                       Sci(3.0, 13, 5));
    }
  }

  void Write(const std::filesystem::path& directory) const {
    for (const auto& [name, lines] : files) {
      testing::WriteFile(directory / name, testing::JoinLines(lines, "\r\n"));
    }
  }
};

class PhysicsTablesTest : public ::testing::Test {
 protected:
  PhysicsTables Load(const DataFiles& data) {
    data.Write(directory_.path());
    return LoadPhysicsTables(directory_.path());
  }

  const testing::ScratchDirectory directory_;
};

TEST_F(PhysicsTablesTest, StoresTheColumnsAndTheDerivedScalars) {
  const PhysicsTables tables = Load(DataFiles());
  const TissueCoefficients& t = tables.tissue;
  ASSERT_EQ(t.rowCount, 3);
  // 5.000E-03 MeV times 1000.0 in single precision is exactly 5 keV.
  EXPECT_EQ(t.rowEnergy[1], 5.0f);
  EXPECT_EQ(t.rowEnergy[2], 50.0f);
  EXPECT_EQ(t.rowEnergy[3], 200.0f);
  EXPECT_EQ(t.coherent[2], 0.018f);
  EXPECT_EQ(t.incoherent[2], 0.18f);
  EXPECT_EQ(t.photoelectric[2], 0.025f);
  EXPECT_EQ(tables.logPhotoelectric[1], std::log(38.0f));

  const ScatterFunctions& s = tables.scatter;
  EXPECT_EQ(s.momentumTransfer[45], 11.0f);
  EXPECT_EQ(s.coherentCumulative[45], 19.36f);
  EXPECT_EQ(tables.coherentTotal, 19.36f);
  EXPECT_EQ(tables.incoherentLimit, 1.0f);

  // The line number alone decides the bin; only field 2 of AirMUtr.dat and field 3 of Mus.dat
  // are stored.
  for (int bin : {1, 2, 150, 300}) {
    EXPECT_EQ(tables.airEnergyTransfer[bin], static_cast<float>(bin * 0.01)) << bin;
    EXPECT_EQ(tables.filterAttenuation[bin], static_cast<float>(bin * 0.5)) << bin;
  }
}

std::string FixedPoint(double value, int width, int decimals) {
  const std::string text = CFixed(value, decimals);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))),
                     ' ') +
         text;
}

// The energy of a row may take any form of its field that gives the bin's energy.
TEST_F(PhysicsTablesTest, ExtraLinesIgnoredFieldsAndEnergyFormsChangeNothing) {
  const PhysicsTables plain = Load(DataFiles());

  DataFiles changed;
  changed.files["ICRUSoft.dat"][1] = "7.5";  // the density line is read and ignored
  for (auto& [name, lines] : changed.files) {
    lines.push_back("anything after the last line read");
    lines.push_back("1 2 3");
  }
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    std::string& air = changed.files["AirMUtr.dat"][bin - 1];
    air = FixedPoint(bin * 5.0e-4, 9, 4) + air.substr(9);
    std::string& filter = changed.files["Mus.dat"][bin - 1];
    // No point: three implied decimals, "   500E-03" for 0.5 keV.
    filter = FixedPoint(bin * 500.0, 6, 0) + "E-03" + Sci(0.0, 13, 5) + filter.substr(23, 13) +
             "           -7" + Sci(1.0e30, 13, 5) + "trailing text beyond the layout";
  }
  const PhysicsTables tables = Load(changed);
  EXPECT_EQ(tables.airEnergyTransfer, plain.airEnergyTransfer);
  EXPECT_EQ(tables.filterAttenuation, plain.filterAttenuation);
  EXPECT_EQ(tables.logCoherent, plain.logCoherent);
  EXPECT_EQ(tables.scatter.coherentCumulative, plain.scatter.coherentCumulative);
}

TEST_F(PhysicsTablesTest, TissueLookupIsLogLogAndReturnsRowValuesAtRowEnergies) {
  const PhysicsTables tables = Load(DataFiles());
  const TissueCoefficients& t = tables.tissue;
  for (int k = 1; k < t.rowCount; ++k) {
    const TissueValues v = InterpolateTissue(tables, t.rowEnergy[k]);
    EXPECT_FLOAT_EQ(v.coherent, t.coherent[k]) << k;
    EXPECT_FLOAT_EQ(v.incoherent, t.incoherent[k]) << k;
    EXPECT_FLOAT_EQ(v.photoelectric, t.photoelectric[k]) << k;
  }

  // Halfway in the logarithm between rows 1 and 2 gives the geometric mean. Below row 1 and
  // above the last row the lookup extrapolates along the first and last intervals, reading no
  // row beyond rowCount.
  const auto expected = [&](int lower, float E, const auto& column) {
    const double f =
        std::log(E / t.rowEnergy[lower]) / std::log(t.rowEnergy[lower + 1] / t.rowEnergy[lower]);
    return column[lower] * std::pow(column[lower + 1] / column[lower], f);
  };
  for (const auto& [E, lower] : std::vector<std::pair<float, int>>{
           {std::sqrt(250.0f), 1}, {4.0f, 1}, {120.0f, 2}, {200.0f, 2}, {300.0f, 2}}) {
    const TissueValues v = InterpolateTissue(tables, E);
    EXPECT_NEAR(v.coherent, expected(lower, E, t.coherent), 2e-6 * v.coherent) << E;
    EXPECT_NEAR(v.incoherent, expected(lower, E, t.incoherent), 2e-6 * v.incoherent) << E;
    EXPECT_NEAR(v.photoelectric, expected(lower, E, t.photoelectric), 2e-6 * v.photoelectric) << E;
  }
}

TEST_F(PhysicsTablesTest, IncoherentFunctionIsLinearBetweenRows) {
  const PhysicsTables tables = Load(DataFiles());
  // S = row / 45 on x = 0.25 (row - 1): S(x) = (4x + 1) / 45, also beyond the last row.
  for (float x : {0.0f, 0.1f, 0.25f, 3.3f, 9.99f, 11.0f, 12.1f}) {
    EXPECT_NEAR(InterpolateIncoherentFunction(tables, x), (4.0f * x + 1.0f) / 45.0f, 1e-5f) << x;
  }
}

TEST_F(PhysicsTablesTest, CoherentSamplerInvertsTheCumulative) {
  DataFiles data;
  const PhysicsTables tables = Load(data);
  // Cumulative(1) = 0, so u = 0 gives momentumTransfer(1) exactly.
  EXPECT_EQ(SampleCoherentMomentum(tables, 0.0f), 0.0f);
  // t at row 11's cumulative (1.0) gives that row's x, 2.5.
  EXPECT_NEAR(SampleCoherentMomentum(tables, 1.0f / 19.36f), 2.5f, 1e-5f);
  // Halfway in t between rows 2 (0.01) and 3 (0.04) lies halfway in x, 0.375.
  EXPECT_NEAR(SampleCoherentMomentum(tables, 0.025f / 19.36f), 0.375f, 1e-6f);
  // The largest uniform stays within the last interval.
  const float top = SampleCoherentMomentum(tables, std::nextafter(1.0f, 0.0f));
  EXPECT_GT(top, 10.75f);
  EXPECT_LE(top, 11.0f);
}

// The builder derives its tables from data however they were made, and refuses a row count that
// no lookup could use (the reader refuses it earlier, naming the line).
TEST_F(PhysicsTablesTest, BuilderRefusesRowCountsTheLookupsCannotUse) {
  DataFiles().Write(directory_.path());
  const PhysicsData data = ReadPhysicsData(directory_.path());
  for (const std::int32_t rows : {0, 1, 36}) {
    PhysicsData broken = data;
    broken.tissue.rowCount = rows;
    EXPECT_THROW(BuildPhysicsTables(broken), std::invalid_argument) << rows;
  }
  EXPECT_EQ(BuildPhysicsTables(data).logEnergy[3], std::log(200.0f));
}

// A tissue row and a scattering row in their layouts, for cases that break one value.
std::string TissueRow(double energyMeV, double a, double b, double c) {
  return Sci(energyMeV, 9, 3) + Sci(a, 10, 3) + Sci(b, 10, 3) + Sci(c, 10, 3);
}
std::string ScatterRow(double x, double cumulative, double S) {
  return Sci(x, 10, 3) + Sci(cumulative, 12, 5) + Sci(S, 12, 5);
}
std::string FilterLine(int bin, const std::string& second, double third) {
  return Sci(bin * 5.0e-4, 10, 3) + second + Sci(third, 13, 5) + Sci(2.0, 13, 5) + Sci(3.0, 13, 5);
}

struct BrokenCase {
  const char* name;
  const char* file;
  void (*breakLines)(Lines&);  // nullptr: the file is missing
  int expectedLine;
  const char* expectedText;  // part of the message
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const BrokenCase& c, std::ostream* os) {
  *os << c.name;
}

// In the fixture, tissue rows are lines 3 to 5 (5, 50, 200 keV) and scattering rows are lines
// 6 to 50 (x = 0, 0.25, ..., 11).
const BrokenCase kBrokenCases[] = {
    {"TissueMissing", "ICRUSoft.dat", nullptr, 0, ""},
    {"AirMissing", "AirMUtr.dat", nullptr, 0, ""},
    {"FilterMissing", "Mus.dat", nullptr, 0, ""},
    {"OneTissueRow", "ICRUSoft.dat", [](Lines& l) { l[0] = "1"; }, 1, "2 to 35, found 1"},
    {"TooManyTissueRows", "ICRUSoft.dat", [](Lines& l) { l[0] = "36"; }, 1, "2 to 35, found 36"},
    {"RowCountText", "ICRUSoft.dat", [](Lines& l) { l[0] = "three"; }, 1, ""},
    {"TissueFieldText", "ICRUSoft.dat",
     [](Lines& l) { l[3] = "5.000E-02       abc" + Sci(0.18, 10, 3) + Sci(0.025, 10, 3); }, 4, ""},
    {"EnergyNotIncreasing", "ICRUSoft.dat",
     [](Lines& l) { l[3] = TissueRow(5.0e-3, 0.018, 0.18, 0.025); }, 4,
     "tissue energy (keV) to increase from row to row, found 5 after 5"},
    {"ZeroCoefficient", "ICRUSoft.dat",
     [](Lines& l) { l[3] = TissueRow(5.0e-2, 0.0, 0.18, 0.025); }, 4,
     "positive coherent coefficient in columns 10-19, found 0"},
    {"NegativeCoefficient", "ICRUSoft.dat",
     [](Lines& l) { l[3] = TissueRow(5.0e-2, 0.018, 0.18, -0.025); }, 4,
     "positive photoelectric coefficient"},
    {"LastEnergyNotAbove150keV", "ICRUSoft.dat",
     [](Lines& l) { l[4] = TissueRow(1.5e-1, 0.0013, 0.13, 2.6e-4); }, 5,
     "above 150 keV, found 150 keV"},
    {"NegativeFirstCumulative", "ICRUSoft.dat",
     [](Lines& l) { l[5] = ScatterRow(0.0, -0.5, 1.0 / 45); }, 6,
     "coherent cumulative of 0 or more"},
    {"CumulativeFlat", "ICRUSoft.dat", [](Lines& l) { l[6] = ScatterRow(0.25, 0.0, 2.0 / 45); }, 7,
     "coherent cumulative to increase"},
    {"MomentumTransferBack", "ICRUSoft.dat",
     [](Lines& l) { l[7] = ScatterRow(0.2, 0.04, 3.0 / 45); }, 8, "momentum transfer to increase"},
    {"LastMomentumTransferBelow10", "ICRUSoft.dat",
     [](Lines& l) {
       for (int i = 1; i <= kScatterRows; ++i) {
         l[static_cast<std::size_t>(i + 4)] =
             ScatterRow(0.2 * (i - 1) + 0.1, (i - 1) * (i - 1) / 100.0, i / 45.0);
       }
     },
     50, "at least 10 1/angstrom, found 8.9"},
    {"FirstMomentumTransferBeyondReach", "ICRUSoft.dat",
     [](Lines& l) { l[5] = ScatterRow(0.5, 0.0, 1.0 / 45); }, 6,
     "first momentum transfer to lie below 0.403226"},
    {"IncoherentFunctionZeroWithinReach", "ICRUSoft.dat",
     [](Lines& l) {
       l[5] = ScatterRow(0.0, 0.0, 0.0);
       l[6] = ScatterRow(0.25, 0.01, 0.0);
       l[7] = ScatterRow(0.5, 0.04, 0.0);
     },
     50, "incoherent function to be positive somewhere below 0.403226"},
    {"LastIncoherentFunctionZero", "ICRUSoft.dat",
     [](Lines& l) { l[49] = ScatterRow(11.0, 19.36, 0.0); }, 50,
     "positive last incoherent function"},
    {"TissueRowsShort", "ICRUSoft.dat", [](Lines& l) { l.resize(4); }, 5, ""},
    {"ScatterRowsShort", "ICRUSoft.dat", [](Lines& l) { l.resize(29); }, 30, ""},
    {"AirZero", "AirMUtr.dat", [](Lines& l) { l[16] = Sci(8.5e-3, 9, 3) + Sci(0.0, 12, 4); }, 17,
     "positive air energy-transfer coefficient in columns 10-21"},
    {"AirShort", "AirMUtr.dat", [](Lines& l) { l.resize(299); }, 300, ""},
    {"FilterNegative", "Mus.dat", [](Lines& l) { l[14] = FilterLine(15, Sci(1.0, 13, 5), -0.5); },
     15, "positive filter attenuation coefficient in columns 24-36, found -0.5"},
    {"FilterTextInIgnoredField", "Mus.dat",
     [](Lines& l) { l[4] = FilterLine(5, "  not a num  ", 2.5); }, 5, ""},
    {"FilterEmpty", "Mus.dat", [](Lines& l) { l.clear(); }, 1, ""},
};

class BrokenDataTest : public PhysicsTablesTest,
                       public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenDataTest, RefusesWithFileLineAndCondition) {
  const BrokenCase& c = GetParam();
  DataFiles data;
  if (c.breakLines != nullptr) c.breakLines(data.files[c.file]);
  data.Write(directory_.path());
  if (c.breakLines == nullptr) std::filesystem::remove(directory_ / c.file);

  try {
    LoadPhysicsTables(directory_.path());
    FAIL() << "loaded a broken " << c.file;
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), c.file) << error.what();
    EXPECT_EQ(error.line(), c.expectedLine) << error.what();
    EXPECT_NE(error.message().find(c.expectedText), std::string::npos) << error.what();
    EXPECT_FALSE(error.message().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenDataTest, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane
