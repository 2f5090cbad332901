// The set-up screen's phantom: the preset chosen and the length typed become phantom.json beside
// joken.dat (with the preset's material file), refusals name their box and write nothing, and
// both are remembered like the other boxes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/run_conditions/phantom_conditions.h"
#include "frontend/setup/setup_screen.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::frontend {
namespace {

namespace fs = std::filesystem;
using testing::Message;

// Plays the operator of SetupScreen, with recording controls in place of real windows.
// PhantomScreen builds the screen, attaches the phantom boxes and enters it; the tests then choose
// a preset, overtype boxes and press the buttons. What comes of it is judged by the files in the
// scratch directory and the recorded message boxes. The directory and the memory belong to the
// fixture and so outlive each screen, which lets a second PhantomScreen on them stand for a
// program restart.
class MapMemory : public SetupMemory {
 public:
  // A key that was not stored gives nullopt, which differs from a key stored with empty text.
  std::optional<std::string> Recall(const std::string& key) const override {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Remember(const std::string& key, const std::string& value) override { values[key] = value; }
  // Public, so a test can plant a value that the screen itself would not have stored.
  std::map<std::string, std::string> values;
};

// A screen with its phantom boxes, on a memory that outlives it (a program start is a new one).
struct PhantomScreen {
  PhantomScreen(const fs::path& directory, MapMemory& memory) {
    ui.drive1.drive = "/";
    screen = std::make_unique<SetupScreen>(ui.Controls(),
                                           SetupServices{directory,
                                                         [](const std::string&) { return true; },
                                                         [] {},
                                                         {},
                                                         {},
                                                         &memory,
                                                         nullptr,
                                                         fs::path(KELVANE_DATA_DIR) / "materials"});
    // The boxes have to be attached before the screen is entered, because entering fills them with
    // the defaults or the remembered values.
    screen->SetPhantomBoxes(preset, length, material, fixedLength);
    screen->EnterFromStart();
  }
  // A failed assertion here leaves only this helper; the calling test carries on with the preset
  // unchanged.
  void Choose(const std::string& name) {
    ASSERT_TRUE(preset.SetCurrent(name)) << name;
    screen->PresetChosen();
  }
  // The order is that of an operator: the file is selected and clicked, then loaded, and only then
  // can the run be started, which writes the files.
  void LoadAndStart() {
    ui.file1.Select("s120.csv");
    screen->FileClicked();
    screen->LoadClicked();
    screen->StartClicked();
  }

  testing::RecordingSetupControls ui;
  testing::RecordingChoice preset;
  testing::RecordingTextBox length;
  testing::RecordingLabel material, fixedLength;
  // Declared after the controls it works on, so it is destroyed before them.
  std::unique_ptr<SetupScreen> screen;
};

class PhantomSetup : public ::testing::Test {
 protected:
  PhantomSetup() { testing::WriteFile(dir_ / "s120.csv", testing::SpectrumCsv(4, "120 kV")); }
  // Index 5 is the sixth line. The text keeps its carriage return, which is why the expected
  // values end in \r; a shorter file makes at() throw.
  std::string Line6() const { return testing::Lines(testing::ReadFile(dir_ / "joken.dat")).at(5); }

  testing::ScratchDirectory dir_;
  MapMemory memory_;
};

TEST_F(PhantomSetup, EachPresetIsWrittenWithJokenDat) {
  const struct {
    const char* preset;
    const char* diameterBox;  // after the choice
    const char* line6;
    const char* materialLabel;
    const char* lengthLabel;
  } cases[] = {
      // The screen as it always was: the tissue phantom of the typed diameter, 40 cm long.
      {"default", "30", "030.0\r", "円柱形 ICRU軟部組織", "40 cm"},
      {"ctdi-head", "16", "016.0\r", "円柱形 PMMA", "15 cm"},
      {"ctdi-body", "32", "032.0\r", "円柱形 PMMA", "15 cm"},
      {"wide-beam", "30", "030.0\r", "円柱形 polyethylene", "60 cm"},
      {"long-water", "32", "032.0\r", "円柱形 water", "100 cm"},
  };
  // One screen serves all the cases, so each choice has to overwrite the diameter, length and
  // labels left by the preset before it.
  PhantomScreen setup(dir_.path(), memory_);
  EXPECT_EQ(setup.preset.items, (std::vector<std::string>{"default", "ctdi-head", "ctdi-body",
                                                          "wide-beam", "long-water"}));
  EXPECT_EQ(setup.preset.current, "default");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    setup.Choose(c.preset);
    EXPECT_EQ(setup.ui.text1.text, c.diameterBox);
    EXPECT_EQ(setup.material.text, c.materialLabel);
    EXPECT_EQ(setup.fixedLength.text, c.lengthLabel);
    setup.LoadAndStart();
    // Fatal, since the next line indexes the first message. The list is emptied afterwards so that
    // the count holds for one case at a time.
    ASSERT_EQ(setup.ui.dialogs.messages.size(), 1u);  // the wait box alone
    EXPECT_EQ(setup.ui.dialogs.messages[0].kind, Message::Kind::kInformation);
    setup.ui.dialogs.messages.clear();
    EXPECT_EQ(Line6(), c.line6);
    const PhantomPreset& preset = *FindPhantomPreset(c.preset);
    EXPECT_EQ(LoadPhantomConditions(dir_.path()), PresetConditions(preset));
    // The other presets' material files have to arrive as byte-for-byte copies of those in the
    // data directory.
    if (preset.materialFile != "ICRUSoft.dat") {
      EXPECT_EQ(testing::ReadFile(dir_ / std::string(preset.materialFile)),
                testing::ReadFile(fs::path(KELVANE_DATA_DIR) / "materials" /
                                  std::string(preset.materialFile)));
    }
  }
  // A length typed for the default preset is a phantom set by hand.
  setup.Choose("default");
  // Full-width digits, as a Japanese input method types them, have to be read as 120.
  setup.length.text = "１２０";
  setup.LoadAndStart();
  PhantomConditions byHand;
  byHand.preset = "";
  byHand.length = 120.0;
  EXPECT_EQ(LoadPhantomConditions(dir_.path()), byHand);
}

TEST_F(PhantomSetup, RefusalsNameTheBoxAndWriteNothing) {
  // Only the long-water case collides with this file. For the others it is a bystander that has to
  // stay in the directory listing.
  testing::WriteFile(dir_ / "water.dat", "another water\r\n");
  const struct {
    const char* preset;
    const char* diameter;  // nullptr: as the preset put it
    const char* length;
    const char* message;
  } cases[] = {
      {"ctdi-head", "18", nullptr, "「直径」: 規格ファントム ctdi-head の 16 cm"},
      {"ctdi-body", nullptr, "20", "「長さ」: 規格ファントム ctdi-body の 15 cm"},
      {"default", nullptr, "0.5",
       "「長さ」: 1 cm 以上 200 cm 以下の値（空欄: 40 cm）\n（入力: 0.5）"},
      {"default", nullptr, "300", "「長さ」: 1 cm 以上 200 cm 以下の値"},
      {"long-water", nullptr, nullptr,
       "water.dat: expected the material file"},  // a different file of the material's name
  };
  PhantomScreen setup(dir_.path(), memory_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    setup.Choose(c.preset);
    // Typed after the choice, because choosing a preset fills the diameter and length boxes and
    // would wipe out an earlier entry.
    if (c.diameter) setup.ui.text1.text = c.diameter;
    if (c.length) setup.length.text = c.length;
    setup.LoadAndStart();
    ASSERT_EQ(setup.ui.dialogs.messages.size(), 1u);
    EXPECT_EQ(setup.ui.dialogs.messages[0].kind, Message::Kind::kWarning);
    EXPECT_NE(setup.ui.dialogs.messages[0].text.find(c.message), std::string::npos)
        << setup.ui.dialogs.messages[0].text;
    setup.ui.dialogs.messages.clear();
    // No case in this test succeeds, so neither joken.dat nor phantom.json may appear in any
    // round.
    EXPECT_EQ(testing::DirectoryEntries(dir_.path()),
              (std::vector<std::string>{"s120.csv", "water.dat"}));
  }
  EXPECT_EQ(testing::ReadFile(dir_ / "water.dat"), "another water\r\n");
}

TEST_F(PhantomSetup, ThePresetAndTheLengthAreRemembered) {
  {
    PhantomScreen first(dir_.path(), memory_);
    first.Choose("wide-beam");
    // Leaving by the back button, without a start, is enough for the boxes to be remembered.
    first.screen->BackClicked();
    first.screen->EnterFromStart();
    EXPECT_EQ(first.preset.current, "wide-beam");
    // The length is shown without a decimal part, as 60 and not 60.0.
    EXPECT_EQ(first.length.text, "60");
    first.Choose("default");
    // Typed over the 40 cm of the default preset, so the restart below shows that the typed length
    // wins over the preset's own.
    first.length.text = "75";
    first.screen->BackClicked();
  }
  PhantomScreen restarted(dir_.path(), memory_);
  EXPECT_EQ(restarted.preset.current, "default");
  EXPECT_EQ(restarted.length.text, "75");
  EXPECT_EQ(restarted.material.text, "円柱形 ICRU軟部組織");
  // A remembered name that is no preset leaves the default.
  memory_.values[kRememberedPhantomPreset] = "ctdi";
  // The unknown name may not stop the screen from opening.
  PhantomScreen unknown(dir_.path(), memory_);
  EXPECT_EQ(unknown.preset.current, "default");
}

}  // namespace
}  // namespace kelvane::frontend
