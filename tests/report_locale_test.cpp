// Numbers in every locale: the report's files and the PDF's text, the viewer's colour bar and
// read-outs, the set-up screen's refusals and the number fields of the result files are the same
// bytes under a decimal-comma locale (de_DE.UTF-8, as a Qt program takes it from the user's
// environment) as in the C locale.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/setup_rules.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/number_format.h"
#include "frontend/viewer/colour_scale.h"
#include "frontend/viewer/number_text.h"
#include "report/pdf/report_pdf.h"
#include "report/report.h"
#include "tests/report_test_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocale = "de_DE.UTF-8";

// The decimal-comma locale for the whole test program: the system's when it has one, otherwise
// compiled by localedef into a scratch folder that LOCPATH then names. Empty when neither works
// (the test is skipped, saying why).
class LocaleSource {
 public:
  static LocaleSource& Get() {
    static LocaleSource source;
    return source;
  }
  const std::string& problem() const { return problem_; }
  const std::string& locpath() const { return locpath_; }

 private:
  LocaleSource() {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool system = std::setlocale(LC_ALL, kLocale) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    if (system) return;
    if (*KELVANE_LOCALEDEF == '\0') {
      problem_ = std::string(kLocale) + " is not installed and localedef was not found";
      return;
    }
    const fs::path target = folder_.path() / kLocale;
    const testing::ProgramRun run = testing::RunProgram(
        KELVANE_LOCALEDEF, {"-i", "de_DE", "-f", "UTF-8", target.string()}, folder_.path());
    // localedef exits 1 for warnings about the locale source and still writes the locale.
    if (!fs::exists(target / "LC_NUMERIC")) {
      problem_ = "localedef cannot make " + std::string(kLocale) +
                 " (install the locales "
                 "package): " +
                 run.output;
      return;
    }
    locpath_ = folder_.path().string();
  }

  testing::ScratchDirectory folder_{"locale"};
  std::string locpath_;
  std::string problem_;
};

// Runs the program's code in the decimal-comma locale, LC_ALL as Qt sets it from LANG, and
// restores the C locale after it.
class DecimalComma {
 public:
  DecimalComma() : saved_(std::setlocale(LC_ALL, nullptr)) {
    if (const char* locpath = std::getenv("LOCPATH")) savedLocpath_ = locpath;
    const std::string& locpath = LocaleSource::Get().locpath();
    if (!locpath.empty()) ::setenv("LOCPATH", locpath.c_str(), 1);
    active_ = std::setlocale(LC_ALL, kLocale) != nullptr;
  }
  ~DecimalComma() {
    std::setlocale(LC_ALL, saved_.c_str());
    if (savedLocpath_) {
      ::setenv("LOCPATH", savedLocpath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  DecimalComma(const DecimalComma&) = delete;
  DecimalComma& operator=(const DecimalComma&) = delete;
  // Whether the locale is in force and writes a decimal comma, as printf shows.
  bool Active() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return active_ && std::string(text) == "0,5";
  }

 private:
  std::string saved_;
  std::optional<std::string> savedLocpath_;
  bool active_ = false;
};

// A named text of the programs' writers and formatters.
struct Text {
  std::string name;
  std::function<std::string()> make;
};

// `texts` made in the C locale and in the decimal-comma locale, byte for byte the same.
void ExpectTheSameInBothLocales(const std::vector<Text>& texts) {
  std::vector<std::string> inC;
  for (const Text& text : texts) inC.push_back(text.make());
  const DecimalComma comma;
  ASSERT_TRUE(comma.Active()) << "the decimal-comma locale is not in force";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string made = texts[i].make();
    if (made == inC[i]) continue;
    // Name the first line that differs.
    const std::vector<std::string> a = testing::Lines(inC[i]), b = testing::Lines(made);
    std::size_t line = 0;
    while (line < a.size() && line < b.size() && a[line] == b[line]) ++line;
    ADD_FAILURE() << texts[i].name << ", line " << line + 1 << ": C locale \""
                  << (line < a.size() ? a[line] : "") << "\", " << kLocale << " \""
                  << (line < b.size() ? b[line] : "") << "\"";
  }
}

class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LocaleSource::Get().problem().empty()) GTEST_SKIP() << LocaleSource::Get().problem();
    // Doses and sigmas that need decimals everywhere, with a side file (the sigma columns).
    grid_ =
        testing::GridOf([](int s, int r) { return r <= 150 ? 0.25 + s / 80.0 + r / 700.0 : 0; });
    header_ = testing::ResultHeaderLines(10, 30);
    result_ = testing::ResultText(header_, grid_);
    dir_.Write("run.dose", result_);
    dir_.Write("run.unc", testing::SideFileFor(header_, result_, grid_, 2.75, 0.625));
  }
  // The report made at one fixed time, so that its date is the same text in both locales.
  Report Build() const {
    ReportSettings settings;
    settings.lengthsMm.push_back(125.5);
    Report report =
        BuildReport(ReadReportInput(dir_ / "run.dose", UncertaintyUse::kWhenItMatches), settings);
    report.madeAt = std::chrono::system_clock::from_time_t(1798859045);  // 2027-01-02T03:04:05Z
    return report;
  }

  testing::ScratchDirectory dir_;
  DoseMap grid_;
  std::string header_, result_;
};

TEST_F(DecimalCommaLocale, TheReportsFilesAreTheBytesOfTheCLocale) {
  ExpectTheSameInBothLocales({
      {"the cell table", [&] { return FormatCellTable(Build().input); }},
      {"the profile table", [&] { return FormatProfileTable(Build()); }},
      {"the JSON summary", [&] { return FormatReportJson(Build()); }},
      {"the report's date", [&] { return UtcDateText(Build().madeAt); }},
      {"a report's failure message",
       [&] {
         ReportSettings bad;
         bad.lengthsMm.push_back(450.5);
         try {
           BuildReport(ReadReportInput(dir_ / "run.dose", UncertaintyUse::kNever), bad);
         } catch (const std::exception& error) {
           return std::string(error.what());
         }
         return std::string("no failure");
       }},
  });
}

// The PDF's text as pdftotext reads it (the file's bytes hold its creation time).
TEST_F(DecimalCommaLocale, ThePdfsTextIsTheTextOfTheCLocale) {
  if (*KELVANE_PDFTOTEXT == '\0') GTEST_SKIP() << "pdftotext (poppler-utils) was not found";
  int made = 0;
  const auto pdfText = [&] {
    const fs::path pdf = dir_ / ("report" + std::to_string(++made) + ".pdf");
    testing::WriteFile(pdf, RenderReportPdf(Build()));
    return testing::RunProgram(KELVANE_PDFTOTEXT, {pdf.string(), "-"}, dir_.path()).output;
  };
  ExpectTheSameInBothLocales({{"the PDF's text", pdfText}});
  // The text of the one made in the decimal-comma locale holds the numbers with their points.
  const std::string text =
      testing::RunProgram(KELVANE_PDFTOTEXT, {(dir_ / "report2.pdf").string(), "-"}, dir_.path())
          .output;
  EXPECT_NE(text.find("60.0 cm"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("2027-01-02T03:04:05Z"), std::string::npos) << text.substr(0, 2000);
}

TEST_F(DecimalCommaLocale, TheFrontEndsNumbersAndTheResultFieldsAreTheBytesOfTheCLocale) {
  const auto labels = [](double top) {
    std::string text;
    for (const std::string& label : frontend::ScaleLabels(top)) text += label + "\n";
    return text;
  };
  ExpectTheSameInBothLocales({
      {"the colour bar of the fixed scale", [&] { return labels(100); }},
      {"the colour bar of 1.2", [&] { return labels(1.2); }},
      {"the colour bar of 0.014", [&] { return labels(0.014); }},
      {"the colour bar of 7e5", [&] { return labels(7e5); }},
      {"the read-outs",
       [] {
         return frontend::FormatFixed(12.35, 1, 1) + " " + frontend::FormatFixed(3.25, 2, 1) + " " +
                frontend::FormatExponent(1.5e8, 1) + " " + frontend::NumberText(152.5) + " " +
                frontend::SingleText(12.5f);
       }},
      {"the set-up screen's refusals",
       [] {
         const SpectrumSet spectrum = LoadSpectrumSet(testing::DataFile("spectra/s120_body.csv"));
         std::string text;
         for (const SetupValues& values :
              {SetupValues{60, 40, 10, 1000.5, 1e6}, SetupValues{60, 40, 0.05, 30, 1e6}}) {
           const std::optional<SetupRefusal> refusal =
               CheckSetup("s120_body.csv", "run", values, spectrum);
           text += refusal ? refusal->reason + "\n" : "none\n";
         }
         return text;
       }},
      {"the phantom file, written and read back",
       [] {
         PhantomConditions phantom;
         phantom.length = 123.25;
         phantom.ringWidth = 0.05;
         phantom.sliceWidth = 0.125;
         const std::string text = FormatPhantomConditions(phantom);
         const PhantomConditions read = ParsePhantomConditions(text);
         return text + FormatPhantomConditions(read) +
                PhantomDialogueLines(read, 32.5, "water").front();
       }},
      {"the Fortran fields",
       [] {
         return FortranE(0.12345, 11, 4) + FortranE(-2.5e-7, 11, 4) + FortranF(60.25, 5, 1) +
                ScientificField(0.0045, 9, 3) + FormatZeroFilled(1.15, 3, 1) +
                FormatExponentPattern(3e5, 3) + CFixed(2.5, 2) + CGeneral(0.1) +
                CScientific(1e6, 2);
       }},
  });
  // The fixed scale reads 0, 10, ..., 100 whatever the locale.
  const DecimalComma comma;
  ASSERT_TRUE(comma.Active());
  EXPECT_EQ(labels(100), "0\n10\n20\n30\n40\n50\n60\n70\n80\n90\n100\n");
  double parsed = 0;
  EXPECT_TRUE(ParseCNumber("1.25", parsed));
  EXPECT_EQ(parsed, 1.25);
  EXPECT_FALSE(ParseCNumber("1,25", parsed));
}

}  // namespace
}  // namespace kelvane::report

int main(int argc, char** argv) {
  // The PDF's text needs a QGuiApplication; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::setlocale(LC_ALL, "C");  // Qt took the environment's; each test sets the one it checks
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
