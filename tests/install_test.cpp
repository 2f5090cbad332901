// The package as a new user meets it: the Debian package is made from this build tree with CPack
// and unpacked into a scratch root by the test install_test_package (packaging/test_package.cmake;
// without dpkg-deb, the tree is installed there with `cmake --install`), and its programs run
// from there, as a user who is not root when the suite
// runs as root, under an empty scratch HOME, with a PATH and an environment that lead to neither
// the source nor the build tree. The manual pages' worked examples run as they are printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The user the programs run as when the suite runs as root: nobody.
constexpr unsigned kUser = 65534;

class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path root = KELVANE_PACKAGE_ROOT;
    std::error_code error;
    const std::vector<std::string> madeBy = fs::exists(root / "made-by", error)
                                                ? testing::Lines(ReadFile(root / "made-by"))
                                                : std::vector<std::string>{};
    made_ = !madeBy.empty();
    packaged_ = made_ && madeBy[0] == "dpkg-deb";
    if (packaged_ && madeBy.size() > 1) debian_ = madeBy[1];
    prefix_ = root / "tree" / "usr";
  }
  void SetUp() override {
    ASSERT_TRUE(made_) << "no package under " << KELVANE_PACKAGE_ROOT
                       << ": the test install_test_package makes it";
    if (geteuid() == 0) {
      ASSERT_EQ(chown(home_.path().c_str(), kUser, kUser), 0);
    }
  }

  // Runs `command` in `directory` with nothing of the calling environment but a scratch HOME,
  // the installed bin folder before the system's PATH, and no display.
  testing::ProgramRun RunInstalled(const std::vector<std::string>& command,
                                   const fs::path& directory, const std::string& input = "") const {
    std::vector<std::string> arguments;
    std::string program = "/usr/bin/env";
    if (geteuid() == 0) {
      program = "/usr/bin/setpriv";
      arguments = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                   "--clear-groups", "/usr/bin/env"};
    }
    for (const std::string& word :
         std::vector<std::string>{"-i", "HOME=" + home_.path().string(),
                                  "PATH=" + (prefix_ / "bin").string() + ":/usr/bin:/bin",
                                  "QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"}) {
      arguments.push_back(word);
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    testing::ProgramOptions options;
    options.input = input;
    options.separateErrors = true;
    return testing::RunProgram(program, arguments, directory, options);
  }

  // An installed manual page as text.
  static std::string Page(const std::string& name) {
    const fs::path page = prefix_ / "share" / "man" / "man1" / (name + ".1");
    if (fs::exists(page)) return ReadFile(page);
    return testing::RunProgram("/bin/gzip", {"-dc", page.string() + ".gz"}, prefix_).output;
  }

  // A line of a page as printed: "\-" is a hyphen, "\e" a backslash.
  static std::string Unescaped(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
        text += line[i + 1] == '-' ? '-' : '\\';
        ++i;
      } else {
        text += line[i];
      }
    }
    return text;
  }

  // The commands of a page's EXAMPLES section, as a shell reads them off the printed page.
  static std::string Examples(const std::string& page) {
    const std::string text = Page(page);
    const std::size_t section = text.find("\n.SH EXAMPLES\n");
    if (section == std::string::npos) return {};
    std::string commands;
    bool verbatim = false;
    std::size_t at = section + 1;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (verbatim && line == ".fi") {
        verbatim = false;
      } else if (verbatim) {
        commands += Unescaped(line) + "\n";
      } else if (line == ".nf") {
        verbatim = true;
      } else if (line.rfind(".SH ", 0) == 0 && at > section + 14) {
        break;
      }
    }
    return commands;
  }

  testing::ScratchDirectory home_{"install-home"};
  static fs::path prefix_;
  static fs::path debian_;
  static bool made_;
  static bool packaged_;
};

fs::path InstalledPackage::prefix_;
fs::path InstalledPackage::debian_;
bool InstalledPackage::made_ = false;
bool InstalledPackage::packaged_ = false;

const char* const kPrograms[] = {"Halvrun1",      "Kelvane-1",        "kelvane",
                                 "kelvane-joken", "kelvane-spectrum", "kelvane-physics-data",
                                 "kelvane-merge", "kelvane-report",   "kelvane-sweep"};

TEST_F(InstalledPackage, HoldsTheProgramsDataDocumentsAndDesktopEntry) {
  for (const fs::path& file :
       {fs::path("share/kelvane/ICRUSoft.dat"), fs::path("share/kelvane/AirMUtr.dat"),
        fs::path("share/kelvane/Mus.dat"), fs::path("share/kelvane/samples/joken.dat"),
        fs::path("share/kelvane/spectra/s120_body.csv"),
        fs::path("share/kelvane/translations/kelvane_en.qm"),
        fs::path("share/kelvane/materials/pmma.dat"), fs::path("share/kelvane/materials/water.dat"),
        fs::path("share/kelvane/materials/polyethylene.dat"),
        fs::path("share/applications/kelvane.desktop"),
        fs::path("share/icons/hicolor/scalable/apps/kelvane.svg"),
        fs::path("share/doc/kelvane/copyright"), fs::path("share/doc/kelvane/formats.md"),
        fs::path("share/doc/kelvane/README.md")}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  }
  for (const char* program : kPrograms) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "bin" / program)) << program;
    EXPECT_NE(Page(program), "") << program;
  }
  const std::string desktop = ReadFile(prefix_ / "share/applications/kelvane.desktop");
  EXPECT_NE(desktop.find("\nKeywords="), std::string::npos) << desktop;
  // Nothing installed names the trees it was made from, nor (in the package) the compilers.
  for (const fs::path& file : {fs::path("share/applications/kelvane.desktop")}) {
    EXPECT_EQ(ReadFile(prefix_ / file).find(KELVANE_BINARY_DIR), std::string::npos) << file;
  }
  // (The sanitizers keep the source file names of what they check, so their builds are left
  // out of this.)
  for (const char* program : kPrograms) {
    const std::string bytes = ReadFile(prefix_ / "bin" / program);
    if (!KELVANE_SANITIZED) {
      EXPECT_EQ(bytes.find(KELVANE_SOURCE_DIR), std::string::npos) << program;
      EXPECT_EQ(bytes.find(KELVANE_BINARY_DIR), std::string::npos) << program;
    }
    if (packaged_) {
      EXPECT_EQ(bytes.find("GCC: ("), std::string::npos) << program;
    }
  }
}

// The Debian policy checks: no error, warning or pedantic tag, and of the informational ones
// none on the programs' unneeded sections, nor, in a build with the hardening flags (all but
// the sanitizer builds), on their hardening.
TEST_F(InstalledPackage, LintianFindsNoErrorWarningOrPedanticTag) {
  if (!packaged_ || !fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "no .deb or no lintian";
  const testing::ProgramRun run =
      RunInstalled({"/usr/bin/lintian", "--pedantic", "-I", debian_.string()}, home_.path());
  for (const std::string& line : testing::Lines(run.output + run.errors)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ") || line.starts_with("P: "))
        << line;
    if (KELVANE_HARDENED) {
      EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
    }
    EXPECT_EQ(line.find(": binary-has-unneeded-section"), std::string::npos) << line;
  }
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
}

// Every value a page gets at its installation is there: the version in the footer, the
// installed data folder wherever it is named, no placeholder and no empty mention.
TEST_F(InstalledPackage, TheManualPagesHaveTheirValuesFilledIn) {
  const std::string share = (packaged_ ? fs::path("/usr") : prefix_).string() + "/share/kelvane";
  for (const char* program : kPrograms) {
    const std::string page = Page(program);
    EXPECT_NE(page.find("\"Kelvane " KELVANE_VERSION "\""), std::string::npos) << program;
    for (const std::string& line : testing::Lines(page)) {
      // A placeholder @NAME@ left in.
      const std::size_t at = line.find('@');
      const std::size_t end = at == std::string::npos ? at : line.find('@', at + 1);
      EXPECT_FALSE(end != std::string::npos && end > at + 1 &&
                   line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1) == end)
          << program << ": " << line;
      // A font macro with nothing to set in its font.
      for (const char* macro : {".I", ".B", ".IR", ".RI", ".BR", ".RB", ".IB", ".BI"}) {
        EXPECT_NE(line.substr(0, line.find_last_not_of(' ') + 1), macro) << program << ": " << line;
      }
    }
    for (const char* empty : {"(default )", "(default /", "in .\n", "()", "\"\""}) {
      EXPECT_EQ(page.find(empty), std::string::npos) << program << ": " << empty;
    }
    EXPECT_NE(Examples(program), "") << program << " has no worked example";
  }
  for (const char* program : {"Halvrun1", "kelvane", "kelvane-physics-data", "kelvane-spectrum"}) {
    EXPECT_NE(Page(program).find(share), std::string::npos)
        << program << " does not name " << share;
  }
}

TEST_F(InstalledPackage, TheProgramsNameThemselvesAndTheVersion) {
  for (const char* program : kPrograms) {
    const testing::ProgramRun run = RunInstalled({program, "--version"}, home_.path());
    EXPECT_EQ(run.exitStatus, 0) << program << ": " << run.errors;
    EXPECT_EQ(run.output, std::string(program) + " " KELVANE_VERSION "\n") << program;
  }
}

TEST_F(InstalledPackage, TheLauncherChecksItsOptionsBeforeSeedingAndKeepsWhatTheUserChanged) {
  const fs::path work = home_.path() / "Kelvane";
  const testing::ProgramRun bogus = RunInstalled({"kelvane", "--bogus"}, home_.path());
  EXPECT_EQ(bogus.exitStatus, 2);
  EXPECT_NE(bogus.errors.find("--bogus"), std::string::npos) << bogus.errors;
  EXPECT_FALSE(fs::exists(work));

  const testing::ProgramRun prepare = RunInstalled({"kelvane", "--prepare"}, home_.path());
  ASSERT_EQ(prepare.exitStatus, 0) << prepare.errors;
  EXPECT_EQ(prepare.output, work.string() + "\n");
  for (const fs::path& name :
       {fs::path("ICRUSoft.dat"), fs::path("AirMUtr.dat"), fs::path("Mus.dat"),
        fs::path("spectra/s120_body.csv"), fs::path("samples/joken.dat")}) {
    ASSERT_TRUE(fs::is_regular_file(work / name.filename())) << name;
    EXPECT_EQ(ReadFile(work / name.filename()), ReadFile(prefix_ / "share" / "kelvane" / name))
        << name;
  }
  testing::WriteFile(work / "Mus.dat", "edited");
  ASSERT_EQ(RunInstalled({"kelvane", "--prepare"}, home_.path()).exitStatus, 0);
  EXPECT_EQ(ReadFile(work / "Mus.dat"), "edited");
}

// The pages' worked examples, one after another in one home, as a new user would try them:
// seeding, a spectrum, run conditions, the engine, the report, a merge of seeds, other physics
// data and the front end. Each runs as printed and leaves what its page says.
TEST_F(InstalledPackage, TheWorkedExamplesOfThePagesRunAsPrinted) {
  const fs::path work = home_.path() / "Kelvane";
  const struct {
    const char* page;
    std::vector<fs::path> leaves;  // in ~/Kelvane
  } steps[] = {
      {"kelvane", {"joken.dat", "s120_body.csv"}},
      {"kelvane-spectrum", {"s120_hvl8.csv"}},
      {"kelvane-joken", {"joken.dat"}},
      {"Halvrun1", {"s120_body_run.dose", "s120_body_run.unc", "s120_body_run.sums"}},
      {"kelvane-report",
       {"reports/s120_body_run.csv", "reports/s120_body_run-profiles.csv",
        "reports/s120_body_run.json", "reports/s120_body_run.pdf",
        "s120_body_run_report/s120_body_run.pdf"}},
      {"kelvane-merge", {"merged.dose", "merged.unc", "merged.sums"}},
      {"kelvane-physics-data", {"water/ICRUSoft.dat", "water/AirMUtr.dat", "water/Mus.dat"}},
  };
  for (const auto& step : steps) {
    const std::string commands = Examples(step.page);
    ASSERT_NE(commands, "") << step.page;
    const testing::ProgramRun run = RunInstalled({"/bin/sh", "-e", "-c", commands}, home_.path());
    ASSERT_EQ(run.exitStatus, 0) << step.page << ":\n" << commands << run.output << run.errors;
    for (const fs::path& file : step.leaves) {
      EXPECT_TRUE(fs::is_regular_file(work / file)) << step.page << ": " << file;
    }
  }
  // The reader of the installed formats document reads the result, its side file and the
  // report's table of the first job, and finds them agreeing.
  const std::string formats = ReadFile(prefix_ / "share" / "doc" / "kelvane" / "formats.md");
  const std::size_t code = formats.find("```python\n");
  ASSERT_NE(code, std::string::npos);
  const std::string reader =
      formats.substr(code + 10, formats.find("```\n", code + 10) - (code + 10));
  const testing::ProgramRun read =
      RunInstalled({"/usr/bin/python3", "-c", reader, "s120_body_run"}, work);
  ASSERT_EQ(read.exitStatus, 0) << reader << read.output << read.errors;
  EXPECT_NE(read.output.find("s120_body.csv histories 100000.0 cells 6000\n"), std::string::npos)
      << read.output;
  EXPECT_NE(read.output.find("CTDI100 weighted: 0."), std::string::npos) << read.output;

  // The front end starts in the working directory and keeps running until it is closed: it is
  // stopped after 3 s, having reported no error of its own.
  const testing::ProgramRun viewer = RunInstalled(
      {"/usr/bin/timeout", "3", "/bin/sh", "-e", "-c", Examples("Kelvane-1")}, home_.path());
  EXPECT_EQ(viewer.exitStatus, 124) << viewer.output << viewer.errors;
  EXPECT_EQ(viewer.errors.find("Kelvane-1: "), std::string::npos) << viewer.errors;
}

// The Python module from the package's Debian Python path: it is found there, takes the
// package's data beside it, runs the engine in the process and writes the result set.
TEST_F(InstalledPackage, ThePythonModuleImportsAndRunsFromThePackage) {
  if (!KELVANE_PYTHON_MODULE) GTEST_SKIP() << "built without the Python module";
  // A sanitizer build's module needs its runtime loaded before the interpreter's libraries, which
  // the installed package's user does not do; the module's own tests preload it.
  if (KELVANE_SANITIZED) GTEST_SKIP() << "the sanitizer build's module is tested by python_tests";
  const fs::path packages = prefix_ / "lib" / "python3" / "dist-packages";
  const char* const script =
      "import sys, kelvane\n"
      "c = kelvane.Conditions.load(sys.argv[1])\n"
      "if hasattr(kelvane, 'spectrum'): c.spectrum = kelvane.spectrum(kv=120, hvl=8.4)\n"
      "r = kelvane.run(c, histories=20000, seed=1)\n"
      "print(kelvane.__file__)\n"
      "print(kelvane.data_dir())\n"
      "print(r.save('python_run'))\n"
      "print('CTDIw', r.indices()['indices']['ctdi100']['weighted']['value'])\n";
  const testing::ProgramRun run =
      RunInstalled({"PYTHONPATH=" + packages.string(), "/usr/bin/python3", "-c", script,
                    (prefix_ / "share" / "kelvane" / "samples" / "joken.dat").string()},
                   home_.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  const std::vector<std::string> lines = testing::Lines(run.output);
  ASSERT_EQ(lines.size(), 4u) << run.output;
  EXPECT_EQ(fs::path(lines[0]).parent_path(), packages) << lines[0];
  EXPECT_EQ(fs::path(lines[1]), prefix_ / "share" / "kelvane") << lines[1];
  EXPECT_EQ(lines[2], "python_run.dose");
  for (const char* file :
       {"python_run.dose", "python_run.unc", "python_run.sums", "python_run.h5"}) {
    EXPECT_TRUE(fs::is_regular_file(home_.path() / file)) << file;
  }
  EXPECT_EQ(lines[3].rfind("CTDIw 0.", 0), 0u) << lines[3];
}

}  // namespace
}  // namespace kelvane
