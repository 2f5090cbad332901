// The engine's runs as the front end follows them: the terminal's size and place on the screen,
// the wait box's view of a progress record, and the runs of one result name at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/setup/engine_launch.h"
#include "frontend/setup/engine_progress.h"
#include "frontend/setup/setup_screen.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::frontend {
namespace {

// The window (with the window manager's frame) lies inside the screen and, for the first job
// of a name, in its middle; a later job's window is moved right and down, still inside.
TEST(EngineTerminal, FitsAndIsCentredOnTheScreen) {
  const struct {
    ScreenArea screen;
    CellSize cell;
    int columns, lines;
  } cases[] = {
      {{0, 0, 1366, 768}, {11, 22}, 100, 32},    {{0, 0, 1920, 1080}, {11, 22}, 100, 32},
      {{0, 27, 1366, 741}, {11, 22}, 100, 31},  // a panel above: the available area
      {{100, 50, 1920, 1040}, {9, 17}, 100, 32}, {{0, 0, 1024, 600}, {11, 22}, 92, 25},
      {{0, 0, 1366, 768}, {14, 28}, 96, 26},  // a larger font measured on the screen
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.screen.width) + "x" +
                             std::to_string(c.screen.height) + " cell " +
                             std::to_string(c.cell.width) + "x" + std::to_string(c.cell.height);
    for (const int number : {1, 2}) {
      const TerminalGeometry g = EngineTerminalGeometry(c.screen, c.cell, number);
      EXPECT_EQ(g.columns, c.columns) << name;
      EXPECT_EQ(g.lines, c.lines) << name;
      ASSERT_TRUE(g.placed);
      const int width = g.columns * c.cell.width + 2 * kEngineInnerBorder + kEngineFrameWidth;
      const int height = g.lines * c.cell.height + 2 * kEngineInnerBorder + kEngineFrameHeight;
      EXPECT_GE(g.x, c.screen.x) << name;
      EXPECT_GE(g.y, c.screen.y) << name;
      EXPECT_LE(g.x + width, c.screen.x + c.screen.width) << name;
      EXPECT_LE(g.y + height, c.screen.y + c.screen.height) << name;
      // The first job's window has equal margins; a later one's is moved right and down by a
      // step, or by what room there is.
      const TerminalGeometry first = EngineTerminalGeometry(c.screen, c.cell);
      const int left = first.x - c.screen.x, right = c.screen.x + c.screen.width - first.x - width;
      const int above = first.y - c.screen.y,
                below = c.screen.y + c.screen.height - first.y - height;
      EXPECT_LE(std::abs(left - right), 1) << name;
      EXPECT_LE(std::abs(above - below), 1) << name;
      const int step = (number - 1) * kEngineCascadeStep;
      EXPECT_EQ(g.x, first.x + std::min(step, right)) << name << " number " << number;
      EXPECT_EQ(g.y, first.y + std::min(step, below)) << name << " number " << number;
    }
  }
  // 1366 x 768 and 1920 x 1080 as xterm is told them.
  EXPECT_EQ(XtermGeometryText(EngineTerminalGeometry({0, 0, 1366, 768}, {11, 22})),
            "100x32+127+13");
  EXPECT_EQ(XtermGeometryText(EngineTerminalGeometry({0, 0, 1920, 1080}, {11, 22})),
            "100x32+404+169");
  EXPECT_EQ(XtermGeometryText(EngineTerminalGeometry({}, {11, 22})), "100x32");
}

ProgressRecord Record(RunState state, std::int64_t done = 0, double left = 0.0,
                      std::string message = "", std::string result = "s120.dose") {
  ProgressRecord r;
  r.state = state;
  r.pid = 4242;
  r.result = std::move(result);
  r.historiesDone = done;
  r.historiesTotal = 1000;
  r.rate = done > 0 ? 10.0 : 0.0;
  r.secondsLeft = left;
  r.message = std::move(message);
  return r;
}

// What the wait box shows at each state of the run, and when the engine is gone.
TEST(WaitBox, ShowsTheRecordAndTheEnd) {
  const struct {
    const char* name;
    std::optional<ProgressRecord> record;
    bool alive;
    double since;
    int percent;
    bool ended, failed;
    std::vector<std::string> says;
  } cases[] = {
      {"engine starting", std::nullopt, false, 2.0, -1, false, false, {"起動しています"}},
      {"never started", std::nullopt, false, 31.0, 0, true, true, {"始まりませんでした"}},
      {"at the prompt",
       Record(RunState::kWaiting),
       true,
       3.0,
       0,
       false,
       false,
       {kPleaseWait, "「Halvrun1 - s120」で Enter キーを待っています"}},
      {"running",
       Record(RunState::kRunning, 350, 130.0),
       true,
       60.0,
       35,
       false,
       false,
       {kPleaseWait, "計算中: 35 %（残り約 2 分 10 秒）", "「Halvrun1 - s120」"}},
      {"window closed mid-run",
       Record(RunState::kRunning, 350, 130.0),
       false,
       60.0,
       0,
       true,
       true,
       {"途中で終了しました", "閉じられました", "「s120.dose」は書き込まれていません"}},
      {"window closed at the prompt",
       Record(RunState::kWaiting),
       false,
       5.0,
       0,
       true,
       true,
       {"閉じられました"}},
      {"finished",
       Record(RunState::kFinished, 1000),
       true,
       90.0,
       100,
       false,
       false,
       {"計算が終わりました", "「s120.dose」を書き込みました", "Enter キーを押すと閉じます"}},
      {"finished under a free name",
       Record(RunState::kFinished, 1000, 0.0, "s120.dose was written by another run",
              "s120-2.dose"),
       false,
       90.0,
       100,
       true,
       false,
       {"「s120-2.dose」を書き込みました", "another run"}},
      {"failed",
       Record(RunState::kFailed, 0, 0.0, "joken.dat:3: expected a number"),
       false,
       4.0,
       0,
       true,
       true,
       {"計算が止まりました", "joken.dat:3: expected a number"}},
  };
  for (const auto& c : cases) {
    const WaitView view = ViewOfRun(c.record, c.alive, c.since, "s120");
    EXPECT_EQ(view.percent, c.percent) << c.name;
    // A finished run has ended whether or not its window is still open.
    EXPECT_EQ(view.ended, c.ended || c.percent == 100) << c.name;
    EXPECT_EQ(view.failed, c.failed) << c.name;
    for (const std::string& part : c.says)
      EXPECT_NE(view.text.find(part), std::string::npos) << c.name << ": " << view.text;
  }
  EXPECT_EQ(DurationText(3900.0), "1 時間 5 分");
  EXPECT_EQ(DurationText(44.1), "45 秒");
}

// Runs of one result name at once, as the set-up screen starts them through EngineJobs: each
// with its own record; a second start while the first runs is asked about (No starts nothing
// and leaves joken.dat as the first run read it), its window titled and placed apart; a run
// whose record has ended no longer counts, and its record goes.
class EngineJobsTest : public ::testing::Test {
 protected:
  EngineJobsTest()
      : jobs_(
            dir_.path(), [this](std::int64_t pid) { return pid == enginePid_ && alive_; },
            [this] { return now_; }),
        screen_(ui_.Controls(),
                {dir_.path(),
                 [this](const std::string& name) {
                   return jobs_
                       .Start(name, {},
                              [this](const std::string& n, const EngineLaunchOptions& o) {
                                started_.push_back({n, o});
                                return true;
                              })
                       .has_value();
                 },
                 [] {}, [this](const std::string& n) { return jobs_.Running(n); },
                 [this](const std::string& n) { waits_.push_back(n); }}) {
    ui_.drive1.drive = "/";
    testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(4, "120 kV"));
    screen_.EnterFromStart();
    ui_.file1.Select("s120.csv");
    screen_.FileClicked();
    screen_.LoadClicked();
  }

  // What the engine of start `i` would write into its record.
  void EngineWrites(std::size_t i, RunState state) {
    const auto& args = started_.at(i).second.engineArguments;
    ASSERT_EQ(args.size(), 2u);
    ASSERT_EQ(args[0], "--progress-file");
    ProgressRecord record = Record(state);
    record.pid = enginePid_;
    WriteProgressRecord(dir_.path() / args[1], record);
  }

  testing::ScratchDirectory dir_;
  std::int64_t enginePid_ = 777;
  bool alive_ = true;
  double now_ = 100.0;
  EngineJobs jobs_;
  testing::RecordingSetupControls ui_;
  SetupScreen screen_;
  std::vector<std::pair<std::string, EngineLaunchOptions>> started_;
  std::vector<std::string> waits_;
};

TEST_F(EngineJobsTest, ASecondRunOfANameIsAskedAboutWhileTheFirstRuns) {
  ui_.text7.text = "s120";
  screen_.StartClicked();
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].second.number, 1);
  EXPECT_EQ(waits_, std::vector<std::string>{"s120"});
  // Before its record is there, a run just started counts as running.
  EXPECT_EQ(jobs_.Running("s120"), 1);
  EngineWrites(0, RunState::kWaiting);
  EXPECT_EQ(jobs_.Running("s120"), 1);
  EXPECT_EQ(jobs_.Running("other"), 0);
  const std::string joken = testing::ReadFile(dir_.path() / "joken.dat");

  // No: nothing is written or started.
  ui_.text5.text = "2000000";
  ui_.dialogs.messages.clear();
  ui_.dialogs.answer = false;
  screen_.StartClicked();
  ASSERT_EQ(ui_.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui_.dialogs.messages[0].text, SameNameRunningQuestion("s120"));
  EXPECT_NE(SameNameRunningQuestion("s120").find("s120-2.dose"), std::string::npos);
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(testing::ReadFile(dir_.path() / "joken.dat"), joken);

  // Yes: the second run has its own record, number and window.
  ui_.dialogs.answer = true;
  screen_.StartClicked();
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[1].second.number, 2);
  EXPECT_NE(started_[1].second.engineArguments[1], started_[0].second.engineArguments[1]);
  EXPECT_EQ(EngineWindowTitle("s120", 2), "Halvrun1 - s120 (2)");
  EngineWrites(1, RunState::kRunning);
  EXPECT_EQ(jobs_.Running("s120"), 2);

  // The first finishes: it no longer counts, and its record goes.
  EngineWrites(0, RunState::kFinished);
  EXPECT_EQ(jobs_.Running("s120"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / started_[0].second.engineArguments[1]));
  // The second's window is closed mid-run: its engine is gone, and the box says so.
  alive_ = false;
  const auto last = jobs_.Last("s120");
  ASSERT_TRUE(last);
  EXPECT_TRUE(jobs_.View(*last).failed);
  EXPECT_EQ(jobs_.Running("s120"), 0);

  // A start whose engine never writes a record stops counting after kEngineStartSeconds.
  alive_ = true;
  screen_.StartClicked();
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[2].second.number, 1);
  EXPECT_EQ(jobs_.Running("s120"), 1);
  now_ += kEngineStartSeconds + 1.0;
  EXPECT_EQ(jobs_.Running("s120"), 0);
}

// The plan hands Halvrun1 the launch's arguments after its path, and titles a later job apart.
TEST(EnginePlan, PassesTheLaunchOptionsToTheEngine) {
  testing::ScratchDirectory dir;
  for (const char* name : {"app/Halvrun1", "bin/xterm"}) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    testing::WriteFile(dir.path() / name, "#!/bin/sh\n");
    std::filesystem::permissions(dir.path() / name, std::filesystem::perms::owner_all);
  }
  const EngineSearch search{dir.path() / "app", (dir.path() / "bin").string(), dir.path(),
                            ScreenArea{0, 0, 1366, 768}};
  EngineLaunchOptions options;
  options.engineArguments = {"--threads", "4", "--progress-file", ".s120.dose.1-1.progress"};
  options.number = 2;
  const auto plan = PlanEngineStart(search, "s120", options);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->arguments,
            (std::vector<std::string>{"-T", "Halvrun1 - s120 (2)", "-geometry", "100x32+159+26",
                                      "-fa", "Monospace", "-fs", "11", "-e",
                                      (dir.path() / "app/Halvrun1").string(), "--threads", "4",
                                      "--progress-file", ".s120.dose.1-1.progress"}));
}

}  // namespace
}  // namespace kelvane::frontend
