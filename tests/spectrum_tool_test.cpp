/*
 * Checks the spectrum generator from three sides: the sample CSV files it has produced, its
 * physics functions called directly, and its command line with good and bad arguments. The samples
 * are listed in one text file, and each listed line drives three parameterised tests that load the
 * stored CSV, judge its beam quality and filter paths, and run the tool again to compare bytes.
 * The half-value layer used for that judgement is computed here from separate attenuation tables,
 * so an error in the generator's own data cannot cancel itself out. Command-line tests call the
 * tool in process and write into scratch directories. The last test feeds a sample through the
 * run-conditions writer into the engine program, when that program and its physics data are
 * present.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"
#include "tools/spectrum/spectrum_generator.h"

namespace kelvane::spectrum {
namespace {

using testing::ReadFile;

const std::filesystem::path kData = KELVANE_DATA_DIR;
const std::filesystem::path kSource = KELVANE_SOURCE_DIR;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs the tool inside the test process, so its status is the return value. Standard output is
// dropped, and the error text is handed back only when the caller passes a string for it.
int RunTool(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::ostringstream out, errors;
  const int status = RunSpectrumTool(args, out, errors);
  if (err != nullptr) *err = errors.str();
  return status;
}

// ---- an HVL computed independently of the generator: NIST mu/rho of aluminium (not xraylib) ----

std::vector<std::array<double, 3>> NistTable(const std::string& name) {
  // Reads comma-separated rows and skips blank lines and lines starting with '#'. A line of plain
  // text would not be skipped: it fails to parse and adds a row of zeros, so headings need the
  // '#'.
  std::vector<std::array<double, 3>> rows;  // keV, mu/rho, mu_en/rho
  std::istringstream in(ReadFile(kData / "nist" / name));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::array<double, 3> row{};
    char comma = 0;
    std::istringstream cells(line);
    cells >> row[0] >> comma >> row[1] >> comma >> row[2];
    // The file gives energies in MeV, while LogLog looks them up in keV: 0.03 becomes 30.
    row[0] *= 1000.0;
    rows.push_back(row);
  }
  return rows;
}

// Interpolates a column on a straight line in log energy and log value. The rows must ascend in
// energy, the values must be positive, and keV must lie between the first and last row, because
// the search has no check for the end of the table.
double LogLog(const std::vector<std::array<double, 3>>& rows, int column, double keV) {
  std::size_t i = 0;
  while (rows[i + 1][0] < keV) ++i;
  // At a row's own energy the search stops with that row as the upper one, so t is 1 and the row's
  // value comes back. Halfway in the logarithm, as 20 keV between rows at 10 and 40, t is 0.5 and
  // the result is the geometric mean of the two values.
  const double t = std::log(keV / rows[i][0]) / std::log(rows[i + 1][0] / rows[i][0]);
  return std::exp(std::log(rows[i][column]) + t * std::log(rows[i + 1][column] / rows[i][column]));
}

// Finds the aluminium thickness that halves the air kerma of the central direction. The tables are
// static, so they are read once and shared by the later calls.
double NistHalfValueLayerMm(const SpectrumSet& set) {
  static const auto aluminium = NistTable("aluminium.csv");
  static const auto air = NistTable("air_dry.csv");
  // Air kerma behind mm of aluminium, up to a constant factor that cancels in the comparison with
  // half: fluence times energy times the air's mu_en/rho, attenuated by the aluminium. The factor
  // 2.699 is the density in g/cm3, and 0.1 turns mm into the cm that mu is given for.
  auto kerma = [&](double mm) {
    double sum = 0.0;
    // Bin k stands for 0.5 k keV, so the sum starts at 10 keV and leaves out any fluence below
    // that.
    for (int k = 20; k <= kEnergyBins; ++k) {
      const double e = 0.5 * k;
      sum += set.fluence[0][k] * e * LogLog(air, 2, e) *
             std::exp(-LogLog(aluminium, 1, e) * 2.699 * mm * 0.1);
    }
    return sum;
  };
  const double half = 0.5 * kerma(0.0);
  double lo = 0.0, hi = 50.0;
  // Bisection that relies on kerma falling with thickness: lo stays where more than half is left,
  // hi where half or less is. Sixty halvings shrink the 50 mm interval to the rounding of a
  // double. A result near 50 means the real value lies at or beyond the bracket, and a spectrum of
  // zeros gives 0.
  for (int i = 0; i < 60; ++i) (kerma(0.5 * (lo + hi)) > half ? lo : hi) = 0.5 * (lo + hi);
  return lo;
}

// ---- the sample files ----

struct Sample {
  std::string file;
  double targetHvl = 0.0;
  // The tool's options as separate words, without "-o"; the regeneration test adds its own output
  // path.
  std::vector<std::string> args;
  // Takes the word after the first occurrence of the option as a number. The option must therefore
  // have a numeric value after it; only an absent option gives the fallback.
  double Option(const std::string& name, double fallback) const {
    const auto it = std::find(args.begin(), args.end(), name);
    return it == args.end() ? fallback : std::stod(*(it + 1));
  }
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const Sample& c, std::ostream* os) {
  *os << c.file;
}

// Each line holds the file name, the target HVL in mm and then the tool's options. The first two
// words are required, since they are read without a check. GoogleTest calls this while registering
// the parameterised tests, before any test body runs.
std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  std::istringstream in(ReadFile(kSource / "tools" / "spectrum" / "samples.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words = Words(line);
    samples.push_back(
        {words[0], std::stod(words[1]), std::vector<std::string>(words.begin() + 2, words.end())});
  }
  return samples;
}

// Pins the list and its order. Without it, a line dropped from the list would only make its
// parameterised tests disappear, and the run would still pass.
TEST(SpectrumSamples, AllFiveAreListed) {
  std::vector<std::string> names;
  for (const Sample& s : Samples()) names.push_back(s.file);
  EXPECT_EQ(names, (std::vector<std::string>{"s80_body.csv", "s100_body.csv", "s120_body.csv",
                                             "s140_body.csv", "s120_head.csv"}));
}

class SpectrumSample : public ::testing::TestWithParam<Sample> {};

TEST_P(SpectrumSample, CentralHvlNearTargetAndNoFluenceAboveTheTubeVoltage) {
  const Sample& sample = GetParam();
  const SpectrumSet set = LoadSpectrumSet(kData / "spectra" / sample.file);
  EXPECT_NEAR(NistHalfValueLayerMm(set), sample.targetHvl, 0.3);

  // With no --kv the limit is 0, so the loop below would demand zero in each bin and the sample
  // would fail rather than slip through.
  const double kV = sample.Option("--kv", 0.0);
  for (int c = 0; c <= set.lastDirection; ++c) {
    for (int k = 1; k <= kEnergyBins; ++k) {
      // At 80 kV, bin 160 (80 keV) may hold fluence and bins from 161 up must be exactly zero.
      if (0.5 * k > kV) {
        ASSERT_EQ(set.fluence[c][k], 0.0) << "direction " << c << " bin " << k;
      }
    }
  }
  EXPECT_GT(set.fluence[0][static_cast<int>(2 * kV)], 0.0);
  EXPECT_GT(set.centralPeak, 0.0);
}

TEST_P(SpectrumSample, HoldsTheDefaultDirectionsAndTotalAluminiumPaths) {
  const Sample& sample = GetParam();
  const SpectrumSet set = LoadSpectrumSet(kData / "spectra" / sample.file);
  ASSERT_EQ(set.lastDirection, 20);
  // Any argument equal to "head" selects the head formula; a sample without it is held to the body
  // formula, even if it names another bowtie.
  const bool head = std::find(sample.args.begin(), sample.args.end(), "head") != sample.args.end();
  for (int c = 0; c <= 20; ++c) {
    EXPECT_EQ(set.offAxisPosition[c], c);
    // The thickness grows with the square of the position until it meets the cap. The body shape
    // gives 0.36 + 0.130 * 225 = 29.61 mm at 15, and at 16 the 33.64 mm is cut to 33.3. The head
    // shape reaches its cap of 33.0 from 14 on.
    const double bowtie =
        head ? std::min(1.37 + 0.180 * c * c, 33.0) : std::min(0.36 + 0.130 * c * c, 33.3);
    // The sample must state its flat filter with --al: if it gave --hvl instead, the fallback of 0
    // would leave the expected path short by the flat aluminium.
    EXPECT_NEAR(set.filterPathMm[c], sample.Option("--al", 0.0) + bowtie, 1e-4) << c;
  }
  // The bowtie hardens and thins the beam off axis.
  EXPECT_LT(set.fluence[10][120], set.fluence[0][120]);
}

// Runs the tool with the listed options and compares whole files, so a change in number format or
// line endings fails as well as a change in the physics.
TEST_P(SpectrumSample, RegeneratesByteForByte) {
  const Sample& sample = GetParam();
  testing::ScratchDirectory dir;
  std::vector<std::string> args = sample.args;
  args.insert(args.end(), {"-o", (dir.path() / sample.file).string()});
  std::string err;
  ASSERT_EQ(RunTool(args, &err), 0) << err;
  const std::string regenerated = ReadFile(dir.path() / sample.file);
  const std::string committed = ReadFile(kData / "spectra" / sample.file);
  if (regenerated != committed) {
    // The files are walked again only to make the failure readable. The counter holds the number
    // of equal leading lines, hence the + 1 in the message; if one file is the start of the other,
    // that is the first extra line.
    std::istringstream a(committed), b(regenerated);
    std::string la, lb;
    int line = 0;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
    FAIL() << sample.file << " differs from the regenerated file first at line " << line + 1
           << ":\n  committed:   " << la << "\n  regenerated: " << lb
           << "\n(rebuild with the target kelvane_spectrum_samples)";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SpectrumSample, ::testing::ValuesIn(Samples()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the extension is cut: s80_body.csv becomes
                           // s80_body. The names must also be unique.
                           return info.param.file.substr(0, info.param.file.find('.'));
                         });

// ---- the physics pieces ----

TEST(SpectrumGenerator, TubeSpectrumSpreadsEachKevIntervalOverItsTwoHalves) {
  // phi(10) = 4, phi(11) = 2 + 4 kV = 48 at 11.5 kV, phi(12) negative -> 0, phi(13) = 100.
  const TasmipTable table =
      ParseTasmipTable("# E,nterms,a0,a1\n10,1,4\n11,2,2,4\n12,1,-7\n13,1,100\n", "tiny.csv");
  // Each interval gives a quarter of its value to the bin below, half to its own bin and a quarter
  // to the bin above. The 4 of 10 keV becomes 1, 2, 1 in bins 19 to 21, and the 48 of 11 keV
  // becomes 12, 24, 12 in bins 21 to 23, so bin 21 holds 13.
  const BinValues bins = TubeSpectrum(table, 11.5);
  const std::vector<std::pair<int, double>> expected = {{18, 0.0},        {19, 1.0},  {20, 2.0},
                                                        {21, 1.0 + 12.0}, {22, 24.0}, {23, 12.0},
                                                        {24, 0.0},        {26, 0.0},  {27, 0.0}};
  for (const auto& [k, value] : expected) EXPECT_DOUBLE_EQ(bins[k], value) << "bin " << k;

  // Below the tube voltage nothing is lost: at 13 kV (E up to 16 evaluated, only 13 and below
  // kept), all of phi(10..12) and three quarters of phi(13) (its upper quarter lies above 13 kV).
  const BinValues at13 = TubeSpectrum(table, 13.0);
  double total = 0.0;
  for (int k = 1; k <= kEnergyBins; ++k) total += at13[k];
  EXPECT_DOUBLE_EQ(total, 4.0 + (2.0 + 4.0 * 13.0) + 0.0 + 0.75 * 100.0);
}

// For a single energy the attenuation is a pure exponential, so the answer is known in closed
// form: at 30 keV, ln 2 / (1.128 * 2.699) is 0.2277 cm, or 2.277 mm. The margin of 1 % allows for
// the two sources of attenuation data.
TEST(SpectrumGenerator, HalfValueLayerOfAMonoenergeticBeamIsLn2OverMu) {
  const SpectrumData data = LoadSpectrumData(kData);
  for (const auto& [keV, nistMuOverRho] :
       std::vector<std::pair<double, double>>{{30.0, 1.128}, {60.0, 0.2778}, {100.0, 0.1704}}) {
    BinValues line{};
    line[static_cast<int>(2 * keV)] = 1.0;
    const double expectedMm = std::log(2.0) / (nistMuOverRho * 2.699) * 10.0;
    EXPECT_NEAR(FirstHalfValueLayer(data, line), expectedMm, 0.01 * expectedMm) << keV << " keV";
  }
}

TEST(SpectrumGenerator, FindFlatAluminiumHitsTheTarget) {
  const SpectrumData data = LoadSpectrumData(kData);
  GeneratorOptions options;
  options.kV = 120;
  // The target concerns the central ray, so one position is enough.
  options.positions = {0.0};
  options.bowtie = Bowtie::kHead;
  // The thickness found is put back into the options and the spectrum generated from it, which
  // checks the search against the generator's own HVL. With copper added, less aluminium must
  // reach the same target.
  const double flat = FindFlatAluminium(data, options, 8.4);
  options.flatAluminiumMm = flat;
  EXPECT_NEAR(GenerateSpectrum(data, options).centralHalfValueLayer, 8.4, 1e-4);
  options.copperMm = 0.2;
  EXPECT_LT(FindFlatAluminium(data, options, 8.4), flat) << "copper hardens the beam too";
}

// ---- the command line ----

TEST(SpectrumTool, WritesAFileTheReaderTakes) {
  testing::ScratchDirectory dir;
  const std::filesystem::path out = dir.path() / "n25.csv";
  std::string positions = "0";
  for (int c = 1; c <= 25; ++c) {
    positions += ',';
    // Multiples of one half are exact both in binary and in the six decimals of to_string, so the
    // positions can be compared closely after passing through text. Together with the leading 0
    // they make 26 directions, the most the tool takes.
    positions += std::to_string(0.5 * c);
  }
  std::string err;
  ASSERT_EQ(RunTool({"--kv", "90", "--al", "3", "--cu", "0.1", "--bowtie", "flat", "--positions",
                     positions, "--focus", "100", "-o", out.string()},
                    &err),
            0)
      << err;

  const SpectrumSet set = LoadSpectrumSet(out);
  EXPECT_EQ(set.comment.substr(0, set.comment.find(';')),
            "TASMIP 90 kV, flat 3.00 mm Al + 0.10 mm Cu, flat bowtie");
  ASSERT_EQ(set.lastDirection, 25);

  const SpectrumData data = LoadSpectrumData(kData);
  // The values are given by position, so they must keep the order of the struct's members and
  // match the command line above. The positions are filled in by the loop that follows.
  GeneratorOptions options{90.0, 3.0, 0.1, Bowtie::kFlat, {}, 100.0};
  for (int c = 0; c <= 25; ++c) options.positions.push_back(0.5 * c);
  const GeneratedSpectrum expected = GenerateSpectrum(data, options);
  for (int c = 0; c <= 25; ++c) {
    EXPECT_DOUBLE_EQ(set.offAxisPosition[c], 0.5 * c);
    // The flat bowtie adds nothing to the path, and the 0.1 mm of copper is not counted in it.
    EXPECT_DOUBLE_EQ(set.filterPathMm[c], 3.0);
    for (int k = 1; k <= kEnergyBins; ++k) {
      // The tolerance is a fraction of the central peak, not of the bin, so very small bins are
      // held only to an absolute error. ASSERT stops at the first bad bin instead of reporting
      // thousands.
      ASSERT_NEAR(set.fluence[c][k], expected.set.fluence[c][k], 1e-5 * expected.set.centralPeak)
          << c << " " << k;
    }
  }
  // The second row holds the fan angle for the stated focus distance.
  EXPECT_NEAR(expected.fanAngleDeg[25], std::atan(12.5 / 100.0) * 180.0 / std::acos(-1.0), 1e-12);
  // The angle at 0.5 cm is atan(0.5 / 100) = 0.2865 degrees. The search text also pins the CRLF
  // line ending before the row and the four decimals.
  EXPECT_NE(ReadFile(out).find("\r\nFan angle (deg) for focus 100.0 cm,0.0000,0.2865,"),
            std::string::npos);
}

struct BadArguments {
  const char* name;
  std::vector<std::string> args;  // "-o FILE" is added
  std::string message;
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const BadArguments& c, std::ostream* os) {
  *os << c.name;
}

// Positions 0 to 26, one more than the limit, and otherwise valid, so that the count is the only
// thing wrong.
std::string TwentySevenPositions() {
  std::string list = "0";
  for (int c = 1; c <= 26; ++c) {
    list += ',';
    list += std::to_string(c);
  }
  return list;
}

class SpectrumToolBad : public ::testing::TestWithParam<BadArguments> {};

TEST_P(SpectrumToolBad, MessageExitStatusOneAndNoFile) {
  testing::ScratchDirectory dir;
  const std::filesystem::path out = dir.path() / "out.csv";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"-o", out.string()});
  std::string err;
  // Status 1 separates a bad value from a usage error, which gives 2. The checks are EXPECT, so a
  // wrong status does not hide the message or the directory's contents.
  EXPECT_EQ(RunTool(args, &err), 1);
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{})
      << "no temporary file is left";
}

// Each message is matched as a fragment of the error text, so what the tool prints around it is
// free to change. Case names become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpectrumToolBad,
    ::testing::Values(
        BadArguments{"VoltageBelow30",
                     {"--kv", "29.9", "--al", "2"},
                     "--kv 29.9: the tube voltage must be from 30 to 140 kV"},
        BadArguments{"VoltageAbove140",
                     {"--kv", "150", "--al", "2"},
                     "--kv 150: the tube voltage must be from 30 to 140 kV"},
        BadArguments{
            "VoltageNotANumber", {"--kv", "120kV", "--al", "2"}, "--kv 120kV: expected a number"},
        BadArguments{"MoreThan26Directions",
                     {"--kv", "120", "--al", "2", "--positions", TwentySevenPositions()},
                     "27 directions given, at most 26 (N up to 25)"},
        BadArguments{"NegativeAluminium",
                     {"--kv", "120", "--al", "-1"},
                     "--al -1: a filter cannot be negative"},
        BadArguments{"NegativeCopper",
                     {"--kv", "120", "--al", "1", "--cu", "-0.1"},
                     "--cu -0.1: a filter cannot be negative"},
        BadArguments{"UnknownBowtie",
                     {"--kv", "120", "--al", "1", "--bowtie", "wide"},
                     "expected body, head or flat"},
        BadArguments{"NoFilter", {"--kv", "120"}, "give exactly one of --al and --hvl"},
        BadArguments{"BothFilterAndHvl",
                     {"--kv", "120", "--al", "1", "--hvl", "8"},
                     "give exactly one of --al and --hvl"},
        BadArguments{"FirstPositionNotZero",
                     {"--kv", "120", "--al", "1", "--positions", "1,2"},
                     "the first position must be 0"},
        BadArguments{"PositionsNotIncreasing",
                     {"--kv", "120", "--al", "1", "--positions", "0,2,2"},
                     "positions must increase"},
        BadArguments{
            "HvlOutOfReach", {"--kv", "140", "--hvl", "1"}, "an HVL of 1.00 mm Al is below"},
        BadArguments{"MissingData",
                     {"--kv", "120", "--al", "1", "--data", "/nonexistent"},
                     "tasmip.csv: cannot be opened"}),
    [](const auto& info) { return std::string(info.param.name); });

// An option the tool does not have, one without its value and a missing required option are
// usage errors: exit status 2, the message, the usage, and no file. An unknown option is named
// as such whatever else is missing.
TEST(SpectrumTool, AUsageErrorExitsWithStatusTwoAndTheUsage) {
  const struct {
    std::vector<std::string> args;  // "-o FILE" is put first when `withOutput`
    bool withOutput;
    const char* message;
  } cases[] = {
      {{"--kv", "120", "--al", "1", "--kvp", "3"}, true, "--kvp"},
      {{"--kv", "120", "--al", "1", "--kvp"}, true, "--kvp"},
      {{"--kvp"}, false, "--kvp"},
      {{"--kv", "120", "--al"}, true, "--al"},
      {{"--kv", "120", "--al", "1"}, false, "-o FILE is required"},
      {{"--al", "1"}, true, "--kv is required"},
  };
  for (const auto& c : cases) {
    testing::ScratchDirectory dir;
    std::vector<std::string> args = c.args;
    // Put first, so that an option meant to lack its value stays the last word. Appended after
    // "--al", the "-o" could be taken for that value and the case would test something else.
    if (c.withOutput) args.insert(args.begin(), {"-o", (dir.path() / "out.csv").string()});
    std::string err;
    EXPECT_EQ(RunTool(args, &err), 2) << c.message;
    // The first line says what is wrong.
    EXPECT_NE(err.substr(0, err.find('\n')).find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("Usage: kelvane-spectrum"), std::string::npos) << err;
    EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{});
  }
}

// One run fails on an HVL that cannot be reached and the other on a voltage just above the limit,
// with "-o" last and then first. In both the output path already holds a file, whose content must
// survive.
TEST(SpectrumTool, AFailedRunLeavesAnEarlierFileAlone) {
  testing::ScratchDirectory dir;
  const std::filesystem::path out = dir.path() / "s.csv";
  testing::WriteFile(out, "earlier");
  EXPECT_EQ(RunTool({"--kv", "140", "--hvl", "1", "-o", out.string()}), 1);
  EXPECT_EQ(ReadFile(out), "earlier");
  EXPECT_EQ(RunTool({"-o", out.string(), "--kv", "141", "--al", "1"}), 1);
  EXPECT_EQ(ReadFile(out), "earlier");
}

// The other tests call the tool as a function; this one starts the built program, so it also
// covers the way the status leaves the process.
TEST(SpectrumTool, TheProgramExitsWithStatusOneOnBadArguments) {
  const std::filesystem::path program = testing::BuiltProgram("tools/spectrum/kelvane-spectrum");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  testing::ScratchDirectory dir;
  const std::filesystem::path out = dir.path() / "x.csv";
  const testing::ProgramRun run =
      testing::RunProgram(program, {"--kv", "150", "--al", "1", "-o", out.string()}, dir.path());
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// ---- end to end: a sample spectrum through the run-conditions writer into the engine ----

TEST(SpectrumTool, TheRunConditionsOfTheBodySampleRunThroughTheEngine) {
  // A missing engine or data file skips the test instead of failing it. The checks come before the
  // copy, which needs those data files.
  if (!std::filesystem::exists(testing::Halvrun1()))
    GTEST_SKIP() << testing::Halvrun1() << " is not built";
  for (const char* name : testing::kPhysicsDataFiles) {
    if (!std::filesystem::exists(kData / name))
      GTEST_SKIP() << "the physics data file " << name << " is not in " << kData;
  }
  testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());

  const SpectrumSet set = LoadSpectrumSet(kData / "spectra" / "s120_body.csv");
  const SetupValues values{.focusToCentre = 60.0,
                           .beamWidthRotation = 40.0,
                           .beamWidthAxial = 1.0,
                           .phantomDiameter = 32.0,
                           .historyCount = 2e4};
  // The first name turns up at the start of the result's text and the second as the name of the
  // .dose file, both checked below. The engine is run in the scratch directory, so joken.dat and
  // the data must be there.
  WriteRunConditions("s120_body.csv", "s120_body", values, set, dir.path() / "joken.dat");

  const testing::ProgramRun run = testing::RunHalvrun1(dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;

  const std::string result = ReadFile(dir.path() / "s120_body.dose");
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 8006) << run.output;
  EXPECT_EQ(result.substr(0, 14), "s120_body.csv ");
  // The central bowtie row holds the sample's total path in cm, and the spectrum ends at 120 kV.
  const std::string joken = ReadFile(dir.path() / "joken.dat");
  // 1.1040 cm is 11.040 mm, the flat filter plus the 0.36 mm that the body bowtie has at its
  // centre.
  EXPECT_NE(joken.find("\r\n000.0  01.1040\r\n"), std::string::npos);
  EXPECT_NE(joken.find("\r\n0120.5  0.000E+00\r\n"), std::string::npos);
  // Bin 120.5 must be zero and 120.0 must not, which would catch a spectrum shifted or cut off by
  // one bin.
  EXPECT_EQ(joken.find("\r\n0120.0  0.000E+00\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::spectrum
