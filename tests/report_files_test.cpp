// The report's data files (the cell and profile tables and the JSON summary), how it takes the
// side file, and kelvane-report: the four files of a real run, and what it does with bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "report/report.h"
#include "tests/report_test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::report {
namespace {

namespace fs = std::filesystem;

// Total = 0.2 + slice / 100 + ring / 1000 within the 30 cm phantom: every cell tells its place.
double Marked(int s, int r) {
  // Rings are 0.1 cm wide, so ring 150 ends at the 15 cm radius and every ring beyond it gets 0.
  // Slice 3, ring 7 gives 0.2 + 0.03 + 0.007 = 0.237.
  return r <= 150 ? 0.2 + s / 100.0 + r / 1000.0 : 0.0;
}

// Each test starts with run.dose on disk and no side file; a test that needs sigma calls
// WriteSideFile before Build.
class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_ = testing::GridOf(Marked);
    header_ = testing::ResultHeaderLines(10, 30);
    result_ = testing::ResultText(header_, grid_);
    dir_.Write("run.dose", result_);
  }
  // Made from the same header_, result_ and grid_ that SetUp put into run.dose, so the side file
  // matches the result and is taken.
  void WriteSideFile(double cellPercent, double referencePercent) {
    dir_.Write("run.unc",
               testing::SideFileFor(header_, result_, grid_, cellPercent, referencePercent));
  }
  // Reads the folder afresh on every call, so a side file written or removed between two calls
  // shows in the next report.
  Report Build(UncertaintyUse use = UncertaintyUse::kWhenItMatches) {
    return BuildReport(ReadReportInput(dir_ / "run.dose", use), ReportSettings{});
  }

  testing::ScratchDirectory dir_;
  LoadedDoseGrid grid_;
  // result_ is the exact text of run.dose; the checksum test hashes it, so the two must stay
  // identical.
  std::string header_, result_;
};

TEST_F(ReportFiles, TheCellTableHasOneRowPerCellWithItsPlaceDoseAndSigma) {
  WriteSideFile(2.5, 0.5);
  const std::vector<std::string> lines = testing::Lines(FormatCellTable(Build().input));
  // 40 slices of 200 rings and the header line. With the header at index 0, slice s and ring r
  // stand at (s - 1) x 200 + r.
  ASSERT_EQ(lines.size(), 8001u);
  EXPECT_EQ(lines[0], kCellTableHeader);
  // Slice 3, ring 7: row 2 x 200 + 7.
  EXPECT_EQ(lines[2 * 200 + 7], "3,1.0,1.5,7,0.6,0.7,0.1185,0.1185,0.237,2.5,2.5,2.5");
  // The last cell lies outside the phantom: its dose is 0, and its sigma columns read 0 rather
  // than empty because a side file is present.
  EXPECT_EQ(lines[8000], "40,19.5,20.0,200,19.9,20.0,0,0,0,0,0,0");
  // Without a side file the sigma columns are there and empty.
  fs::remove(dir_ / "run.unc");
  EXPECT_EQ(testing::Lines(FormatCellTable(Build().input))[2 * 200 + 7],
            "3,1.0,1.5,7,0.6,0.7,0.1185,0.1185,0.237,,,");
}

TEST_F(ReportFiles, TheProfileTableHoldsTheBandMeansOfEachSlice) {
  const Report report = Build();
  const std::vector<std::string> lines = testing::Lines(FormatProfileTable(report));
  // One line per slice after the header, so slice s is at index s.
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[0], kProfileTableHeader);
  // Slice 2: the centre's total is the area mean of 0.22 + r / 1000 over rings 1..5, weights
  // 2r - 1 of 25: 0.22 + 0.001 x (1 + 6 + 15 + 28 + 45) / 25; the primary half of it; no sigma.
  EXPECT_EQ(lines[2].substr(0, 35), "2,0.5,1.0,0.2238,0.1119,0.1119,,,,0");
}

TEST_F(ReportFiles, TheJsonReadsBackWithTheIndicesSigmaAndChecksums) {
  WriteSideFile(2.0, 1.0);
  const Report report = Build();
  const nlohmann::json json = nlohmann::json::parse(FormatReportJson(report));
  EXPECT_EQ(json["generator"]["version"], KELVANE_VERSION);
  EXPECT_EQ(json["result"]["fnv1a64"], Fnv1a64Hex(result_));
  // The number of histories comes with the side file; without one the same entry is null, as the
  // next test shows.
  EXPECT_EQ(json["run"]["histories"], 987654);
  EXPECT_EQ(json["run"]["beam_width_axial_cm"], 10.0);
  EXPECT_EQ(json["run"]["spectrum_file"], "s120_body.csv");
  EXPECT_EQ(json["uncertainty"]["state"], "used");
  EXPECT_EQ(json["data_files_fnv1a64"]["Mus.dat"], "aaaabbbbccccdddd");
  const DoseIndices& indices = report.analysis.indices;
  // The first entry spells out std::pair to fix the element type, which the braced entries after
  // it then take.
  for (const auto& [key, region] : {std::pair{"centre", kCentre},
                                    {"periphery", kPeriphery},
                                    {"weighted", kWeighted},
                                    {"mean", kMean}}) {
    const nlohmann::json& ctdi = json["indices"]["ctdi100"][key];
    // The tolerance is relative, one part in a million, which leaves room for rounding in the
    // decimal text.
    EXPECT_NEAR(ctdi["value"].get<double>(), indices.ctdi100[region].value,
                1e-6 * indices.ctdi100[region].value)
        << key;
    // Dereferencing sigma relies on the side file written above; without one the optional is
    // empty.
    EXPECT_NEAR(ctdi["sigma"].get<double>(), *indices.ctdi100[region].sigma,
                1e-6 * *indices.ctdi100[region].sigma)
        << key;
    EXPECT_GT(ctdi["sigma_percent"].get<double>(), 1.0) << key;  // the reference's 1 % at least
  }
  // Asserted rather than expected, because the lines below index entry 7 and a const json does not
  // check the bound.
  ASSERT_EQ(json["indices"]["lengths"].size(), 8u);
  // The longest length is the whole phantom: 40 slices of 0.5 cm reach 20 cm on one side of the
  // centre, 400 mm over both. There h is exactly 1, so no tolerance is needed.
  EXPECT_EQ(json["indices"]["lengths"][7]["length_mm"], 400.0);
  EXPECT_EQ(json["indices"]["lengths"][7]["h"]["centre"]["value"], 1.0);
  EXPECT_TRUE(json["indices"]["central_slice_stationary"]["mean"]["value"].is_number());
}

TEST_F(ReportFiles, WithoutASideFileTheReportHasNoSigmaAndSaysSo) {
  const Report report = Build();
  EXPECT_EQ(report.input.uncertainty.state, UncertaintyStatus::State::kAbsent);
  EXPECT_FALSE(report.analysis.indices.ctdi100[kCentre].sigma);
  const nlohmann::json json = nlohmann::json::parse(FormatReportJson(report));
  // The key stays in the file with a null value, so a reader finds the same structure with or
  // without sigma.
  EXPECT_TRUE(json["indices"]["ctdi100"]["centre"]["sigma"].is_null());
  EXPECT_TRUE(json["run"]["histories"].is_null());
  EXPECT_EQ(json["uncertainty"]["state"], "absent");
  EXPECT_NE(MethodParagraphs(report).back().find("without sigma"), std::string::npos);
}

TEST_F(ReportFiles, ASideFileOfAnotherResultIsRefusedUnlessSigmaIsLeftOut) {
  // The side file of a result with one cell changed: same header, another hash.
  LoadedDoseGrid other = grid_;
  // The change goes into a copy; grid_ and the run.dose already on disk keep their values.
  other.At(0, 1, 1) = 0.5;
  const std::string otherResult = testing::ResultText(header_, other);
  dir_.Write("run.unc", testing::SideFileFor(header_, otherResult, other, 2, 1));
  // Caught by hand rather than with a throw macro, since both the file and the message of the
  // error are examined.
  try {
    Build();
    FAIL() << "a side file of another result was taken";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), (dir_ / "run.unc").string());
    EXPECT_NE(error.message().find("has changed since"), std::string::npos) << error.what();
  }
  // The mismatched side file is still in the folder. Leaving sigma out gets past it, and the state
  // tells this apart from an absent file.
  const Report report = Build(UncertaintyUse::kNever);
  EXPECT_EQ(report.input.uncertainty.state, UncertaintyStatus::State::kNotUsed);
  EXPECT_FALSE(report.analysis.indices.ctdi100[kCentre].sigma);
}

// kelvane-report as a program.
class ReportCommand : public ::testing::Test {
 protected:
  // Runs in the scratch folder, so arguments and output names are relative to it. Errors are
  // captured apart from the output, which lets a test compare the output exactly.
  testing::ProgramRun Report(const std::vector<std::string>& arguments) {
    testing::ProgramOptions options;
    options.separateErrors = true;
    return testing::RunProgram(testing::BuiltProgram("tools/report/kelvane-report"), arguments,
                               dir_.path(), options);
  }
  testing::ScratchDirectory dir_;
};

TEST_F(ReportCommand, WritesTheFourFilesOfTheDefaultRunBesideItsResult) {
  testing::CopyPhysicsData(dir_.path());
  WriteRunConditions("s120_body.csv", "default", SetupValues{60, 40, 10, 30, 3e5},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir_ / "joken.dat");
  // The simulation needs the physics data and joken.dat in place first, and the report needs the
  // default.dose it leaves, so a failure here stops the test.
  ASSERT_EQ(testing::RunHalvrun1(dir_.path()).exitStatus, 0);
  const testing::ProgramRun run = Report({"default.dose"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output,
            "wrote default.csv\nwrote default-profiles.csv\nwrote default.json\nwrote "
            "default.pdf\n");
  EXPECT_EQ(testing::Lines(testing::ReadFile(dir_ / "default.csv")).size(), 8001u);
  EXPECT_EQ(testing::Lines(testing::ReadFile(dir_ / "default-profiles.csv")).size(), 41u);
  EXPECT_EQ(testing::ReadFile(dir_ / "default.pdf").substr(0, 5), "%PDF-");
  const nlohmann::json json = nlohmann::json::parse(testing::ReadFile(dir_ / "default.json"));
  // Only a loose lower bound, as the dose comes from a simulated run and not from a marked grid.
  EXPECT_GT(json["indices"]["ctdi100"]["weighted"]["value"].get<double>(), 0.05);
  EXPECT_EQ(json["result"]["file"], "default.dose");
}

TEST_F(ReportCommand, BadInputEndsWithStatusOneNamingTheFileAndWritesNothing) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  const LoadedDoseGrid grid = testing::GridOf(Marked);
  const std::string result = testing::ResultText(header, grid);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::string named;  // in the message
  };
  // The lambdas hold the grid and the result text by reference, so both must outlive this table.
  const Case cases[] = {
      {"missing result", [] {}, {"none.dose"}, "none.dose"},
      {"short result",
       [&] { dir_.Write("run.dose", result.substr(0, 5000)); },
       {"run.dose"},
       "run.dose:"},
      {"side file of other conditions",
       [&] {
         dir_.Write("run.dose", result);
         // This side file agrees with its own result, but its header differs from that of
         // run.dose: 5 in place of 10.
         const std::string otherHeader = testing::ResultHeaderLines(5, 30);
         dir_.Write(
             "run.unc",
             testing::SideFileFor(otherHeader, testing::ResultText(otherHeader, grid), grid, 2, 1));
       },
       {"run.dose"},
       "run.unc"},
      {"unwritable folder",
       [&] { dir_.Write("run.dose", result); },
       {"run.dose", "-o", "no/such/folder"},
       "no/such/folder/run.csv"},
      {"length beyond the phantom",
       [&] { dir_.Write("run.dose", result); },
       {"run.dose", "--length", "450"},
       "450"},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty folder, so no file of the case before can satisfy or spoil
    // it.
    for (const std::string& name : testing::DirectoryEntries(dir_.path())) fs::remove(dir_ / name);
    c.prepare();
    // Listed after prepare, so the case's own input counts as present and any difference later is
    // something the program wrote.
    const std::vector<std::string> before = testing::DirectoryEntries(dir_.path());
    const testing::ProgramRun run = Report(c.arguments);
    EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.errors;
    EXPECT_NE(run.errors.find("kelvane-report: "), std::string::npos) << c.name;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << c.name << ": " << run.errors;
    EXPECT_EQ(testing::DirectoryEntries(dir_.path()), before) << c.name;
  }
}

TEST_F(ReportCommand, ASpectrumFileOfTheResultsNameIsNeverReplaced) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  dir_.Write("s120_body.dose", testing::ResultText(header, testing::GridOf(Marked)));
  const std::string spectrum = testing::ReadFile(testing::DataFile("spectra/s120_body.csv"));
  dir_.Write("s120_body.csv", spectrum);
  // The cell table takes the result's name with .csv, which here is the spectrum file's own name.
  const testing::ProgramRun refused = Report({"s120_body.dose"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find("s120_body.csv: exists and is not a table"), std::string::npos)
      << refused.errors;
  EXPECT_EQ(testing::ReadFile(dir_ / "s120_body.csv"), spectrum);
  // The refusal comes before any output: the profile table, JSON and PDF are absent too.
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()),
            (std::vector<std::string>{"s120_body.csv", "s120_body.dose"}));
  // Into another folder; and a second report replaces the first one's tables.
  fs::create_directory(dir_ / "reports");
  // The second pass meets the tables of the first under the same names and must still succeed,
  // unlike the run that met a spectrum.
  for (int i = 0; i < 2; ++i) {
    const testing::ProgramRun run = Report({"s120_body.dose", "-o", "reports"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
  }
  EXPECT_EQ(testing::DirectoryEntries(dir_ / "reports"),
            (std::vector<std::string>{"s120_body-profiles.csv", "s120_body.csv", "s120_body.json",
                                      "s120_body.pdf"}));
}

}  // namespace
}  // namespace kelvane::report
