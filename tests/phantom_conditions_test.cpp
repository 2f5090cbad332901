// phantom.json: what the writer writes the reader reads back, the presets' conditions, and every
// file the reader refuses, with the file, the line and what was expected.
#include "formats/run_conditions/phantom_conditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Exercises the reading, formatting and writing of phantom conditions directly, without running
// the engine. Conditions built in code go through the writer into a scratch directory and return
// through the loader, where equality of the whole struct decides. Refusals are provoked by text
// handed straight to the parser, so they need no file on disk. A refused input surfaces as
// InputError, a refused write as RunError. The tests share no state: those that touch the disk
// make their own directory.
TEST(PhantomFile, WhatIsWrittenIsReadBack) {
  PhantomConditions byHand;
  byHand.length = 123.25;
  // The name starts with a character outside ASCII, which has to survive the trip through JSON
  // unchanged.
  byHand.materialFile = "Ölpapier.dat";
  // The smallest ring width and, on the next line, the largest slice width that the reader
  // accepts, so both limits are shown to be inclusive.
  byHand.ringWidth = 0.01;
  byHand.sliceWidth = 5.0;
  byHand.slices = DoseGrid::Slices::kBothHalves;
  std::vector<PhantomConditions> cases = {PhantomConditions{}, byHand};
  for (const PhantomPreset& preset : PhantomPresets()) cases.push_back(PresetConditions(preset));

  const testing::ScratchDirectory dir;
  // Each round writes to the same path, so from the second round on the writer has to replace an
  // existing file.
  for (const PhantomConditions& conditions : cases) {
    WritePhantomConditions(conditions, dir / "phantom.json");
    // The writer is given the file's path, the loader the directory that holds it; the loader adds
    // the name itself.
    EXPECT_EQ(LoadPhantomConditions(dir.path()), conditions) << FormatPhantomConditions(conditions);
    // One file, no temporary left beside it.
    EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{"phantom.json"});
  }
  // The file as a user reads it.
  EXPECT_EQ(FormatPhantomConditions(PresetConditions(*FindPhantomPreset("ctdi-head"))),
            "{\n"
            "  \"format\": \"kelvane-phantom\",\n"
            "  \"version\": 1,\n"
            "  \"preset\": \"ctdi-head\",\n"
            "  \"length_cm\": 15.0,\n"
            "  \"material_file\": \"pmma.dat\",\n"
            "  \"ring_width_cm\": 0.1,\n"
            "  \"slice_width_cm\": 0.5,\n"
            "  \"slices\": \"folded\"\n"
            "}\n");
  // Conditions set by hand have no preset; the keys left out take the 40 cm tissue phantom's.
  EXPECT_NE(FormatPhantomConditions(byHand).find("\"preset\": null"), std::string::npos);
  // The length is written as the integer 60, without a decimal point, and still has to be read as
  // a number of cm.
  const PhantomConditions shortOne = ParsePhantomConditions(
      "{\"format\": \"kelvane-phantom\", \"version\": 1, \"length_cm\": 60}");
  PhantomConditions expected;
  expected.preset = "";
  expected.length = 60.0;
  EXPECT_EQ(shortOne, expected);
}

TEST(PhantomFile, NoFileIsTheFortyCentimetreTissuePhantom) {
  const testing::ScratchDirectory dir;
  EXPECT_FALSE(HasPhantomFile(dir.path()));
  EXPECT_EQ(LoadPhantomConditions(dir.path()), PhantomConditions{});
  // At 30 cm across the radius is 15 cm, which is 150 rings of 0.1 cm, yet the default phantom
  // keeps the result file's 200 rings by 40 slices. Without that, an ordinary run would lose its
  // result file.
  EXPECT_TRUE(GridForPhantom(LoadPhantomConditions(dir.path()), 30.0).FitsResultFile());
  // A directory of that name is refused, not taken for an absent file.
  fs::create_directory(dir / "phantom.json");
  EXPECT_THROW(LoadPhantomConditions(dir.path()), InputError);
}

TEST(PhantomFile, PresetsAreTheStandardPhantoms) {
  struct Expected {
    const char* name;
    // A diameter of 0 marks a preset that leaves the diameter to the user; the others fix it.
    double diameter, length;
    const char* file;
    const char* material;
  };
  const Expected expected[] = {
      {"default", 0.0, 40.0, "ICRUSoft.dat", "ICRU four-component soft tissue"},
      {"ctdi-head", 16.0, 15.0, "pmma.dat", "PMMA"},
      {"ctdi-body", 32.0, 15.0, "pmma.dat", "PMMA"},
      {"wide-beam", 30.0, 60.0, "polyethylene.dat", "polyethylene"},
      {"long-water", 32.0, 100.0, "water.dat", "water"},
  };
  // Five distinct names found below in a list of five entries leave no room for a preset this
  // table doesn't know. A new preset therefore needs a row here.
  ASSERT_EQ(PhantomPresets().size(), std::size(expected));
  for (const Expected& e : expected) {
    const PhantomPreset* preset = FindPhantomPreset(e.name);
    // Fatal, because the lines below dereference the pointer.
    ASSERT_NE(preset, nullptr) << e.name;
    EXPECT_EQ(preset->diameter, e.diameter) << e.name;
    EXPECT_EQ(preset->length, e.length) << e.name;
    EXPECT_EQ(preset->materialFile, e.file) << e.name;
    EXPECT_EQ(preset->materialName, e.material) << e.name;
  }
  // "ctdi" begins two of the names, so this shows that a name has to match as a whole.
  EXPECT_EQ(FindPhantomPreset("ctdi"), nullptr);
  // The default preset is the run without a phantom file, but for its name.
  PhantomConditions defaults = PresetConditions(*FindPhantomPreset("default"));
  // With the name cleared, the length, material file, widths and slice layout have to equal those
  // of default-constructed conditions.
  defaults.preset.clear();
  EXPECT_EQ(defaults, PhantomConditions{});
}

TEST(PhantomFile, RefusesFilesNamingTheLineAndWhatWasExpected) {
  const std::string head = "{\n  \"format\": \"kelvane-phantom\",\n  \"version\": 1,\n";
  const struct {
    // Escapes are doubled where JSON is to see them: "a\\nb.dat" reaches the parser as a backslash
    // and an n, is decoded to a real line feed, and appears in the message as \x0A.
    std::string text;
    // The expected start of the message. Several cases stop early, so wording after that point can
    // change without failing them.
    const char* message;
  } cases[] = {
      {"", "phantom.json:1: expected the JSON object of the phantom: syntax error"},
      {"{\n  \"format\": \"kelvane-phantom\",\n  \"version\" 1\n}",
       "phantom.json:3: expected the JSON object of the phantom: syntax error"},
      {head + "  \"length_cm\": 15,\n}\n", "phantom.json:5: expected the JSON object"},
      {"[1, 2]", "phantom.json:1: expected the JSON object of the phantom, found an array"},
      {"\n\n{\"version\": 1}", "phantom.json:3: expected the key \"format\": \"kelvane-phantom\""},
      {"{\"format\": \"kelvane-spectrum\", \"version\": 1}",
       "phantom.json:1: expected \"format\": \"kelvane-phantom\", found \"kelvane-spectrum\""},
      {"{\"format\": \"kelvane-phantom\"}", "phantom.json:1: expected the key \"version\": 1"},
      {"{\"format\": \"kelvane-phantom\",\n\"version\": 2}",
       "phantom.json:2: expected version 1, found version 2, newer than this program reads"},
      {"{\"format\": \"kelvane-phantom\",\n\"version\": \"1\"}",
       "phantom.json:2: expected \"version\": 1, found \"1\""},
      {head + "  \"length_cm\": 0.5\n}\n",
       "phantom.json:4: expected a phantom length from 1 to 200 cm, found 0.5 cm"},
      {head + "  \"length_cm\": 200.5\n}\n",
       "phantom.json:4: expected a phantom length from 1 to 200 cm, found 200.5 cm"},
      {head + "  \"length_cm\": \"40\"\n}\n",
       "phantom.json:4: expected a phantom length in cm, found \"40\""},
      {head + "  \"length_cm\": null\n}\n",
       "phantom.json:4: expected a phantom length in cm, found null"},
      {head + "  \"ring_width_cm\": 0.005\n}\n",
       "phantom.json:4: expected a ring width from 0.01 to 5 cm, found 0.005 cm"},
      {head + "\n  \"slice_width_cm\": 6\n}\n",
       "phantom.json:5: expected a slice width from 0.01 to 5 cm, found 6 cm"},
      {head + "  \"slices\": \"both\"\n}\n",
       "phantom.json:4: expected \"slices\": \"folded\" (by |z|) or \"both-halves\", found "
       "\"both\""},
      {head + "  \"material_file\": \"../ICRUSoft.dat\"\n}\n",
       "phantom.json:4: expected the material's data file as a plain file name of the working "
       "directory"},
      {head + "  \"material_file\": \"/usr/share/kelvane/materials/pmma.dat\"\n}\n",
       "phantom.json:4: expected the material's data file as a plain file name"},
      {head + "  \"material_file\": \".pmma.dat\"\n}\n", "phantom.json:4: expected the material"},
      {head + "  \"material_file\": \"\"\n}\n", "phantom.json:4: expected the material"},
      {head + "  \"material_file\": \"a\\nb.dat\"\n}\n",
       "phantom.json:4: expected the material's data file as a plain file name of the working "
       "directory (not empty or hidden, no \"/\", \"\\\" or control character, at most 255 "
       "bytes), found \"a\\x0Ab.dat\""},
      {head + "  \"material_file\": \"AirMUtr.dat\"\n}\n",
       "phantom.json:4: expected the material's data file, found \"AirMUtr.dat\", another input"},
      {head + "  \"preset\": \"ctdi\"\n}\n",
       "phantom.json:4: expected a preset of default, ctdi-head, ctdi-body, wide-beam, "
       "long-water or null, found \"ctdi\""},
      {head + "  \"preset\": 3\n}\n", "phantom.json:4: expected a preset of default"},
      {head + "  \"length_cm\": 15,\n  \"diameter_cm\": 16\n}\n",
       "phantom.json:5: expected the keys format, version, preset, length_cm, material_file, "
       "ring_width_cm, slice_width_cm, slices and table_position_cm, found \"diameter_cm\""},
      {head + "  \"length_cm\": 15,\n  \"length_cm\": 16\n}\n",
       "phantom.json:5: expected each key once, found \"length_cm\" again"},
      {head + "  \"length_cm\": [15]\n}\n",
       "phantom.json:4: expected a number, a text or null for \"length_cm\", found an array"},
  };
  for (const auto& c : cases) {
    try {
      ParsePhantomConditions(c.text);
      // Not fatal, so the remaining cases still run after a text is wrongly accepted.
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const InputError& error) {
      // A search backwards from position 0 can match only at position 0, so this tests that the
      // message begins with the expected text; a match further in gives npos and fails.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << error.what() << "\nexpected: " << c.message << "\nfile:\n"
          << c.text;
    }
  }
}

TEST(PhantomFile, TheWriterRefusesWhatTheReaderWouldAndLeavesTheFileAsItWas) {
  const testing::ScratchDirectory dir;
  // A good file has to exist first; otherwise a writer that truncates before it checks would go
  // unnoticed.
  WritePhantomConditions(PhantomConditions{}, dir / "phantom.json");
  const std::string before = testing::ReadFile(dir / "phantom.json");
  PhantomConditions bad;
  // Zero lies below the 1 cm minimum that the reader enforces.
  bad.length = 0.0;
  EXPECT_THROW(WritePhantomConditions(bad, dir / "phantom.json"), RunError);
  // Starts again from valid defaults, so the second refusal can come only from the material name
  // and not from the zero length.
  bad = PhantomConditions{};
  bad.materialFile = "sub/pmma.dat";
  EXPECT_THROW(WritePhantomConditions(bad, dir / "phantom.json"), RunError);
  EXPECT_EQ(testing::ReadFile(dir / "phantom.json"), before);
  // A refused write may not leave a temporary file behind either.
  EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{"phantom.json"});
}

TEST(PhantomFile, TheDialogueNamesLengthDiameterMaterialAndGrid) {
  PhantomConditions wide = PresetConditions(*FindPhantomPreset("wide-beam"));
  // The diameter and the material's name are passed in because the conditions hold neither. The
  // grid follows from them: a radius of 15 cm in rings of 0.1 cm is 150 rings, and half of 60 cm
  // in slices of 0.5 cm is 60 slices, since folding by |z| needs only one half.
  EXPECT_EQ(PhantomDialogueLines(wide, 30.0, "polyethylene"),
            (std::vector<std::string>{
                " Phantom: wide-beam, 60.0 cm long, 30.0 cm across",
                " Material: polyethylene (polyethylene.dat)",
                " Tally grid: 150 rings of 0.1 cm x 60 slices of 0.5 cm by |z|",
            }));
}

}  // namespace
}  // namespace kelvane
