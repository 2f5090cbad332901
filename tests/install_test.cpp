// `cmake --install` of this build tree into a scratch prefix, and the installed tree on its own:
// the launcher seeds a fresh working directory under a scratch HOME, and the installed Halvrun1
// runs the installed sample conditions there, from the scratch directory, with a PATH and an
// environment that lead to neither the source nor the build tree.
#include <gtest/gtest.h>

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

class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new testing::ScratchDirectory("install-prefix");
    const testing::ProgramRun install = testing::RunProgram(
        KELVANE_CMAKE_COMMAND,
        {"--install", KELVANE_BINARY_DIR, "--prefix", prefix_->path().string()}, prefix_->path());
    installStatus_ = install.exitStatus;
    installOutput_ = install.output;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(installStatus_, 0) << installOutput_; }

  static fs::path Prefix() { return prefix_->path(); }

  // Runs an installed program in `directory` with nothing of the calling environment but a
  // scratch HOME and the system's PATH.
  testing::ProgramRun RunInstalled(const std::vector<std::string>& command,
                                   const fs::path& directory, const std::string& input = "") const {
    std::vector<std::string> arguments = {"-i", "HOME=" + home_.path().string(),
                                          "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    testing::ProgramOptions options;
    options.input = input;
    return testing::RunProgram("/usr/bin/env", arguments, directory, options);
  }

  testing::ScratchDirectory home_{"install-home"};

 private:
  static testing::ScratchDirectory* prefix_;
  static int installStatus_;
  static std::string installOutput_;
};

testing::ScratchDirectory* InstalledTree::prefix_ = nullptr;
int InstalledTree::installStatus_ = -1;
std::string InstalledTree::installOutput_;

TEST_F(InstalledTree, HoldsTheProgramsDataPagesAndDesktopEntry) {
  const fs::path share = Prefix() / "share";
  for (const fs::path& file :
       {fs::path("bin/Halvrun1"), fs::path("bin/Kelvane-1"), fs::path("bin/kelvane"),
        fs::path("share/kelvane/ICRUSoft.dat"), fs::path("share/kelvane/AirMUtr.dat"),
        fs::path("share/kelvane/Mus.dat"), fs::path("share/kelvane/samples/joken.dat"),
        fs::path("share/kelvane/spectra/s120_body.csv"),
        fs::path("share/kelvane/translations/kelvane_en.qm"),
        fs::path("share/kelvane/materials/pmma.dat"), fs::path("share/kelvane/materials/water.dat"),
        fs::path("share/kelvane/materials/polyethylene.dat"),
        fs::path("share/applications/kelvane.desktop"),
        fs::path("share/icons/hicolor/scalable/apps/kelvane.svg"),
        fs::path("share/doc/kelvane/copyright")}) {
    EXPECT_TRUE(fs::is_regular_file(Prefix() / file)) << file;
  }
  for (const char* page : {"Halvrun1", "Kelvane-1", "kelvane"}) {
    const fs::path man = share / "man" / "man1" / page;
    EXPECT_TRUE(fs::exists(man.string() + ".1.gz") || fs::exists(man.string() + ".1")) << page;
  }
  // Nothing installed that is run names the trees it was made from.
  for (const char* text : {"bin/kelvane", "share/applications/kelvane.desktop"}) {
    const std::string contents = ReadFile(Prefix() / text);
    EXPECT_EQ(contents.find(KELVANE_SOURCE_DIR), std::string::npos) << text;
    EXPECT_EQ(contents.find(KELVANE_BINARY_DIR), std::string::npos) << text;
  }
}

TEST_F(InstalledTree, TheLauncherSeedsAWorkingDirectoryWhereTheEngineRunsTheSample) {
  testing::ScratchDirectory elsewhere("install-cwd");
  // The launcher's --prepare seeds ~/Kelvane as a start of the front end would, and exits.
  const testing::ProgramRun prepare =
      RunInstalled({(Prefix() / "bin" / "kelvane").string(), "--prepare"}, elsewhere.path());
  ASSERT_EQ(prepare.exitStatus, 0) << prepare.output;
  const fs::path work = home_.path() / "Kelvane";
  EXPECT_EQ(prepare.output, work.string() + "\n");
  for (const char* name : {"ICRUSoft.dat", "AirMUtr.dat", "Mus.dat", "s120_body.csv"}) {
    ASSERT_TRUE(fs::is_regular_file(work / name)) << name;
    EXPECT_EQ(ReadFile(work / name),
              ReadFile(Prefix() / "share" / "kelvane" /
                       (std::string(name).ends_with(".csv") ? fs::path("spectra") / name : name)))
        << name;
  }
  // A second start keeps what the user changed.
  testing::WriteFile(work / "Mus.dat", "edited");
  ASSERT_EQ(RunInstalled({(Prefix() / "bin" / "kelvane").string(), "--prepare"}, elsewhere.path())
                .exitStatus,
            0);
  EXPECT_EQ(ReadFile(work / "Mus.dat"), "edited");
  fs::copy_file(Prefix() / "share" / "kelvane" / "Mus.dat", work / "Mus.dat",
                fs::copy_options::overwrite_existing);

  // The installed sample conditions, with fewer histories.
  const std::string sample = ReadFile(Prefix() / "share" / "kelvane" / "samples" / "joken.dat");
  testing::WriteFile(work / "joken.dat", testing::WithCrLfLine(sample, 7, "1.000E+05"));
  const testing::ProgramRun engine =
      RunInstalled({(Prefix() / "bin" / "Halvrun1").string(), "--threads", "4"}, work, "\n\n");
  ASSERT_EQ(engine.exitStatus, 0) << engine.output;
  EXPECT_NE(engine.output.find("Stop - Program terminated."), std::string::npos) << engine.output;
  ASSERT_TRUE(fs::is_regular_file(work / "sample60.dose")) << engine.output;
  EXPECT_EQ(fs::file_size(work / "sample60.dose"), 312070u);
}

TEST_F(InstalledTree, TheInstalledProgramsAnswerTheirVersion) {
  for (const char* program : {"Halvrun1", "Kelvane-1", "kelvane"}) {
    const testing::ProgramRun run =
        RunInstalled({(Prefix() / "bin" / program).string(), "--version"}, home_.path());
    EXPECT_EQ(run.exitStatus, 0) << program << ": " << run.output;
    EXPECT_NE(run.output.find(" " KELVANE_VERSION), std::string::npos) << program << run.output;
  }
}

}  // namespace
}  // namespace kelvane
