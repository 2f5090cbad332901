// The report's data files (the cell and profile tables and the JSON summary), how it takes the
// side file, and kelvane-report: the four files of a real run, and what it does with bad input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/run_conditions.h"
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
  DoseMap grid_;
  // result_ is the exact text of run.dose; the checksum test hashes it, so the two must stay
  // identical.
  std::string header_, result_;
};

TEST_F(ReportFiles, TheCellTableHasOneRowPerCellOfThePhantomWithItsPlaceDoseAndSigma) {
  // A cell inside the phantom without dose: it has no sigma either.
  for (const int component : {0, 1, 2}) grid_.At(component, 4, 9) = 0.0;
  result_ = testing::ResultText(header_, grid_);
  dir_.Write("run.dose", result_);
  WriteSideFile(2.5, 0.5);
  const std::vector<std::string> lines = testing::Lines(FormatCellTable(Build().input));
  // The 150 rings of the 30 cm phantom in each of the 40 slices.
  ASSERT_EQ(lines.size(), 40u * 150 + 1);
  EXPECT_EQ(lines[0], kCellTableHeader);
  // Slice 3, ring 7: row 2 x 150 + 7.
  EXPECT_EQ(lines[2 * 150 + 7], "3,1.0,1.5,7,0.6,0.7,0.1185,0.1185,0.237,2.5,2.5,2.5");
  EXPECT_EQ(lines[3 * 150 + 9], "4,1.5,2.0,9,0.8,0.9,0,0,0,,,");
  EXPECT_EQ(lines[6000], "40,19.5,20.0,150,14.9,15.0,0.375,0.375,0.75,2.5,2.5,2.5");
  // Without a side file the sigma columns are there and empty.
  fs::remove(dir_ / "run.unc");
  EXPECT_EQ(testing::Lines(FormatCellTable(Build().input))[2 * 150 + 7],
            "3,1.0,1.5,7,0.6,0.7,0.1185,0.1185,0.237,,,");
}

// On a grid the result file cannot hold, the tables follow its own cells: a 30 cm phantom 12 cm
// long along both halves, rings of 0.25 cm and slices of 1 cm, z signed from -6 cm.
TEST(ReportTables, FollowTheGridOfTheResult) {
  ReportInput input;
  input.data.header.phantomDiameter = 30;
  input.data.header.beamWidthAxial = 10;
  const DoseGrid grid(60, 0.25, 12, 1.0, DoseGrid::Slices::kBothHalves);
  input.data.dose = DoseMap(grid);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      input.data.dose.At(1, slice, ring) = 0.01 * slice;
      input.data.dose.At(2, slice, ring) = 0.001 * ring;
      input.data.dose.At(0, slice, ring) = 0.01 * slice + 0.001 * ring;
    }
  }
  const std::vector<std::string> cells = testing::Lines(FormatCellTable(input));
  ASSERT_EQ(cells.size(), 12u * 60 + 1);
  EXPECT_EQ(cells[0], kCellTableHeaderBothHalves);
  EXPECT_EQ(cells[1], "1,-6.0,-5.0,1,0.00,0.25,0.01,0.001,0.011,,,");
  EXPECT_EQ(cells[12 * 60], "12,5.0,6.0,60,14.75,15.00,0.12,0.06,0.18,,,");
  Report report;
  report.input = input;
  ReportSettings settings;
  settings.lengthsMm = {50, 100};
  report.analysis = AnalyseDose(input.data, settings);
  const std::vector<std::string> profiles = testing::Lines(FormatProfileTable(report));
  ASSERT_EQ(profiles.size(), 12u * 9 + 1);
  EXPECT_EQ(profiles[0], kProfileTableHeaderBothHalves);
  EXPECT_EQ(profiles[12 * 9].rfind("12,5.0,6.0,", 0), 0u) << profiles[12 * 9];
  // The report of it keeps the integrals the 12 cm phantom holds, and quotes its length.
  input.data.phantomLengthCm = 12;
  const Report built = BuildReport(input, ReportSettings{}, ProtocolOptions{});
  EXPECT_EQ(built.settings.lengthsMm, (std::vector<double>{50, 100}));
  EXPECT_NE(FormatReportJson(built).find("\"phantom_length_cm\": 12"), std::string::npos);
}

TEST_F(ReportFiles, TheProfileTableHoldsOneBandMeanPerRow) {
  const Report report = Build();
  const std::vector<std::string> lines = testing::Lines(FormatProfileTable(report));
  // 40 slices x 3 bands x 3 components.
  ASSERT_EQ(lines.size(), 40u * 9 + 1);
  EXPECT_EQ(lines[0], kProfileTableHeader);
  // Slice 2: the centre's total is the area mean of 0.22 + r / 1000 over rings 1..5, weights
  // 2r - 1 of 25: 0.22 + 0.001 x (1 + 6 + 15 + 28 + 45) / 25; the primary half of it; no sigma.
  EXPECT_EQ(lines[9 + 1], "2,0.5,1.0,centre,total,0.2238,");
  EXPECT_EQ(lines[9 + 2], "2,0.5,1.0,centre,primary,0.1119,");
  EXPECT_EQ(lines[9 + 4].rfind("2,0.5,1.0,periphery,total,0.", 0), 0u) << lines[9 + 4];
  EXPECT_EQ(lines[9 + 9].rfind("2,0.5,1.0,mean,scattered,0.", 0), 0u) << lines[9 + 9];
}

TEST_F(ReportFiles, TheJsonReadsBackWithTheIndicesSigmaAndChecksums) {
  WriteSideFile(2.0, 1.0);
  const Report report = Build();
  const nlohmann::json json = nlohmann::json::parse(FormatReportJson(report));
  EXPECT_EQ(json["generator"]["version"], KELVANE_VERSION);
  EXPECT_EQ(json["result"]["fnv1a64"], Fnv1a64Hex(result_));
  EXPECT_EQ(json["run"]["histories"], 987654);
  EXPECT_EQ(json["run"]["beam_width_axial_cm"], 10.0);
  EXPECT_EQ(json["run"]["spectrum_file"], "s120_body.csv");
  EXPECT_EQ(json["uncertainty"]["state"], "used");
  EXPECT_EQ(json["uncertainty"]["seeds"], nlohmann::json::array({0}));
  EXPECT_EQ(json["data_files_fnv1a64"]["Mus.dat"], "aaaabbbbccccdddd");
  const DoseIndices& indices = report.analysis.indices;
  for (const auto& [key, region] : {std::pair{"centre", kCentre},
                                    {"periphery", kPeriphery},
                                    {"weighted", kWeighted},
                                    {"mean", kMean}}) {
    const nlohmann::json& ctdi = json["indices"]["ctdi100"][key];
    EXPECT_NEAR(ctdi["value"].get<double>(), indices.ctdi100[region].value,
                1e-6 * indices.ctdi100[region].value)
        << key;
    EXPECT_NEAR(ctdi["sigma"].get<double>(), *indices.ctdi100[region].sigma,
                1e-6 * *indices.ctdi100[region].sigma)
        << key;
    EXPECT_GT(ctdi["sigma_percent"].get<double>(), 1.0) << key;  // the reference's 1 % at least
  }
  ASSERT_EQ(json["indices"]["lengths"].size(), 8u);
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
  DoseMap other = grid_;
  other.At(0, 1, 1) = 0.5;
  const std::string otherResult = testing::ResultText(header_, other);
  dir_.Write("run.unc", testing::SideFileFor(header_, otherResult, other, 2, 1));
  try {
    Build();
    FAIL() << "a side file of another result was taken";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), (dir_ / "run.unc").string());
    EXPECT_NE(error.message().find("has changed since"), std::string::npos) << error.what();
  }
  const Report report = Build(UncertaintyUse::kNever);
  EXPECT_EQ(report.input.uncertainty.state, UncertaintyStatus::State::kNotUsed);
  EXPECT_FALSE(report.analysis.indices.ctdi100[kCentre].sigma);
}

// A side file that was changed, or does not hold what a side file holds, is refused with a
// message that says why; the same reader serves the viewer.
TEST_F(ReportFiles, ATamperedSideFileIsRefusedAndSaysWhy) {
  const std::string unc = testing::SideFileFor(header_, result_, grid_, 2.5, 0.5);
  const std::size_t rows = header_.size();  // where the first row starts
  // Row k (0-based) of the 8000, its field f (0 the ring number, 1 to 3 the sigmas).
  const auto field = [&](int k, int f) { return rows + 39 * k + (f == 0 ? 0 : 4 + 11 * (f - 1)); };
  const auto replaced = [&](std::size_t at, const std::string& text) {
    std::string edited = unc;
    edited.replace(at, text.size(), text);
    return edited;
  };
  const std::string sealedAt = "checksum fnv1a64 = ";
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"a sigma edited", replaced(field(7, 3), " 0.3500E+01"), "changed after it was written"},
      {"no checksum (an earlier version)", unc.substr(0, unc.rfind(sealedAt)),
       "expected the line \"checksum fnv1a64 = ...\""},
      {"a line after the checksum", unc + "material = water\r\n", "expected nothing after"},
      {"a negative sigma", testing::Resealed(replaced(field(7, 3), " -0.250E+01")),
       "finite relative uncertainty of 0 % or more, found -2.5"},
      {"a sigma that is not a number", testing::Resealed(replaced(field(7, 2), "        NaN")),
       "the sigma of slice 1, ring 8 (a number), found \"NaN\""},
      {"a sigma beyond range", testing::Resealed(replaced(field(9, 1), "   0.1E+999")),
       "the sigma of slice 1, ring 10 (a number), found \"0.1E+999\""},
      {"rings out of order", testing::Resealed(replaced(field(203, 0), "   5")),
       "expected ring number 4 of slice 2 (rings 1 to 200 in order), found 5"},
  };
  for (const auto& c : cases) {
    dir_.Write("run.unc", c.text);
    try {
      Build();
      ADD_FAILURE() << c.name << ": the side file was taken";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), (dir_ / "run.unc").string()) << c.name;
      EXPECT_NE(error.message().find(c.message), std::string::npos)
          << c.name << ": " << error.what();
      EXPECT_NE(error.message().find("no report is written"), std::string::npos) << c.name;
    }
  }
  // The untouched file, and one resealed with nothing changed, are taken.
  for (const std::string& text : {unc, testing::Resealed(unc)}) {
    dir_.Write("run.unc", text);
    EXPECT_EQ(Build().input.uncertainty.state, UncertaintyStatus::State::kUsed);
  }
}

// The phantom's material comes from the side file, as line 2 of the run's ICRUSoft.dat named it.
TEST_F(ReportFiles, TheMaterialIsTheSideFilesOrSaysWhyThereIsNone) {
  const auto sideFile = [&](const std::string& material) {
    std::string unc = testing::SideFileFor(header_, result_, grid_, 2.5, 0.5);
    if (!material.empty()) {
      const std::size_t at = unc.find("dose fnv1a64 = ");
      unc.insert(at, "material = " + material + "\r\n");
    }
    return testing::Resealed(unc);
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    nlohmann::json material;
    std::string text;  // in the JSON's note (when not named) and in the notes on the method
  } cases[] = {
      {"named", [&] { dir_.Write("run.unc", sideFile("water")); }, "water", "(water)"},
      {"not named", [&] { dir_.Write("run.unc", sideFile("")); }, nullptr,
       "material not named in ICRUSoft.dat"},
      {"no side file", [&] { fs::remove(dir_ / "run.unc"); }, nullptr,
       "material not known: no side file run.unc"},
  };
  for (const auto& c : cases) {
    c.prepare();
    const Report report = Build();
    const nlohmann::json json = nlohmann::json::parse(FormatReportJson(report));
    EXPECT_EQ(json["run"]["phantom_material"], c.material) << c.name;
    if (c.material.is_null()) {
      EXPECT_EQ(json["run"]["phantom_material_note"], c.text) << c.name;
    }
    EXPECT_NE(MethodParagraphs(report)[0].find(c.text), std::string::npos)
        << c.name << ": " << MethodParagraphs(report)[0];
    EXPECT_EQ(MethodParagraphs(report)[0].find("soft"), std::string::npos) << c.name;
  }
}

// WriteReportFiles puts the four files in place as a set: a failure on the way (here the last
// file, cut short by a file-size limit in a child process) leaves no folder, no temporary
// folder, and an earlier report as it was.
TEST_F(ReportFiles, AFailedWriteLeavesNoFileAndTheEarlierReportAsItWas) {
  auto files = FormatDataFiles(Build());  // (the fixture's name hides the type's)
  files.pdf = "%PDF-1.4 first\n";
  const ReportPaths paths = ReportPathsFor(dir_ / "run.dose");
  ASSERT_EQ(paths.directory, dir_ / "run_report");
  const std::vector<std::string> before = testing::DirectoryEntries(dir_.path());

  const auto writeCutShort = [&](ExistingReport existing) {
    auto big = files;
    big.pdf = std::string(3u << 20, 'p');  // beyond the limit; the tables are within it
    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{2u << 20, 2u << 20};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      try {
        WriteReportFiles(paths, big, existing);
      } catch (const RunError& error) {
        const std::string message = error.what();
        ::_exit(message.find("run.pdf") != std::string::npos &&
                        message.find("no report is written to") != std::string::npos
                    ? 0
                    : 4);
      }
      ::_exit(5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  EXPECT_EQ(writeCutShort(ExistingReport::kRefuse), 0);
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), before);

  WriteReportFiles(paths, files, ExistingReport::kRefuse);
  const std::vector<std::string> report = testing::DirectoryEntries(paths.directory);
  EXPECT_EQ(report,
            (std::vector<std::string>{"run-profiles.csv", "run.csv", "run.json", "run.pdf"}));
  EXPECT_EQ(writeCutShort(ExistingReport::kReplace), 0);
  EXPECT_EQ(testing::DirectoryEntries(paths.directory), report);
  EXPECT_EQ(testing::ReadFile(paths.pdf), files.pdf);
  std::vector<std::string> withReport = before;
  withReport.push_back("run_report");
  std::sort(withReport.begin(), withReport.end());
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), withReport);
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

TEST_F(ReportCommand, WritesTheFourFilesOfTheDefaultRunIntoItsReportFolder) {
  testing::CopyPhysicsData(dir_.path());
  WriteRunConditions("s120_body.csv", "default", SetupValues{60, 40, 10, 30, 3e5},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir_ / "joken.dat");
  ASSERT_EQ(testing::RunHalvrun1(dir_.path()).exitStatus, 0);
  const testing::ProgramRun run = Report({"default.dose"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output,
            "wrote default_report/default.csv\nwrote default_report/default-profiles.csv\n"
            "wrote default_report/default.json\nwrote default_report/default.pdf\n");
  const fs::path folder = dir_ / "default_report";
  EXPECT_EQ(testing::Lines(testing::ReadFile(folder / "default.csv")).size(), 40u * 150 + 1);
  EXPECT_EQ(testing::Lines(testing::ReadFile(folder / "default-profiles.csv")).size(), 40u * 9 + 1);
  EXPECT_EQ(testing::ReadFile(folder / "default.pdf").substr(0, 5), "%PDF-");
  const nlohmann::json json = nlohmann::json::parse(testing::ReadFile(folder / "default.json"));
  EXPECT_GT(json["indices"]["ctdi100"]["weighted"]["value"].get<double>(), 0.05);
  EXPECT_EQ(json["result"]["file"], "default.dose");
}

// A helical protocol of a real run, in mGy: the series table joins the set, the JSON's CTDIvol is
// CTDIw over the pitch and its mGy the ratio times K_air x mAs / 100, and the PDF's third page
// prints that figure. Options out of their pairs end with status 2, an mAs alone with status 1.
TEST_F(ReportCommand, AHelicalProtocolInMilligrayGoesIntoTheJsonTheSeriesTableAndThePdf) {
  testing::CopyPhysicsData(dir_.path());
  WriteRunConditions("s120_body.csv", "body", SetupValues{60, 40, 4, 32, 3e5},
                     LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                     dir_ / "joken.dat");
  ASSERT_EQ(testing::RunHalvrun1(dir_.path()).exitStatus, 0);
  EXPECT_EQ(Report({"body.dose", "--pitch", "1.5"}).exitStatus, 2);
  EXPECT_EQ(Report({"body.dose", "--mas", "200"}).exitStatus, 1);
  const testing::ProgramRun run = Report(
      {"body.dose", "--pitch", "1.5", "--scan-length", "200", "--kair", "10", "--mas", "300"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.output.find("wrote body_report/body-series.csv\n"), std::string::npos)
      << run.output;
  const fs::path folder = dir_ / "body_report";
  // 40 slices x 3 bands, and the header.
  EXPECT_EQ(testing::Lines(testing::ReadFile(folder / "body-series.csv")).size(), 40u * 3 + 1);
  const nlohmann::json json = nlohmann::json::parse(testing::ReadFile(folder / "body.json"));
  const double ctdiw = json["indices"]["ctdi100"]["weighted"]["value"].get<double>();
  const nlohmann::json& ctdivol = json["series"][0]["ctdivol"]["weighted"];
  EXPECT_NEAR(ctdivol["value"].get<double>(), ctdiw / 1.5, 1e-6 * ctdiw);
  const double mgy = ctdivol["mgy"]["value"].get<double>();
  EXPECT_NEAR(mgy, ctdiw / 1.5 * 30, 1e-5 * mgy);
  EXPECT_NEAR(json["series"][0]["dlp"]["mgy_cm"]["value"].get<double>(), mgy * 20, 1e-4 * mgy);
  if (*KELVANE_PDFTOTEXT == '\0') return;
  const std::string text =
      testing::RunProgram(KELVANE_PDFTOTEXT, {(folder / "body.pdf").string(), "-"}, dir_.path())
          .output;
  EXPECT_NE(text.find("page 4 of 4"), std::string::npos) << text.substr(0, 1500);
  // The protocol's page comes before the method's, which closes the report.
  const std::size_t table = text.find("Scan series (per cent");
  ASSERT_NE(table, std::string::npos) << text.substr(0, 1500);
  const std::size_t end = text.find("page 3 of 4", table);
  ASSERT_NE(end, std::string::npos) << text.substr(table, 1500);
  const std::string page3 = text.substr(table, end - table);
  EXPECT_NE(page3.find(CFixed(mgy, 2) + " \u00b1"), std::string::npos) << CFixed(mgy, 2) << ":\n"
                                                                       << page3.substr(0, 1500);
  EXPECT_LT(text.find("page 3 of 4"), text.find("How the dose and its uncertainty"));
}

// The material that line 2 of the run's ICRUSoft.dat names goes with the run's side file into the
// report's JSON and PDF; the data rows, and so the dose, are those of the shipped file.
TEST_F(ReportCommand, TheReportNamesTheMaterialOfTheRunsDataFile) {
  const struct {
    const char* name;
    const char* line2;  // nullptr: the shipped file's
    nlohmann::json material;
    const char* text;  // in the PDF
  } cases[] = {
      {"shipped", nullptr, "ICRU four-component soft tissue", "ICRU four-component soft tissue"},
      {"water", "1.000  material = water", "water", "water, 30.0 cm across"},
      {"not named", "1.000", nullptr, "material not named in ICRUSoft.dat"},
  };
  for (const auto& c : cases) {
    const fs::path run = dir_ / c.name;
    fs::create_directory(run);
    testing::CopyPhysicsData(run);
    if (c.line2 != nullptr) {
      const fs::path tissue = run / "ICRUSoft.dat";
      testing::WriteFile(tissue, testing::WithCrLfLine(testing::ReadFile(tissue), 2, c.line2));
    }
    WriteRunConditions("s120_body.csv", "m", SetupValues{60, 40, 10, 30, 1e5},
                       LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv")),
                       run / "joken.dat");
    ASSERT_EQ(testing::RunHalvrun1(run).exitStatus, 0) << c.name;
    const testing::ProgramRun report = Report({(run / "m.dose").string()});
    ASSERT_EQ(report.exitStatus, 0) << c.name << ": " << report.errors;
    const nlohmann::json json =
        nlohmann::json::parse(testing::ReadFile(run / "m_report" / "m.json"));
    EXPECT_EQ(json["run"]["phantom_material"], c.material) << c.name;
    if (*KELVANE_PDFTOTEXT == '\0') continue;
    const std::string text =
        testing::RunProgram(KELVANE_PDFTOTEXT, {(run / "m_report" / "m.pdf").string(), "-"}, run)
            .output;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ":\n" << text.substr(0, 1500);
    EXPECT_EQ(text.find("ICRU soft tissue"), std::string::npos) << c.name;
  }
}

// The run's records in the JSON and on page 1: the run's date from NAME.h5, the report's own
// date, the seeds (one run in chunks, one single stream, a merge), the spectrum's comment line
// from the spectrum file beside the result (and why there is none when it is missing or another
// spectrum), joken.dat's bowtie, the phantom's preset and the estimator.
TEST_F(ReportCommand, TheRunsRecordsGoIntoTheJsonAndThePdf) {
  testing::CopyPhysicsData(dir_.path());
  fs::copy_file(testing::DataFile("spectra/s120_body.csv"), dir_ / "s120_body.csv");
  const testing::ProgramRun joken =
      testing::RunProgram(testing::BuiltProgram("tools/joken/kelvane-joken"),
                          {"--spectrum", "s120_body.csv", "--phantom", "ctdi-body", "--result", "r",
                           "--width-axial", "1", "--histories", "1e5"},
                          dir_.path());
  ASSERT_EQ(joken.exitStatus, 0) << joken.output;
  testing::ProgramOptions enter;
  enter.input = "\n\n";
  const auto halvrun1 = [&](const std::vector<std::string>& options, const std::string& name) {
    const testing::ProgramRun run =
        testing::RunProgram(testing::Halvrun1(), options, dir_.path(), enter);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    for (const char* extension : {".dose", ".unc", ".sums", ".h5"}) {
      fs::rename(dir_ / (std::string("r") + extension), dir_ / (name + extension));
    }
  };
  halvrun1({"--seed", "0"}, "seed0");
  halvrun1({"--seed", "1"}, "seed1");
  halvrun1({"--single-stream"}, "single");
  halvrun1({"--seed", "3", "--estimator", "track-length"}, "track");
  const testing::ProgramRun merge =
      testing::RunProgram(testing::BuiltProgram("tools/merge/kelvane-merge"),
                          {"seed0.dose", "seed1.dose", "-o", "merged.dose"}, dir_.path());
  ASSERT_EQ(merge.exitStatus, 0) << merge.output;
  const std::string spectrumLine =
      testing::LinesWithoutCr(testing::ReadFile(dir_ / "s120_body.csv")).front();
  const RunConditions conditions = LoadRunConditions(dir_ / "joken.dat");

  const struct {
    const char* name;
    nlohmann::json seeds;
    bool singleStream;
    const char* estimator;
    const char* seedsText;  // on page 1
  } cases[] = {
      {"seed0", {0}, false, "analog (at the interactions)", "0, in chunks"},
      {"single", {0}, true, "analog (at the interactions)", "0, one single stream"},
      {"track", {3}, false, "track-length", "3, in chunks"},
      {"merged", {0, 1}, false, "analog (at the interactions)", "0 1, a merge of 2 runs"},
  };
  // "2027-01-02T04:25:14Z": digits where the pattern has 9.
  const auto isUtcDate = [](const std::string& text) {
    const std::string pattern = "9999-99-99T99:99:99Z";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    const testing::ProgramRun run = Report({name + ".dose"});
    ASSERT_EQ(run.exitStatus, 0) << name << ": " << run.errors;
    const nlohmann::json json =
        nlohmann::json::parse(testing::ReadFile(dir_ / (name + "_report") / (name + ".json")));
    const nlohmann::json& records = json["run"];
    const std::string runDate = ReadHdf5Result(dir_ / (name + ".h5"), name).runDate;
    EXPECT_EQ(records["run_date"], runDate) << name;
    EXPECT_EQ(records["run_date_source"], name + ".h5") << name;
    const std::string made = json["generator"]["report_date"].get<std::string>();
    EXPECT_TRUE(isUtcDate(made)) << made;
    EXPECT_GE(made, runDate) << name;
    EXPECT_EQ(records["seeds"], c.seeds) << name;
    EXPECT_EQ(records["single_stream"], c.singleStream) << name;
    EXPECT_EQ(records["estimator"], c.estimator) << name;
    EXPECT_EQ(records["estimator_source"], name + ".sums") << name;
    EXPECT_EQ(records["spectrum_comment"], spectrumLine) << name;
    EXPECT_EQ(records["phantom_preset"], "ctdi-body") << name;
    const nlohmann::json& rows = records["bowtie"]["off_axis_cm_and_aluminium_cm"];
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(conditions.bowtieLastIndex + 1)) << name;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const BowtieRow& expected = conditions.bowtieProfile[row + 1];
      EXPECT_FLOAT_EQ(rows[row][0].get<float>(), expected.offAxisPosition) << name << row;
      EXPECT_FLOAT_EQ(rows[row][1].get<float>(), expected.filterPath) << name << row;
    }
    if (*KELVANE_PDFTOTEXT == '\0') continue;
    const std::string text =
        testing::RunProgram(
            KELVANE_PDFTOTEXT,
            {"-l", "1", (dir_ / (name + "_report") / (name + ".pdf")).string(), "-"}, dir_.path())
            .output;
    for (const std::string& expected :
         {runDate + " (" + name + ".h5)", made, std::string(c.seedsText), std::string(c.estimator),
          std::string("preset ctdi-body"), spectrumLine.substr(0, spectrumLine.find(", flat"))}) {
      EXPECT_NE(text.find(expected), std::string::npos) << name << ": " << expected << " in\n"
                                                        << text.substr(0, 2500);
    }
  }

  // Without the files that hold them, the records say so rather than guess.
  fs::copy_file(testing::DataFile("spectra/s140_body.csv"), dir_ / "s120_body.csv",
                fs::copy_options::overwrite_existing);
  fs::remove(dir_ / "seed0.h5");
  const testing::ProgramRun other = Report({"seed0.dose", "--force"});
  ASSERT_EQ(other.exitStatus, 0) << other.errors;
  nlohmann::json json =
      nlohmann::json::parse(testing::ReadFile(dir_ / "seed0_report" / "seed0.json"));
  EXPECT_EQ(json["run"]["run_date"], nullptr);
  EXPECT_NE(json["run"]["run_date_source"].get<std::string>().find("no seed0.h5"),
            std::string::npos)
      << json["run"]["run_date_source"];
  EXPECT_EQ(json["run"]["spectrum_comment"], nullptr);
  EXPECT_NE(json["run"]["spectrum_comment_source"].get<std::string>().find("not the run's"),
            std::string::npos)
      << json["run"]["spectrum_comment_source"];
  EXPECT_EQ(json["run"]["phantom_preset"], "ctdi-body");
  fs::remove(dir_ / "s120_body.csv");
  fs::remove(dir_ / "seed0.sums");
  ASSERT_EQ(Report({"seed0.dose", "--force"}).exitStatus, 0);
  json = nlohmann::json::parse(testing::ReadFile(dir_ / "seed0_report" / "seed0.json"));
  EXPECT_EQ(json["run"]["spectrum_comment"], nullptr);
  EXPECT_NE(json["run"]["spectrum_comment_source"].get<std::string>().find(
                "no s120_body.csv lies beside the result"),
            std::string::npos)
      << json["run"]["spectrum_comment_source"];
  EXPECT_EQ(json["run"]["estimator"], nullptr);
  EXPECT_EQ(json["run"]["bowtie"], nullptr);
  // The seeds are the side file's.
  EXPECT_EQ(json["run"]["seeds"], nlohmann::json({0}));
  EXPECT_EQ(json["run"]["seeds_source"], "seed0.unc");
}

// A word of a PDF page as pdftotext -bbox gives it, in points from the page's top-left corner.
struct PageWord {
  std::string text;
  double left, top, right, bottom;
};
struct PdfPage {
  double width = 0, height = 0;
  std::vector<PageWord> words;
};

// The pages of the PDF with their words, as pdftotext -bbox reads them.
std::vector<PdfPage> PdfWords(const fs::path& pdf) {
  const std::string html =
      testing::RunProgram(KELVANE_PDFTOTEXT, {"-bbox", pdf.string(), "-"}, pdf.parent_path())
          .output;
  std::vector<PdfPage> pages;
  // The number of the attribute `name="..."` of an element's line.
  const auto attribute = [](const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=\"");
    double value = 0;
    if (at == std::string::npos) return value;
    const std::size_t from = at + name.size() + 3;
    ParseCNumber(line.substr(from, line.find('"', from) - from), value);
    return value;
  };
  for (const std::string& line : testing::Lines(html)) {
    if (line.find("<page ") != std::string::npos) {
      pages.push_back({attribute(line, "width"), attribute(line, "height"), {}});
    } else if (const std::size_t open = line.find("<word ");
               open != std::string::npos && !pages.empty()) {
      const std::size_t from = line.find('>', open) + 1;
      pages.back().words.push_back({line.substr(from, line.find("</word>", from) - from),
                                    attribute(line, "xMin"), attribute(line, "yMin"),
                                    attribute(line, "xMax"), attribute(line, "yMax")});
    }
  }
  return pages;
}

// Every word of every page lies 8 mm or more inside the page's edges, and no two words overlap
// (by more than half a point each way): nothing is clipped by a printer, runs off a table or is
// written over another text.
::testing::AssertionResult WordsInsideThePageAndApart(const fs::path& pdf) {
  const std::vector<PdfPage> pages = PdfWords(pdf);
  if (pages.empty()) return ::testing::AssertionFailure() << "no page in " << pdf;
  const double edge = 8 * 72 / 25.4;
  for (std::size_t number = 0; number < pages.size(); ++number) {
    const PdfPage& page = pages[number];
    for (std::size_t i = 0; i < page.words.size(); ++i) {
      const PageWord& a = page.words[i];
      if (a.left < edge || a.top < edge || a.right > page.width - edge ||
          a.bottom > page.height - edge) {
        return ::testing::AssertionFailure()
               << "page " << number + 1 << ": \"" << a.text << "\" reaches " << a.left << " to "
               << a.right << " pt across, " << a.top << " to " << a.bottom << " pt down, of "
               << page.width << " x " << page.height;
      }
      for (std::size_t j = i + 1; j < page.words.size(); ++j) {
        const PageWord& b = page.words[j];
        const double across = std::min(a.right, b.right) - std::max(a.left, b.left);
        const double down = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
        if (across > 0.5 && down > 0.5) {
          return ::testing::AssertionFailure() << "page " << number + 1 << ": \"" << a.text
                                               << "\" and \"" << b.text << "\" overlap";
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The reports of a helical body protocol (the 15 cm CTDI body phantom on the result file's grid,
// with its pencil chambers, in mGy) and of a wide beam (the 60 cm phantom of NAME.h5 alone, by
// the IEC method against a 40 mm result): four pages each whose every word stays inside the page
// and clear of the others.
TEST_F(ReportCommand, TheWordsOfAProtocolsPagesStayInsideThePageAndApart) {
  if (*KELVANE_PDFTOTEXT == '\0') GTEST_SKIP() << "pdftotext (poppler-utils) was not found";
  testing::CopyPhysicsData(dir_.path());
  fs::copy_file(testing::DataFile("spectra/s120_body.csv"), dir_ / "s120_body.csv");
  const auto run = [&](const std::string& phantom, const std::string& width,
                       const std::string& name) {
    const testing::ProgramRun joken =
        testing::RunProgram(testing::BuiltProgram("tools/joken/kelvane-joken"),
                            {"--spectrum", "s120_body.csv", "--phantom", phantom, "--result", name,
                             "--width-axial", width, "--histories", "1e5"},
                            dir_.path());
    ASSERT_EQ(joken.exitStatus, 0) << joken.output;
    testing::ProgramOptions enter;
    enter.input = "\n\n";
    const testing::ProgramRun engine =
        testing::RunProgram(testing::Halvrun1(), {"--chamber"}, dir_.path(), enter);
    ASSERT_EQ(engine.exitStatus, 0) << engine.output;
  };
  run("ctdi-body", "1", "body");
  run("wide-beam", "16", "wide");
  run("wide-beam", "4", "reference");
  const struct {
    const char* result;
    std::vector<std::string> options;
    const char* pdf;
  } cases[] = {
      {"body.dose",
       {"--pitch", "1", "--scan-length", "300", "--ctdi-air", "20", "--mas", "200"},
       "body_report/body.pdf"},
      {"wide.h5",
       {"--reference-width-result", "reference.h5", "--pitch", "1", "--scan-length", "300",
        "--ctdi-air", "20", "--mas", "200"},
       "wide_report/wide.pdf"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {c.result};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const testing::ProgramRun report = Report(arguments);
    ASSERT_EQ(report.exitStatus, 0) << c.result << ": " << report.errors;
    EXPECT_EQ(PdfWords(dir_ / c.pdf).size(), 4u) << c.result;
    EXPECT_TRUE(WordsInsideThePageAndApart(dir_ / c.pdf)) << c.result;
  }
  // The 15 cm body phantom on the 40 cm grid: the series' dose along the axis (the plot at the
  // top of page 3) ends at the phantom's ends, so its farthest z tick (the only negative labels)
  // lies within -75 mm.
  const std::vector<PdfPage> body = PdfWords(dir_ / "body_report" / "body.pdf");
  ASSERT_EQ(body.size(), 4u);
  int farthest = 0;
  for (const PageWord& word : body[2].words) {
    int value = 0;
    const char* end = word.text.data() + word.text.size();
    const bool whole = std::from_chars(word.text.data(), end, value).ptr == end;
    if (word.top < 95 * 72 / 25.4 && whole) farthest = std::min(farthest, value);
  }
  EXPECT_GE(farthest, -75);
  EXPECT_LE(farthest, -40);
  // The records of a result that only NAME.h5 and NAME.sums hold.
  const nlohmann::json json =
      nlohmann::json::parse(testing::ReadFile(dir_ / "wide_report" / "wide.json"));
  EXPECT_EQ(json["run"]["run_date"], ReadHdf5Result(dir_ / "wide.h5", "wide.h5").runDate);
  EXPECT_EQ(json["run"]["seeds_source"], "wide.h5");
  EXPECT_EQ(json["run"]["estimator_source"], "wide.sums");
  EXPECT_EQ(json["run"]["bowtie_source"], "joken.dat in wide.h5");
  EXPECT_EQ(json["run"]["phantom_preset"], "wide-beam");
}

TEST_F(ReportCommand, BadInputEndsWithStatusOneNamingTheFileAndWritesNothing) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  const DoseMap grid = testing::GridOf(Marked);
  const std::string result = testing::ResultText(header, grid);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    std::string named;  // in the message
  };
  const Case cases[] = {
      {"missing result", [] {}, {"none.dose"}, "none.dose"},
      {"short result",
       [&] { dir_.Write("run.dose", result.substr(0, 5000)); },
       {"run.dose"},
       "run.dose:"},
      {"side file of other conditions",
       [&] {
         dir_.Write("run.dose", result);
         const std::string otherHeader = testing::ResultHeaderLines(5, 30);
         dir_.Write(
             "run.unc",
             testing::SideFileFor(otherHeader, testing::ResultText(otherHeader, grid), grid, 2, 1));
       },
       {"run.dose"},
       "run.unc"},
      {"folder under a file",
       [&] {
         dir_.Write("run.dose", result);
         dir_.Write("no", "a file");
       },
       {"run.dose", "-o", "no/such/folder"},
       "no/such: cannot make the folder"},
      {"a file where the folder goes",
       [&] {
         dir_.Write("run.dose", result);
         dir_.Write("run_report", "a file");
       },
       {"run.dose", "--force"},
       "run_report: exists and is not a folder"},
      {"length beyond the phantom",
       [&] { dir_.Write("run.dose", result); },
       {"run.dose", "--length", "450"},
       "450"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : testing::DirectoryEntries(dir_.path())) fs::remove(dir_ / name);
    c.prepare();
    const std::vector<std::string> before = testing::DirectoryEntries(dir_.path());
    const testing::ProgramRun run = Report(c.arguments);
    EXPECT_EQ(run.exitStatus, 1) << c.name << ": " << run.errors;
    EXPECT_NE(run.errors.find("kelvane-report: "), std::string::npos) << c.name;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << c.name << ": " << run.errors;
    EXPECT_EQ(testing::DirectoryEntries(dir_.path()), before) << c.name;
  }
}

// An earlier report is replaced only with --force, and then as a whole; a folder that holds
// anything else is never replaced.
TEST_F(ReportCommand, AnEarlierReportIsReplacedWholeOnlyWithForce) {
  const std::string header = testing::ResultHeaderLines(10, 30);
  dir_.Write("s120_body.dose", testing::ResultText(header, testing::GridOf(Marked)));
  ASSERT_EQ(Report({"s120_body.dose"}).exitStatus, 0);
  const fs::path folder = dir_ / "s120_body_report";
  const std::vector<std::string> report = {"s120_body-profiles.csv", "s120_body.csv",
                                           "s120_body.json", "s120_body.pdf"};
  ASSERT_EQ(testing::DirectoryEntries(folder), report);
  // An earlier report: its summary marked, and a PDF of another name beside it.
  testing::WriteFile(folder / "s120_body.json", "{}\n");
  testing::WriteFile(folder / "earlier.pdf", "%PDF-");

  const testing::ProgramRun refused = Report({"s120_body.dose"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find("s120_body_report: holds a report already"), std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find("--force"), std::string::npos) << refused.errors;
  EXPECT_EQ(testing::ReadFile(folder / "s120_body.json"), "{}\n");

  const testing::ProgramRun forced = Report({"s120_body.dose", "--force"});
  EXPECT_EQ(forced.exitStatus, 0) << forced.errors;
  EXPECT_EQ(testing::DirectoryEntries(folder), report);
  EXPECT_NE(testing::ReadFile(folder / "s120_body.json"), "{}\n");
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()),
            (std::vector<std::string>{"s120_body.dose", "s120_body_report"}));

  // A spectrum file, or a folder, in it: not a report's, so the folder is kept even with --force.
  const std::string spectrum = testing::ReadFile(testing::DataFile("spectra/s120_body.csv"));
  for (const char* stranger : {"notes", "s120_body.csv"}) {
    if (std::string(stranger) == "notes") {
      fs::create_directory(folder / stranger);
    } else {
      fs::remove(folder / "notes");
      testing::WriteFile(folder / stranger, spectrum);
    }
    const std::vector<std::string> held = testing::DirectoryEntries(folder);
    const testing::ProgramRun kept = Report({"s120_body.dose", "--force"});
    EXPECT_EQ(kept.exitStatus, 1) << stranger;
    EXPECT_NE(kept.errors.find(std::string(stranger) + ": is not a file of a report"),
              std::string::npos)
        << kept.errors;
    EXPECT_EQ(testing::DirectoryEntries(folder), held) << stranger;
  }
  EXPECT_EQ(testing::ReadFile(folder / "s120_body.csv"), spectrum);
  // Into another, new folder.
  const testing::ProgramRun elsewhere = Report({"s120_body.dose", "-o", "reports/"});
  EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.errors;
  EXPECT_EQ(testing::DirectoryEntries(dir_ / "reports"), report);
  // The folders above it are made as needed; a batch run says nothing on stderr.
  const testing::ProgramRun nested = Report({"s120_body.dose", "-o", "runs/today/report"});
  EXPECT_EQ(nested.exitStatus, 0) << nested.errors;
  EXPECT_EQ(testing::DirectoryEntries(dir_ / "runs" / "today" / "report"), report);
  EXPECT_EQ(nested.errors, "");
}

}  // namespace
}  // namespace kelvane::report
