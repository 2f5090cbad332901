// The start screen's navigation: every visit to a working screen starts from its initial state.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "frontend/start/start_screen.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::frontend {
namespace {

using testing::EventLog;
using testing::Primitive;

// Runs the start screen against recording windows, with its steps written to log_. The set-up
// screen is a real SetupScreen on fake controls, held in an optional so that it does not exist
// before the first visit; form1_ is declared before start_, which is built on it.
class StartScreenTest : public ::testing::Test {
 protected:
  StartScreenTest()
      : setupUi_(&log_),
        form1_("Form1", &log_, true),
        start_(form1_,
               {[this]() -> SetupScreen& {
                  // The first call creates the screen and later ones return the same object, so
                  // "create Form4" may appear in the log once.
                  if (!setup_) {
                    log_.push_back("create Form4");
                    setup_.emplace(
                        setupUi_.Controls(),
                        SetupServices{dir_.path(), [](const std::string&) { return true; },
                                      [this] { form1_.Show(); }});
                  }
                  return *setup_;
                },
                [this] { log_.push_back("open viewer"); }, [this] { log_.push_back("quit"); }}) {
    // Set before any visit, because the first one already points the set-up screen's lists at a
    // directory on this drive.
    setupUi_.drive1.drive = "/";
    testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(2));
  }

  testing::ScratchDirectory dir_;
  EventLog log_;
  testing::RecordingSetupControls setupUi_;
  testing::RecordingWindow form1_;
  std::optional<SetupScreen> setup_;
  StartScreen start_;
};

TEST_F(StartScreenTest, NewCalculationCreatesTheSetupScreenOnceShowsItThenHidesItself) {
  start_.NewCalculation();
  // The new window is shown before the old one hides, so one is on the screen throughout.
  EXPECT_EQ(log_, (EventLog{"create Form4", "show Form4", "hide Form1"}));
  setup_->BackClicked();
  log_.clear();
  start_.NewCalculation();
  EXPECT_EQ(log_, (EventLog{"show Form4", "hide Form1"}));
}

TEST_F(StartScreenTest, SecondVisitToTheSetupScreenStartsClean) {
  start_.NewCalculation();
  auto& ui = setupUi_;
  ui.file1.Select("s120.csv");
  setup_->FileClicked();
  setup_->LoadClicked();
  ASSERT_TRUE(ui.command3.enabled);
  // 7 is none of the initial values, so each box below shows a reset of its own.
  for (auto* box : {&ui.text1, &ui.text2, &ui.text3, &ui.text4, &ui.text5}) box->text = "7";
  ui.dir1.path = "/elsewhere";
  setup_->BackClicked();
  // The path alone cannot show a reload, since it may be the same as before; the count must grow,
  // so files added meanwhile turn up.
  const int refreshes = ui.file1.refreshes;

  start_.NewCalculation();
  EXPECT_TRUE(ui.picture3.ClearedAndEmpty());
  EXPECT_TRUE(ui.picture4.ClearedAndEmpty());
  EXPECT_EQ(ui.text1.text, "30");
  EXPECT_EQ(ui.text2.text, "60");
  EXPECT_EQ(ui.text3.text, "40");
  EXPECT_EQ(ui.text4.text, "10");
  EXPECT_EQ(ui.text5.text, "100000000");
  EXPECT_EQ(ui.text6.text, "");
  EXPECT_EQ(ui.text7.text, "");
  EXPECT_FALSE(ui.command1.enabled);
  EXPECT_FALSE(ui.command3.enabled);
  EXPECT_EQ(ui.dir1.path, dir_.path().string());
  EXPECT_EQ(ui.file1.path, dir_.path().string());
  EXPECT_GT(ui.file1.refreshes, refreshes);
  EXPECT_EQ(ui.file1.selected, "");
  EXPECT_TRUE(ui.window.visible);
  EXPECT_FALSE(form1_.visible);
}

TEST_F(StartScreenTest, SearchResultsOpensTheViewerThenHidesItself) {
  start_.SearchResults();
  EXPECT_EQ(log_, (EventLog{"open viewer", "hide Form1"}));
}

TEST_F(StartScreenTest, QuitEndsTheProgram) {
  start_.Quit();
  EXPECT_EQ(log_, (EventLog{"quit"}));
}

}  // namespace
}  // namespace kelvane::frontend
