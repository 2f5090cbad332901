// The console run: the dialogue in order, the two waits, the time lines, the bin loop's ends,
// and the stops without a result file; and the exit status of the built Halvrun1.
#include "engine/run/engine_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "formats/progress/progress_record.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::Lines;
using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

// Standard input that hands out one scripted line per read and notes, at each read, what the
// engine had written to its console by then; `atRead`, when set, runs at every read, as a user
// would act while the engine waits.
class ScriptedInput : public std::streambuf {
 public:
  ScriptedInput(std::vector<std::string> lines, const std::ostringstream& console)
      : lines_(std::move(lines)), console_(console) {}
  std::vector<std::string> consoleAtRead;
  std::function<void()> atRead;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    consoleAtRead.push_back(console_.str());
    if (atRead) atRead();
    if (next_ >= lines_.size()) return traits_type::eof();
    current_ = lines_[next_++];
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::string current_;
  const std::ostringstream& console_;
};

// Directions 0..2 of a flat 2.5 mm aluminium filter, out to 20 cm.
SpectrumSet FlatSpectrum(const std::vector<int>& positiveBins) {
  SpectrumSet set;
  set.lastDirection = 2;
  for (int i = 0; i <= 2; ++i) {
    set.offAxisPosition[static_cast<std::size_t>(i)] = 10.0 * i;
    set.filterPathMm[static_cast<std::size_t>(i)] = 2.5;
  }
  for (const int bin : positiveBins) set.fluence[0][static_cast<std::size_t>(bin)] = 1.0;
  return set;
}

SetupValues SmallRun(double histories) {
  return {.focusToCentre = 60.0,
          .beamWidthRotation = 34.0,
          .beamWidthAxial = 1.0,
          .phantomDiameter = 32.0,
          .historyCount = histories};
}

class EngineRunTest : public ::testing::Test {
 protected:
  EngineRunTest() { testing::CopyPhysicsData(dir_.path()); }

  void WriteJoken(const std::vector<int>& positiveBins, double histories,
                  const std::string& resultName = "run") {
    WriteRunConditions("flat.csv", resultName, SmallRun(histories), FlatSpectrum(positiveBins),
                       dir_ / "joken.dat");
  }

  // Runs the engine in-process on the scripted input lines; the clock gives `times` in turn, and
  // `atRead` runs at every read of the input.
  void Run(std::vector<std::string> inputLines,
           std::vector<ClockTime> times = {{9, 5, 3}, {10, 11, 12}},
           std::function<void()> atRead = {}, const EngineOptions& options = {}) {
    input_ = std::make_unique<ScriptedInput>(std::move(inputLines), console_);
    input_->atRead = std::move(atRead);
    std::istream in(input_.get());
    clockCalls_ = 0;
    EngineRun(
        in, console_, dir_.path(),
        [&] {
          readsAtClock_.push_back(input_->consoleAtRead.size());
          return times.at(static_cast<std::size_t>(clockCalls_++));
        },
        options);
  }

  testing::ScratchDirectory dir_;
  std::ostringstream console_;
  std::unique_ptr<ScriptedInput> input_;
  int clockCalls_ = 0;
  std::vector<std::size_t> readsAtClock_;
};

TEST_F(EngineRunTest, DialogueInOrder) {
  WriteJoken({120}, 2000);
  // Text typed before Enter is ignored.
  Run({"typed text\n", "\n"});

  // The uncertainty line after the result is saved: its figures come from the run.
  const std::string uncertaintyPrefix =
      "  Uncertainty (1 sigma) of the total dose in rings 1-5 of slice 1: ";
  std::string uncertaintyLine = "(no uncertainty line)";
  for (const std::string& line : Lines(console_.str())) {
    if (line.starts_with(uncertaintyPrefix) &&
        line.find(" %; of the air-kerma reference: ") != std::string::npos && line.ends_with(" %"))
      uncertaintyLine = line;
  }
  std::vector<std::string> expected = {"",
                                       " <<< Monte Carlo Simulation >>>",
                                       "",
                                       "  ---  Push Enter key to start  ---",
                                       " Start time = 9: 5: 3",
                                       ""};
  for (int bin = 10; bin <= 121; ++bin) {
    std::string line(1, ' ');
    line += std::to_string(bin);
    line += " / 121";
    expected.push_back(line);
  }
  for (const std::string& line :
       {std::string(), std::string(" Start time = 9: 5: 3"), std::string(),
        std::string(" Finish time =10:11:12"), std::string(),
        std::string("  -- Simulation result were saved --"), uncertaintyLine,
        std::string("  ---  Push Enter key to finish  ---"), std::string(),
        std::string("Stop - Program terminated.")}) {
    expected.push_back(line);
  }
  EXPECT_EQ(Lines(console_.str()), expected);

  // The greeting stands before the first wait, the closing lines before the second; the start
  // time is read after the first Enter and the finish time before the second wait.
  ASSERT_EQ(input_->consoleAtRead.size(), 2u);
  EXPECT_EQ(Lines(input_->consoleAtRead[0]),
            std::vector<std::string>(expected.begin(), expected.begin() + 4));
  EXPECT_EQ(Lines(input_->consoleAtRead[1]),
            std::vector<std::string>(expected.begin(), expected.end() - 1));
  EXPECT_EQ(readsAtClock_, (std::vector<std::size_t>{1, 1}));

  const std::string result = ReadFile(dir_ / "run.dose");
  EXPECT_EQ(result.size(), 312070u);
  EXPECT_EQ(result.substr(0, 32), "flat.csv                      \r\n");
}

TEST_F(EngineRunTest, EndOfInputCountsAsEnter) {
  WriteJoken({120}, 200);
  Run({});
  const std::vector<std::string> lines = Lines(console_.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Stop - Program terminated.");
  EXPECT_TRUE(fs::exists(dir_ / "run.dose"));
}

TEST_F(EngineRunTest, TimeLinesKeepTwoColumnsPerNumber) {
  const struct {
    ClockTime time;
    const char* start;
  } cases[] = {
      {{9, 5, 3}, " Start time = 9: 5: 3"},
      {{0, 0, 0}, " Start time = 0: 0: 0"},
      {{23, 59, 59}, " Start time =23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLine("Start time =", c.time), c.start);
  EXPECT_EQ(TimeLine("Finish time =", {12, 30, 7}), " Finish time =12:30: 7");
}

TEST_F(EngineRunTest, LastPositiveBinAt300RunsBin301Empty) {
  WriteJoken({120, 300}, 1000);
  Run({"\n", "\n"});
  const std::vector<std::string> lines = Lines(console_.str());
  ASSERT_GT(lines.size(), 300u);
  EXPECT_EQ(lines[6], " 10 / 301");
  EXPECT_EQ(lines[6 + 291], " 301 / 301");
  EXPECT_EQ(lines[6 + 292], "");
  // The closing lines: the times, the result saved, its uncertainty and the last wait.
  EXPECT_EQ(lines.size(), 6u + 292u + 10u);
}

// Spectra whose only photons lie below 5 keV run no history: the air-kerma reference stays 0,
// the run stops before the result file, and an earlier result is left as it was.
// Runs that could only end with an empty or unnormalisable result stop before the greeting,
// naming the line of joken.dat at fault; an earlier result is left as it was.
TEST_F(EngineRunTest, RunsWithoutAResultStopBeforeTheGreeting) {
  WriteJoken({120}, 1000);
  const std::string good = ReadFile(dir_ / "joken.dat");
  const auto replaced = [&](int line, const std::string& text) {
    return testing::WithCrLfLine(good, line, text);
  };
  const struct {
    const char* name;
    std::string joken;
    const char* located;
  } cases[] = {
      // Spectrum rows from line 12 (N = 2): bin 5 on line 16, bin 120 on line 131.
      {"nothing from 5 keV up", replaced(131, "0060.0  0.000E+00"), "joken.dat:12:"},
      {"axial width 0", replaced(5, "000.0"), "joken.dat:5:"},
      {"rotation width 1e-40", replaced(4, "1e-40"), "joken.dat:4:"},
      {"focus 1e38", replaced(3, "1e38"), "joken.dat:3:"},
      {"diameter 1e-30", replaced(6, "1e-30"), "joken.dat:6:"},
      {"no whole history", replaced(7, "0.5"), "joken.dat:7:"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "joken.dat", c.joken);
    WriteFile(dir_ / "run.dose", "earlier");
    console_.str("");
    try {
      Run({"\n", "\n"});
      ADD_FAILURE() << c.name << ": ran";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.located, 0), 0u) << c.name << ": " << e.what();
    }
    EXPECT_EQ(console_.str(), "") << c.name;
    EXPECT_EQ(ReadFile(dir_ / "run.dose"), "earlier") << c.name;
  }
}

TEST_F(EngineRunTest, BadRunConditionsStopBeforeTheGreeting) {
  WriteJoken({120}, 200);
  const std::string good = ReadFile(dir_ / "joken.dat");
  WriteFile(dir_ / "run.dose", "earlier");
  const struct {
    const char* name;
    std::string joken;  // empty: no joken.dat
    int line;
  } cases[] = {
      {"missing", "", 0},
      {"short", good.substr(0, good.size() / 2), 0},
      {"name with a directory", "flat.csv\r\n../run.dose\r\n" + good.substr(good.find("060.0")), 2},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "joken.dat");
    if (!c.joken.empty()) WriteFile(dir_ / "joken.dat", c.joken);
    console_.str("");
    try {
      Run({"\n", "\n"});
      ADD_FAILURE() << c.name << ": the run went on";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "joken.dat") << c.name;
      if (c.line > 0) {
        EXPECT_EQ(e.line(), c.line) << c.name << ": " << e.what();
      }
    }
    EXPECT_EQ(console_.str(), "") << c.name;
    EXPECT_TRUE(input_->consoleAtRead.empty()) << c.name << ": waited for Enter";
    EXPECT_EQ(ReadFile(dir_ / "run.dose"), "earlier") << c.name;
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "run.dose")) << c.name;
  }
}

// What the side files record of the data is what the run loaded: a data file replaced while the
// engine waits for Enter (after loading) is recorded with the hash of the bytes loaded, and one
// deleted then does not keep the run from writing its result.
TEST_F(EngineRunTest, TheSideFilesRecordTheDataAsLoaded) {
  WriteJoken({120}, 200);
  const struct {
    const char* name;
    const char* file;
    bool deleted;  // else replaced by other bytes
  } cases[] = {
      {"ICRUSoft.dat replaced", "ICRUSoft.dat", false},
      {"AirMUtr.dat replaced", "AirMUtr.dat", false},
      {"Mus.dat deleted", "Mus.dat", true},
  };
  for (const auto& c : cases) {
    testing::CopyPhysicsData(dir_.path());
    const std::string loaded = ReadFile(dir_ / c.file);
    const std::string other = loaded + "\r\n";
    bool acted = false;
    console_.str("");
    Run({"\n", "\n"}, {{9, 5, 3}, {10, 11, 12}}, [&] {
      if (acted) return;
      acted = true;
      if (c.deleted) {
        fs::remove(dir_ / c.file);
      } else {
        WriteFile(dir_ / c.file, other);
      }
    });
    ASSERT_TRUE(fs::exists(dir_ / "run.dose")) << c.name;
    for (const char* side : {"run.unc", "run.sums"}) {
      const std::string text = ReadFile(dir_ / side);
      EXPECT_NE(text.find(Fnv1a64Hex(loaded)), std::string::npos) << c.name << ", " << side;
      EXPECT_EQ(text.find(Fnv1a64Hex(other)), std::string::npos) << c.name << ", " << side;
    }
  }
}

// ---- the program itself ----

// Two runs of one name, the second started while the first waits at its prompt: the result
// written first is kept, and the other goes to the first free name with its side files, which
// the closing lines name. A run alone replaces the result it found.
TEST_F(EngineRunTest, ARunDoesNotReplaceAResultWrittenAfterItStarted) {
  const struct {
    const char* name;
    bool otherRunMeanwhile;
    std::vector<const char*> taken;  // files there before the runs
    const char* expected;            // where the first run's result goes
  } cases[] = {
      {"alone, over an earlier result", false, {"dup.dose"}, "dup.dose"},
      {"another run meanwhile", true, {}, "dup-2.dose"},
      {"another run meanwhile over an earlier result", true, {"dup.dose"}, "dup-2.dose"},
      {"another run meanwhile, dup-2.sums taken", true, {"dup-2.sums"}, "dup-3.dose"},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("dup")) fs::remove(entry.path());
    }
    WriteJoken({120}, 300, "dup");
    for (const char* name : c.taken) WriteFile(dir_ / name, "earlier");
    std::string other;  // the result of the run started second
    std::string otherConsole;
    bool started = false;
    const auto second = [&] {
      if (!c.otherRunMeanwhile || started) return;
      started = true;
      std::istringstream enter("\n\n");
      std::ostringstream console;
      EngineRun(enter, console, dir_.path(), [] { return ClockTime{}; });
      other = ReadFile(dir_ / "dup.dose");
      otherConsole = console.str();
    };
    console_.str("");
    Run({"\n", "\n"}, {{9, 5, 3}, {10, 11, 12}}, second);

    const fs::path written = dir_ / c.expected;
    EXPECT_TRUE(fs::exists(written)) << c.name;
    const std::string stem = written.stem().string();
    EXPECT_TRUE(fs::exists(dir_ / (stem + ".unc")) && fs::exists(dir_ / (stem + ".sums")) &&
                fs::exists(dir_ / (stem + ".h5")))
        << c.name;
    EXPECT_EQ(ReadFile(written).substr(0, 32), "flat.csv                      \r\n") << c.name;
    const std::string note =
        "  dup.dose was written by another run after this one started: this "
        "result is saved as " +
        stem + ".dose (with " + stem + ".unc, " + stem + ".sums and " + stem + ".h5)";
    const std::vector<std::string> lines = Lines(console_.str());
    const bool noted = std::find(lines.begin(), lines.end(), note) != lines.end();
    EXPECT_EQ(noted, c.otherRunMeanwhile) << c.name << "\n" << console_.str();
    if (c.otherRunMeanwhile) {
      // The result of the run that wrote first is the one left at dup.dose, untouched.
      EXPECT_EQ(ReadFile(dir_ / "dup.dose"), other) << c.name;
      EXPECT_EQ(otherConsole.find("was written by another run"), std::string::npos) << c.name;
    }
    for (const char* name : c.taken) {
      if (dir_ / name != written && !(c.otherRunMeanwhile && name == std::string("dup.dose"))) {
        EXPECT_EQ(ReadFile(dir_ / name), "earlier") << c.name << name;
      }
    }
  }
}

// The progress record asked for: "waiting" at the first prompt with the total, "running" with
// the histories done, the rate and the time left, "finished" naming the result, in both ways of
// running; "failed" with the message when the run stops. The console tells the share done and
// the time left at most every kConsoleProgressSeconds, between the bin lines it keeps.
TEST_F(EngineRunTest, TheProgressRecordFollowsTheRun) {
  for (const bool singleStream : {true, false}) {
    const std::string mode = singleStream ? "single stream" : "chunks";
    WriteJoken({60, 90, 120, 150}, 4000);
    const fs::path record = dir_ / "job.progress";
    std::vector<ProgressRecord> seen;
    double now = 0.0;
    EngineOptions options;
    options.singleStream = singleStream;
    options.threads = 1;
    options.progressFile = "job.progress";
    // Each reading of the steady clock is 10 s later; it notes the record as it stands.
    options.steadySeconds = [&] {
      if (const auto read = ReadProgressRecord(record)) seen.push_back(*read);
      return now += 10.0;
    };
    std::optional<ProgressRecord> atPrompt;
    console_.str("");
    Run(
        {"\n", "\n"}, {{9, 5, 3}, {10, 11, 12}},
        [&] {
          if (!atPrompt) atPrompt = ReadProgressRecord(record);
        },
        options);

    ASSERT_TRUE(atPrompt) << mode;
    EXPECT_EQ(atPrompt->state, RunState::kWaiting) << mode;
    EXPECT_EQ(atPrompt->pid, static_cast<std::int64_t>(::getpid())) << mode;
    EXPECT_EQ(atPrompt->result, "run.dose") << mode;
    EXPECT_EQ(atPrompt->historiesDone, 0) << mode;
    const std::int64_t total = atPrompt->historiesTotal;
    EXPECT_GE(total, 3990) << mode;
    EXPECT_LE(total, 4000) << mode;

    bool midRun = false;
    for (const ProgressRecord& r : seen) {
      if (r.state == RunState::kRunning && r.historiesDone > 0 && r.historiesDone < total) {
        midRun = true;
        EXPECT_GT(r.rate, 0.0) << mode;
        EXPECT_NEAR(r.secondsLeft, static_cast<double>(total - r.historiesDone) / r.rate, 1e-6)
            << mode;
      }
    }
    EXPECT_TRUE(midRun) << mode;

    const auto last = ReadProgressRecord(record);
    ASSERT_TRUE(last) << mode;
    EXPECT_EQ(last->state, RunState::kFinished) << mode;
    EXPECT_EQ(last->historiesDone, total) << mode;
    EXPECT_EQ(last->result, "run.dose") << mode;
    EXPECT_EQ(last->message, "") << mode;

    // The console: progress lines among the bin lines, which stand as they were.
    std::vector<std::string> bins;
    int progressLines = 0;
    for (const std::string& line : Lines(console_.str())) {
      if (line.find(" % done, about ") != std::string::npos) {
        ++progressLines;
        EXPECT_TRUE(line.ends_with(" s left") || line.ends_with(" min left")) << line;
      } else if (line.find(" / 151") != std::string::npos) {
        bins.push_back(line);
      }
    }
    EXPECT_GT(progressLines, 0) << mode;
    ASSERT_EQ(bins.size(), 142u) << mode;
    EXPECT_EQ(bins.front(), " 10 / 151") << mode;
    EXPECT_EQ(bins.back(), " 151 / 151") << mode;
  }

  // A run that stops: "failed", with what stopped it.
  WriteFile(dir_ / "joken.dat", "not run conditions\r\n");
  EngineOptions options;
  options.progressFile = "job.progress";
  EXPECT_THROW(Run({"\n", "\n"}, {{9, 5, 3}, {10, 11, 12}}, {}, options), InputError);
  const auto failed = ReadProgressRecord(dir_ / "job.progress");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, RunState::kFailed);
  EXPECT_EQ(failed->message.rfind("joken.dat:", 0), 0u) << failed->message;
}

TEST(ProgressLine, TellsTheShareAndTheTimeLeft) {
  const struct {
    std::int64_t done, total;
    double left;
    const char* line;
  } cases[] = {
      {35, 100, 130.0, "  35 % done, about 2 min 10 s left"},
      {1, 3, 44.2, "  33 % done, about 45 s left"},
      {999, 1000, 0.0, "  99 % done, about 0 s left"},
      {10, 100, 3900.0, "  10 % done, about 1 h 5 min left"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine(c.done, c.total, c.left), c.line);
}

TEST_F(EngineRunTest, ProgramExitStatus) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  testing::ProgramRun run = testing::RunHalvrun1(dir_.path(), "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.output.find("joken.dat: cannot open the file"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Push Enter key to start"), std::string::npos) << run.output;

  WriteJoken({120}, 200);
  run = testing::RunHalvrun1(dir_.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("\nStop - Program terminated.\n"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(dir_ / "run.dose"));
}

// A broken data file of each kind stops the program with status 1, a message that names the
// file and its line, and no result file.
TEST_F(EngineRunTest, ProgramStopsOnABrokenDataFile) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  WriteJoken({120}, 200);
  for (const char* name : testing::kPhysicsDataFiles) {
    const std::string original = ReadFile(dir_ / name);
    std::vector<std::string> lines = Lines(original);
    lines[3] = "not a number";
    WriteFile(dir_ / name, testing::JoinLines(lines, "\n"));
    const testing::ProgramRun run = testing::RunHalvrun1(dir_.path());
    EXPECT_EQ(run.exitStatus, 1) << name;
    EXPECT_NE(run.output.find(std::string(name) + ":4:"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "run.dose")) << name;
    WriteFile(dir_ / name, original);
  }
}

}  // namespace
}  // namespace kelvane
