// The report's data files (the cell and profile tables and the JSON summary), how it takes the
// side file, and kelvane-report: the four files of a real run, and what it does with bad input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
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
  void WriteSideFile(double cellPercent, double referencePercent) {
    dir_.Write("run.unc",
               testing::SideFileFor(header_, result_, grid_, cellPercent, referencePercent));
  }
  Report Build(UncertaintyUse use = UncertaintyUse::kWhenItMatches) {
    return BuildReport(ReadReportInput(dir_ / "run.dose", use), ReportSettings{});
  }

  testing::ScratchDirectory dir_;
  DoseMap grid_;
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
  input.phantomLength = 12;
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
// CTDIw over the pitch and its mGy the ratio times K_air x mAs / 100, and the PDF's fourth page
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
  const std::size_t table = text.find("Scan series (per cent");
  ASSERT_NE(table, std::string::npos) << text.substr(0, 1500);
  const std::string page4 = text.substr(table);
  EXPECT_NE(page4.find(CFixed(mgy, 2) + " \u00b1"), std::string::npos) << CFixed(mgy, 2) << ":\n"
                                                                       << page4.substr(0, 1500);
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
