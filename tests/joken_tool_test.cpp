// kelvane-joken refuses what the engine would refuse, with the option at fault, and never
// writes over the spectrum file it reads.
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

class JokenTool : public ::testing::Test {
 protected:
  // The copy lands directly in the scratch directory, so tests name it without the spectra folder.
  // dir_ already exists here, because members are constructed before this body runs.
  JokenTool() { testing::CopyDataFile("spectra/s120_body.csv", dir_.path()); }

  // Runs kelvane-joken in the scratch directory; returns its exit status, its stderr in `errors`.
  int Run(const std::vector<std::string>& arguments) {
    testing::ProgramOptions options;
    options.separateErrors = true;
    // The scratch directory is the working directory, so relative names in the arguments resolve
    // there and the default joken.dat is written there.
    const testing::ProgramRun run = testing::RunProgram(
        testing::BuiltProgram("tools/joken/kelvane-joken"), arguments, dir_.path(), options);
    // Overwritten by every run, so a test must look at it before calling Run again.
    errors = run.errors;
    return run.exitStatus;
  }

  testing::ScratchDirectory dir_;
  std::string errors;
};

// Quotes each argument so that an empty one stays visible in a failure message: {"--result", ""}
// becomes " '--result' ''".
std::string Shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text;
}

TEST_F(JokenTool, WritesTheRunConditionsOfTheDefaults) {
  ASSERT_EQ(Run({"--spectrum", "s120_body.csv"}), 0) << errors;
  const std::string joken = ReadFile(dir_ / "joken.dat");
  EXPECT_EQ(joken.rfind("s120_body.csv\r\ns120_body_run.dose\r\n060.0\r\n040.0\r\n010.0\r\n030."
                        "0\r\n1.000E+08\r\n",
                        0),
            0u);
}

TEST_F(JokenTool, RefusesWhatTheEngineWouldRefuseAndWritesNothing) {
  const std::string spectrum = ReadFile(dir_ / "s120_body.csv");
  // The same file reached through the directory's parent.
  const std::string roundabout = "../" + dir_.path().filename().string() + "/s120_body.csv";
  // The message is a part of stderr that must appear, and the option it names need not be the one
  // given: a diameter of 130 means a radius of 65, more than the default 060.0, and --focus is
  // blamed.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--spectrum", "s120_body.csv", "-o", "s120_body.csv"},
       "-o: the output \"s120_body.csv\" is the spectrum file"},
      {{"--spectrum", "s120_body.csv", "-o", "./s120_body.csv"}, "is the spectrum file"},
      {{"--spectrum", "./s120_body.csv", "-o", roundabout}, "is the spectrum file"},
      {{"--spectrum", "s120_body.csv", "--histories", "1e39"},
       "--histories: the engine would refuse this run: expected a number"},
      {{"--spectrum", "s120_body.csv", "--histories", "0.4"},
       "--histories: the engine would refuse this run"},
      {{"--spectrum", "s120_body.csv", "--focus", "1e300"},
       "--focus: the engine would refuse this run"},
      {{"--spectrum", "s120_body.csv", "--diameter", "130"},
       "--focus: the engine would refuse this run: expected a focus to "
       "rotation-centre distance greater than the phantom radius"},
      {{"--spectrum", "s120_body.csv", "--diameter", "1e-30"},
       "--diameter: the engine would refuse this run"},
      {{"--spectrum", "s120_body.csv", "--result", ""},
       "--result: expected a file name of 1 to 25 bytes"},
      // The set-up screen's own widths, from the rules both programs link.
      {{"--spectrum", "s120_body.csv", "--width-axial", "0.5"},
       "--width-axial: expected a beam width along the body axis of at least 1 cm, found 0.5 cm"},
      {{"--spectrum", "s120_body.csv", "--width-rotation", "9.9"},
       "--width-rotation: expected a beam width in the rotation direction of at least 10 cm"},
      {{"--spectrum", "s120_body.csv", "--result", "a\tb"}, "--result: expected a file name"},
      {{"--spectrum", "s120_body.csv", "--result", std::string(26, 'a')},
       "--result: expected a file name of 1 to 25 bytes"},
      {{"--spectrum", "s120_body.csv", "--result", ".hidden"},
       "--result: expected a file name of 1 to 25 bytes, not starting with \".\""},
      // The report's cell table of the result would bear the spectrum's name.
      {{"--spectrum", "s120_body.csv", "--result", "s120_body"},
       "--result: \"s120_body\" is the spectrum file's name"},
      // The result's sums file would be the spectrum file itself.
      {{"--spectrum", "run.sums", "--result", "run"},
       "--result: the engine would refuse this run: expected a result file name whose files "
       "(run.dose, .unc, .sums) are not the spectrum file \"run.sums\" of line 1"},
  };
  // A copy of the real spectrum, so that the last case is refused for its file names and not for
  // unreadable contents.
  testing::WriteFile(dir_ / "run.sums", spectrum);
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), 1) << Shown(c.arguments);
    EXPECT_NE(errors.find(c.message), std::string::npos) << Shown(c.arguments) << "\n" << errors;
    // Nothing deletes joken.dat between cases, so one wrongly written file also fails the cases
    // after it.
    EXPECT_FALSE(fs::exists(dir_ / "joken.dat")) << Shown(c.arguments);
    EXPECT_EQ(ReadFile(dir_ / "s120_body.csv"), spectrum) << Shown(c.arguments);
    EXPECT_EQ(ReadFile(dir_ / "run.sums"), spectrum) << Shown(c.arguments);
  }
}

// Status 2 marks a malformed command line, as opposed to 1 for a refused value. In the last case
// the missing --spectrum must be reported, not the --histories that was given.
TEST_F(JokenTool, ReportsAUsageErrorWithStatus2BeforeAnyCheckOfTheValues) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
    const char* notMessage;
  } cases[] = {
      // An unknown option is named, whatever else is missing.
      {{"--bogus"}, "--bogus", "is required"},
      {{"--spectrum", "s120_body.csv", "--bogus"}, "--bogus", "is required"},
      {{"--histories", "1e5"}, "--spectrum is required", "--histories"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), 2) << Shown(c.arguments);
    EXPECT_NE(errors.find(c.message), std::string::npos) << Shown(c.arguments) << "\n" << errors;
    // Only the first line of stderr is searched, so later lines may mention other options. Without
    // a newline, find gives npos and the whole text is searched.
    EXPECT_EQ(errors.substr(0, errors.find('\n')).find(c.notMessage), std::string::npos)
        << Shown(c.arguments) << "\n"
        << errors;
    EXPECT_FALSE(fs::exists(dir_ / "joken.dat")) << Shown(c.arguments);
  }
}

}  // namespace
}  // namespace kelvane
