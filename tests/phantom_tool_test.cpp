// kelvane-joken's phantoms: each preset writes joken.dat, phantom.json and its material file as
// one set that Halvrun1 reads back and runs; the default preset's joken.dat is the bytes it
// always was; a material file of another content is never replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run/run_result.h"
#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/spectrum/spectrum_file.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Runs the built kelvane-joken as a separate process in a scratch directory and judges it by its
// exit status, its error text and the files it leaves. Where the set has to be usable, Halvrun1 is
// then run on the same directory and its console text and result records are compared with the
// preset. The fixture supplies the spectrum and the physics data before each test, so any further
// file comes from a program or from the test itself.
const fs::path kDataDir = KELVANE_DATA_DIR;

class PhantomTool : public ::testing::Test {
 protected:
  // These files are also the ones that the refusal test expects in its directory listing, so a new
  // physics data file has to be added there too.
  PhantomTool() {
    testing::CopyDataFile("spectra/s120_body.csv", dir_.path());
    testing::CopyPhysicsData(dir_.path());
  }

  // Runs kelvane-joken in the scratch directory; returns its exit status, its stderr in `errors`.
  int Joken(std::vector<std::string> arguments) {
    // The spectrum goes in front of the caller's arguments, so a test lists only the options it is
    // about.
    arguments.insert(arguments.begin(), {"--spectrum", "s120_body.csv"});
    testing::ProgramOptions options;
    // Keeps the error stream apart, so `errors` doesn't mix with ordinary output. Each call
    // overwrites it.
    options.separateErrors = true;
    const testing::ProgramRun run = testing::RunProgram(
        testing::BuiltProgram("tools/joken/kelvane-joken"), arguments, dir_.path(), options);
    errors = run.errors;
    return run.exitStatus;
  }

  testing::ScratchDirectory dir_;
  std::string errors;
};

TEST_F(PhantomTool, EachPresetWritesTheSetTheEngineRuns) {
  const struct {
    const char* preset;
    const char* line6;  // the diameter
    // The start of the engine's console output. The grids follow from the sizes: long-water has a
    // radius of 16 cm, or 160 rings of 0.1 cm, and half of 100 cm, or 100 slices of 0.5 cm. The
    // default phantom keeps 200 by 40 whatever its diameter of 30 cm would need.
    const char* dialogue;
  } cases[] = {
      {"default", "030.0",
       " Phantom: default, 40.0 cm long, 30.0 cm across\n"
       " Material: ICRU four-component soft tissue (ICRUSoft.dat)\n"
       " Tally grid: 200 rings of 0.1 cm x 40 slices of 0.5 cm by |z|\n"},
      {"ctdi-head", "016.0",
       " Phantom: ctdi-head, 15.0 cm long, 16.0 cm across\n Material: PMMA (pmma.dat)\n"},
      {"ctdi-body", "032.0",
       " Phantom: ctdi-body, 15.0 cm long, 32.0 cm across\n Material: PMMA (pmma.dat)\n"},
      {"wide-beam", "030.0",
       " Phantom: wide-beam, 60.0 cm long, 30.0 cm across\n"
       " Material: polyethylene (polyethylene.dat)\n"
       " Tally grid: 150 rings of 0.1 cm x 60 slices of 0.5 cm by |z|\n"},
      {"long-water", "032.0",
       " Phantom: long-water, 100.0 cm long, 32.0 cm across\n Material: water (water.dat)\n"
       " Tally grid: 160 rings of 0.1 cm x 100 slices of 0.5 cm by |z|\n"},
  };
  // The rounds share one directory, so each replaces the joken.dat and phantom.json of the last.
  // The results are named after the preset and don't collide.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    ASSERT_EQ(Joken({"--phantom", c.preset, "--histories", "1e4", "--result", c.preset}), 0)
        << errors;
    const PhantomPreset& preset = *FindPhantomPreset(c.preset);
    EXPECT_EQ(LoadPhantomConditions(dir_.path()), PresetConditions(preset));
    EXPECT_EQ(testing::Lines(ReadFile(dir_ / "joken.dat")).at(5), std::string(c.line6) + "\r");
    // The fixture has already put ICRUSoft.dat in the directory, so finding it there would say
    // nothing about the tool.
    if (preset.materialFile != "ICRUSoft.dat") {
      EXPECT_EQ(ReadFile(dir_ / std::string(preset.materialFile)),
                ReadFile(kDataDir / "materials" / std::string(preset.materialFile)));
    }
    const testing::ProgramRun run = testing::RunHalvrun1(dir_.path());
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // Searching backwards from position 0 makes this a test of how the output begins: nothing may
    // be printed before the phantom's lines.
    EXPECT_EQ(run.output.rfind(c.dialogue, 0), 0u) << run.output.substr(0, 400);
    // The run is of that phantom: its length, its material's file and its grid, as its records
    // say; NAME.dose only where the grid is the result file's.
    const RunSums sums = ReadRunSums(dir_ / (std::string(c.preset) + ".sums"), "sums");
    EXPECT_EQ(sums.phantomLength, preset.length);
    // The preset is named in the sums and the HDF5 result; the default phantom names none.
    const std::string named = c.preset == std::string("default") ? "" : c.preset;
    EXPECT_EQ(sums.phantomPreset, named);
    const Hdf5Result h5 = ReadHdf5Result(dir_ / (std::string(c.preset) + ".h5"), "h5");
    EXPECT_EQ(h5.phantom.preset, named);
    ASSERT_FALSE(sums.dataHashes.empty());
    EXPECT_EQ(sums.dataHashes.front().first, preset.materialFile);
    // The default preset has a diameter of 0, meaning none of its own, so the 30 cm that the tool
    // writes without --diameter takes its place, as the 030.0 in joken.dat shows.
    const DoseGrid grid =
        GridForPhantom(PresetConditions(preset), preset.diameter > 0 ? preset.diameter : 30.0);
    EXPECT_EQ(sums.sums.Grid(), grid);
    // The wide-beam grid, with 60 slices against the result file's 40, is a case without
    // NAME.dose; the HDF5 result is required for every preset.
    EXPECT_EQ(fs::exists(dir_ / (std::string(c.preset) + ".dose")), grid.FitsResultFile());
    EXPECT_TRUE(fs::exists(dir_ / (std::string(c.preset) + ".h5")));
  }
}

// A phantom file the engine cannot read stops it before its greeting, with the file, the line
// and what was expected, and no result.
TEST_F(PhantomTool, TheEngineRefusesAPhantomFileItCannotRead) {
  // Starts from a set the tool itself wrote, so the edited length is the only thing wrong with it.
  ASSERT_EQ(Joken({"--phantom", "ctdi-head", "--histories", "1e4", "--result", "head"}), 0)
      << errors;
  std::string phantom = ReadFile(dir_ / "phantom.json");
  phantom.replace(phantom.find("15.0"), 4, "0.25");
  testing::WriteFile(dir_ / "phantom.json", phantom);
  const testing::ProgramRun run = testing::RunHalvrun1(dir_.path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.output.find("phantom.json:5: expected a phantom length from 1 to 200 cm, found "
                            "0.25 cm"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Monte Carlo Simulation"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir_ / "head.dose"));
}

TEST_F(PhantomTool, TheDefaultPresetsJokenIsTheBytesOfTheRunConditionsWriter) {
  // Only the diameter is passed on the command line below, so the other values here have to equal
  // the tool's own defaults, as does the result name s120_body_run. Changing a default of the tool
  // means changing it here.
  SetupValues values;
  values.focusToCentre = 60.0;
  values.beamWidthRotation = 40.0;
  values.beamWidthAxial = 10.0;
  values.phantomDiameter = 32.0;
  values.historyCount = 1e8;
  const std::string expected = FormatRunConditions("s120_body.csv", "s120_body_run", values,
                                                   LoadSpectrumSet(dir_ / "s120_body.csv"));
  // Without --phantom and with the default preset named, the tool has to write the same bytes.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--diameter", "32"},
        std::vector<std::string>{"--diameter", "32", "--phantom", "default"}}) {
    ASSERT_EQ(Joken(arguments), 0) << errors;
    // Compared as a plain condition, so a mismatch doesn't print both files.
    EXPECT_TRUE(ReadFile(dir_ / "joken.dat") == expected);
    // A phantom.json of the default phantom replaces one left by an earlier preset.
    EXPECT_EQ(LoadPhantomConditions(dir_.path()), PresetConditions(*FindPhantomPreset("default")));
    // Leaves a head phantom's phantom.json in place for the next round to replace.
    ASSERT_EQ(Joken({"--phantom", "ctdi-head"}), 0) << errors;
  }
}

TEST_F(PhantomTool, ConditionsByHandAreWrittenAsGiven) {
  // No preset is named, so each size comes from its own option.
  ASSERT_EQ(Joken({"--length", "120", "--ring-width", "0.2", "--slice-width", "1", "--both-halves",
                   "--diameter", "45"}),
            0)
      << errors;
  PhantomConditions expected;
  expected.preset = "";
  expected.length = 120.0;
  expected.ringWidth = 0.2;
  expected.sliceWidth = 1.0;
  expected.slices = DoseGrid::Slices::kBothHalves;
  EXPECT_EQ(LoadPhantomConditions(dir_.path()), expected);
  EXPECT_EQ(testing::Lines(ReadFile(dir_ / "joken.dat")).at(5), "045.0\r");
  // A preset keeps its name with a grid of its own.
  ASSERT_EQ(Joken({"--phantom", "ctdi-body", "--slice-width", "0.25"}), 0) << errors;
  // Changing the grid leaves the phantom itself alone, so the name stays. A length given with a
  // preset is refused instead, as the wide-beam case in the next test shows.
  EXPECT_EQ(LoadPhantomConditions(dir_.path()).preset, "ctdi-body");
  EXPECT_EQ(LoadPhantomConditions(dir_.path()).sliceWidth, 0.25);
}

TEST_F(PhantomTool, RefusesAndWritesNothing) {
  // Planted before all cases, though only the long-water ones meet it; the rest have to leave it
  // in place.
  testing::WriteFile(dir_ / "water.dat", "35\r\n1.000  material = heavy water\r\n");
  const struct {
    std::vector<std::string> arguments;
    // A part of the expected error text. In the grid case both widths are allowed singly, but a 50
    // cm radius in 0.01 cm rings is 5000 rings and 200 cm in 0.01 cm slices is 20000 slices,
    // together 10^8 cells, so the combination is refused and both options are named.
    const char* message;
  } cases[] = {
      {{"--phantom", "ctdi"},
       "--phantom: expected one of default, ctdi-head, ctdi-body, wide-beam, long-water, found "
       "\"ctdi\""},
      {{"--phantom", "ctdi-head", "--diameter", "20"},
       "--diameter: the preset ctdi-head is the phantom of its standard (16 cm across, 15 cm "
       "long)"},
      {{"--phantom", "wide-beam", "--length", "80"}, "--length: the preset wide-beam is"},
      {{"--length", "0.5"}, "--length: expected a phantom length from 1 to 200 cm, found 0.5 cm"},
      {{"--length", "2x"}, "--length: expected a number, found \"2x\""},
      {{"--ring-width", "6"}, "--ring-width: expected a ring width from 0.01 to 5 cm, found 6 cm"},
      {{"--slice-width", "0"}, "--slice-width: expected a slice width from 0.01 to 5 cm"},
      {{"--length", "200", "--diameter", "100", "--ring-width", "0.01", "--slice-width", "0.01",
        "--both-halves"},
       "--ring-width, --slice-width: the tally grid of a phantom 100 cm across and 200 cm long "
       "cannot be tallied"},
      {{"--phantom", "long-water"}, "water.dat: expected the material file "},
      {{"--phantom", "long-water", "--result", "w"},
       "found another file of that name, which is not replaced"},
      {{"--phantom", "ctdi-head", "--histories", "0.4"},
       "--histories: the engine would refuse this run"},
  };
  for (const auto& c : cases) {
    // Uses the first two arguments, so each case needs at least two.
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.at(1));
    EXPECT_EQ(Joken(c.arguments), 1);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    // The case with 0.4 histories names a good preset, yet pmma.dat may not appear: the run has to
    // be checked before the first file of the set is written.
    EXPECT_EQ(testing::DirectoryEntries(dir_.path()),
              (std::vector<std::string>{"AirMUtr.dat", "ICRUSoft.dat", "Mus.dat", "s120_body.csv",
                                        "water.dat"}));
  }
  EXPECT_EQ(ReadFile(dir_ / "water.dat"), "35\r\n1.000  material = heavy water\r\n");
}

}  // namespace
}  // namespace kelvane
