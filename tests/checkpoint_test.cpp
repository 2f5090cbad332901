// A run stopped by SIGTERM keeps the chunks it finished in NAME.checkpoint.sums, and the run
// resumed from it writes the bytes of a run never stopped; the checkpoint every N minutes;
// kelvane-merge refuses a checkpoint as a whole run. Under MPI ranks: a signal at one rank stops
// every rank, and the run resumed on any number of ranks writes the same bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "formats/text/text_file.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunProgram;
using testing::WithCrLfLine;
using testing::WriteFile;

constexpr const char* kCheckpoint = "sample60.checkpoint.sums";
// An MPI job that does not end by itself (ranks waiting for each other) fails rather than hangs.
constexpr std::chrono::milliseconds kMpiTimeLimit{60'000};

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// The 60 keV sample at 3 x 10^5 histories: one bin of five chunks, 2^16 histories each but the
// last; in 16 passes with a target, one chunk a pass.
class Checkpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopyPhysicsData(dir_.path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    WriteFile(dir_ / "joken.dat", WithCrLfLine(sample, 7, "3.000E+05"));
  }

  // Halvrun1 with `arguments`; `signalAfter` chunks (or none, when negative) before it raises
  // SIGTERM at itself.
  testing::ProgramRun Run(std::vector<std::string> arguments, int signalAfter = -1) {
    if (signalAfter < 0) {
      return RunProgram(testing::Halvrun1(), arguments, dir_.path(), {"\n\n", true});
    }
    arguments.insert(arguments.begin(),
                     {"KELVANE_TEST_SIGNAL_AFTER_CHUNK=" + std::to_string(signalAfter),
                      testing::Halvrun1().string()});
    return RunProgram("/usr/bin/env", arguments, dir_.path(), {"\n\n", true});
  }

  // The result's bytes: NAME.dose, NAME.unc and NAME.sums (NAME.h5 holds the time it was
  // written), removed for the next run.
  std::string TakeResult() {
    std::string bytes;
    for (const char* name : {"sample60.dose", "sample60.unc", "sample60.sums"}) {
      bytes += fs::exists(dir_ / name) ? ReadFile(dir_ / name) : std::string("(no ") + name + ")";
      fs::remove(dir_ / name);
    }
    fs::remove(dir_ / "sample60.h5");
    return bytes;
  }

  testing::ScratchDirectory dir_;
};

// Stopped after chunk K (0: before the first; 5: after the last) and resumed, the run writes the
// bytes of the run never stopped: on one thread, on several (where more chunks than K may have
// finished), in passes with a target, with the chambers.
TEST_F(Checkpoint, AStoppedRunResumedGivesTheBytesOfAnUnstoppedOne) {
  const struct {
    std::vector<std::string> options;
    int stopAfter;
    const char* chunksDone;  // the checkpoint's line, or "" where the threads decide
  } cases[] = {
      {{"--threads", "1"}, 0, "none"},
      {{"--threads", "1"}, 2, "0-1"},
      {{"--threads", "1"}, 5, "0-4"},
      {{"--threads", "4"}, 1, ""},
      {{"--threads", "1", "--target-uncertainty", "0.1"}, 7, "0-6"},
      {{"--threads", "2", "--chamber", "--seed", "9"}, 3, ""},
  };
  std::map<std::string, std::string> unstopped;
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.options) + ", stopped after " + std::to_string(c.stopAfter));
    // The unstopped run of each set of options, once.
    if (unstopped.count(Joined(c.options)) == 0) {
      ASSERT_EQ(Run(c.options).exitStatus, 0);
      unstopped[Joined(c.options)] = TakeResult();
    }
    const testing::ProgramRun stopped = Run(c.options, c.stopAfter);
    EXPECT_EQ(stopped.exitStatus, 1) << stopped.output;
    EXPECT_NE(stopped.errors.find("stopped by SIGTERM"), std::string::npos) << stopped.errors;
    EXPECT_NE(stopped.errors.find(std::string("--resume ") + kCheckpoint), std::string::npos)
        << stopped.errors;
    EXPECT_FALSE(fs::exists(dir_ / "sample60.dose"));
    const RunSums checkpoint = ReadRunSums(dir_ / kCheckpoint, kCheckpoint);
    EXPECT_EQ(checkpoint.stop, RunStop::kCheckpoint);
    if (*c.chunksDone != '\0') {
      EXPECT_EQ(ChunkListText(checkpoint.checkpoint->chunks), c.chunksDone);
    }
    std::vector<std::string> resume = c.options;
    resume.insert(resume.end(), {"--resume", kCheckpoint});
    const testing::ProgramRun resumed = Run(resume);
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.errors;
    EXPECT_TRUE(TakeResult() == unstopped[Joined(c.options)]);
    EXPECT_FALSE(fs::exists(dir_ / kCheckpoint)) << "the checkpoint served and stays";
  }
}

// A checkpoint written again replaces the earlier one whole, as a new file: a link to the old
// one keeps the old bytes. A run stopped twice resumes from its second checkpoint.
TEST_F(Checkpoint, IsWrittenAgainAsANewFile) {
  ASSERT_EQ(Run({"--threads", "1"}).exitStatus, 0);
  const std::string unstopped = TakeResult();
  ASSERT_EQ(Run({"--threads", "1"}, 1).exitStatus, 1);
  const std::string first = ReadFile(dir_ / kCheckpoint);
  fs::create_hard_link(dir_ / kCheckpoint, dir_ / "first.sums");
  ASSERT_EQ(Run({"--threads", "1", "--resume", kCheckpoint}, 2).exitStatus, 1);
  EXPECT_EQ(ReadFile(dir_ / "first.sums"), first);
  EXPECT_EQ(ChunkListText(ReadRunSums(dir_ / kCheckpoint, kCheckpoint).checkpoint->chunks), "0-2");
  ASSERT_EQ(Run({"--threads", "1", "--resume", kCheckpoint}).exitStatus, 0);
  EXPECT_TRUE(TakeResult() == unstopped);
}

// A checkpoint resumed by another run is refused before the greeting, naming the file and what
// differs; so is one with --single-stream, and the sums of a finished run.
TEST_F(Checkpoint, ResumingAnotherRunsCheckpointIsRefused) {
  ASSERT_EQ(Run({"--threads", "1"}, 2).exitStatus, 1);
  ASSERT_EQ(Run({"--threads", "1", "--seed", "1"}).exitStatus, 0);
  fs::rename(dir_ / "sample60.sums", dir_ / "finished.sums");
  const std::string label = std::string("Halvrun1: ") + kCheckpoint + ": expected a checkpoint ";
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--seed", "3"}, label + "of this run, found one of seed 0, not 3"},
      {{"--target-uncertainty", "1"}, label + "of this run, found one of another plan of chunks"},
      {{"--chamber"}, label + "of this run, found one run with the options \"--seed 0"},
      {{"--exact-reference"}, label + "of this run, found one without --exact-reference"},
      {{"--target-region", "1-3,1"}, label + "of this run, found one of another target region"},
      {{"--single-stream"}, "Halvrun1: a checkpoint holds the chunks of a run in chunks"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--resume", kCheckpoint});
    SCOPED_TRACE(Joined(arguments));
    const testing::ProgramRun run = Run(arguments);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
    EXPECT_EQ(run.output.find("Monte Carlo Simulation"), std::string::npos);
  }
  const testing::ProgramRun finished = Run({"--resume", "finished.sums"});
  EXPECT_EQ(finished.exitStatus, 1);
  EXPECT_NE(finished.errors.find("finished.sums: expected a checkpoint (\"stop = checkpoint\")"),
            std::string::npos)
      << finished.errors;
  // Another joken.dat: another history count.
  const std::string joken = ReadFile(dir_ / "joken.dat");
  WriteFile(dir_ / "joken.dat", WithCrLfLine(joken, 7, "3.100E+05"));
  const testing::ProgramRun other = Run({"--resume", kCheckpoint});
  EXPECT_NE(other.errors.find("found one of another joken.dat"), std::string::npos) << other.errors;
}

// kelvane-merge takes a checkpoint only when asked: it names the file, and with --partial merges
// its chunks with another run.
TEST_F(Checkpoint, KelvaneMergeRefusesACheckpointUnlessPartial) {
  ASSERT_EQ(Run({"--threads", "1", "--seed", "2"}, 2).exitStatus, 1);
  ASSERT_EQ(Run({"--threads", "1"}).exitStatus, 0);
  const auto merge = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"-o", "merged.dose", "sample60.sums", kCheckpoint});
    return RunProgram(testing::BuiltProgram("tools/merge/kelvane-merge"), arguments, dir_.path(),
                      {"", true});
  };
  const testing::ProgramRun refused = merge({});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.errors.find(std::string("kelvane-merge: ") + kCheckpoint +
                                " is a checkpoint, the sums of the chunks a run finished before "
                                "it was stopped (0-1)"),
            std::string::npos)
      << refused.errors;
  EXPECT_FALSE(fs::exists(dir_ / "merged.dose"));
  const testing::ProgramRun partial = merge({"--partial"});
  EXPECT_EQ(partial.exitStatus, 0) << partial.errors;
  const RunSums merged = ReadRunSums(dir_ / "merged.sums", "merged.sums");
  EXPECT_EQ(merged.stop, RunStop::kMerged);
  EXPECT_EQ(merged.sums.Histories(), 300000 + 2 * 65536);
}

// With --checkpoint-minutes, the run writes its checkpoint whenever that many minutes of its
// clock have gone by since the last, between chunks, and goes on; the result is the unstopped
// run's and the checkpoint goes with the run. Without it, no checkpoint is written.
TEST(CheckpointMinutes, AreCountedOnTheRunsClock) {
  testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());
  const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
  WriteFile(dir / "joken.dat", WithCrLfLine(sample, 7, "3.000E+05"));
  const auto run = [&](double minutes, std::vector<std::string>& seen) {
    EngineOptions options;
    options.threads = 1;
    options.checkpointMinutes = minutes;
    // 40 s a reading: a checkpoint is due at every other reading for a minute.
    double now = 0.0;
    options.steadySeconds = [&] {
      if (fs::exists(dir / kCheckpoint)) {
        const std::string chunks =
            ChunkListText(ReadRunSums(dir / kCheckpoint, kCheckpoint).checkpoint->chunks);
        if (seen.empty() || seen.back() != chunks) seen.push_back(chunks);
      }
      return now += 40.0;
    };
    std::istringstream input("\n\n");
    std::ostringstream console;
    EngineRun(
        input, console, dir.path(), [] { return ClockTime{}; }, options);
    return ReadFile(dir / "sample60.dose") + ReadFile(dir / "sample60.sums");
  };
  std::vector<std::string> none;
  const std::string unstopped = run(0.0, none);
  EXPECT_TRUE(none.empty());
  std::vector<std::string> seen;
  EXPECT_TRUE(run(1.0, seen) == unstopped);
  // Checkpoints of more and more chunks, each of the first ones, taken before the last chunk.
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i == 0 ? std::string("0") : "0-" + std::to_string(i)) << i;
  }
  EXPECT_FALSE(fs::exists(dir / kCheckpoint));
}

#ifdef KELVANE_MPIRUN
// The arguments of /usr/bin/env that start Halvrun1 with `arguments` on one rank for each of
// `environments`, rank r with the variables of environments[r] (as NAME=VALUE) alone. Open MPI
// leaves memory of its own allocated at exit, which a sanitizer build's leak check would report.
// A job whose ranks end with status 1, as a stopped one does, is ended by mpirun at once rather
// than a second later (each rank has written what it writes by then).
std::vector<std::string> MpiRun(const std::vector<std::vector<std::string>>& environments,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"ASAN_OPTIONS=detect_leaks=0",
                                  KELVANE_MPIRUN,
                                  "--oversubscribe",
                                  "--allow-run-as-root",
                                  "--mca",
                                  "odls_base_sigkill_timeout",
                                  "0"};
  for (std::size_t r = 0; r < environments.size(); ++r) {
    if (r > 0) all.push_back(":");
    all.insert(all.end(), {"-np", "1", "/usr/bin/env"});
    all.insert(all.end(), environments[r].begin(), environments[r].end());
    all.push_back(testing::Halvrun1().string());
    all.insert(all.end(), arguments.begin(), arguments.end());
  }
  return all;
}

// `count` ranks without variables of their own.
std::vector<std::vector<std::string>> Ranks(std::size_t count) {
  return std::vector<std::vector<std::string>>(count);
}

// Stopped under 2 or 3 ranks by SIGTERM at one rank (or at every rank) once that rank has run K of
// its chunks (0: before the first; the rank's last, while others may run on; every rank's last),
// and resumed on the same or another number of ranks, or in one process: every rank stops, rank 0
// keeps the chunks of every rank with their sums, and the resumed run writes the bytes of the run
// never stopped. In passes with a target, the stop waits for the pass's check.
TEST_F(Checkpoint, StoppedUnderRanksResumesOnAnyNumberOfRanks) {
  if (!fs::exists(KELVANE_MPIRUN)) GTEST_SKIP() << KELVANE_MPIRUN << " is absent";
  const std::string after = "KELVANE_TEST_SIGNAL_AFTER_CHUNK=";
  // Of the five chunks, rank r of n runs r, r + n, ...
  const struct {
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> ranks;
    std::size_t resumeRanks;  // 1: in one process
    const char* chunksDone;   // the checkpoint's line, or "" where the ranks' speeds decide
  } cases[] = {
      {{"--threads", "1"}, {{}, {after + "0"}}, 2, "none"},
      {{"--threads", "1"}, {{after + "1"}, {}}, 3, ""},
      {{"--threads", "2"}, {{}, {}, {after + "1"}}, 2, ""},
      {{"--threads", "1"}, {{}, {after + "1"}, {}}, 1, ""},
      {{"--threads", "1"}, {{after + "3"}, {after + "2"}}, 3, ""},
      {{"--threads", "1", "--chamber"}, {{}, {after + "1"}, {}}, 2, ""},
      {{"--threads", "1", "--target-uncertainty", "0.1"}, {{after + "3"}, {}}, 3, "0-2"},
  };
  std::map<std::string, std::string> unstopped;
  for (const auto& c : cases) {
    std::string signalled;
    for (const auto& rank : c.ranks) signalled += rank.empty() ? " -" : " " + rank[0];
    SCOPED_TRACE(Joined(c.options) + ", ranks:" + signalled + ", resumed on " +
                 std::to_string(c.resumeRanks));
    if (unstopped.count(Joined(c.options)) == 0) {
      ASSERT_EQ(Run(c.options).exitStatus, 0);
      unstopped[Joined(c.options)] = TakeResult();
    }
    const testing::ProgramRun stopped = RunProgram("/usr/bin/env", MpiRun(c.ranks, c.options),
                                                   dir_.path(), {"\n\n", true, kMpiTimeLimit});
    EXPECT_EQ(stopped.exitStatus, 1) << stopped.output << stopped.errors;
    EXPECT_EQ(stopped.errors.find("MPI_ABORT"), std::string::npos) << stopped.errors;
    EXPECT_NE(stopped.errors.find("Halvrun1: stopped by SIGTERM with "), std::string::npos)
        << stopped.errors;
    EXPECT_FALSE(fs::exists(dir_ / "sample60.dose"));
    ASSERT_TRUE(fs::exists(dir_ / kCheckpoint)) << stopped.errors;
    const RunSums checkpoint = ReadRunSums(dir_ / kCheckpoint, kCheckpoint);
    if (*c.chunksDone != '\0') {
      EXPECT_EQ(ChunkListText(checkpoint.checkpoint->chunks), c.chunksDone);
    }
    std::vector<std::string> resume = c.options;
    resume.insert(resume.end(), {"--resume", kCheckpoint});
    const testing::ProgramRun resumed =
        c.resumeRanks == 1 ? Run(resume)
                           : RunProgram("/usr/bin/env", MpiRun(Ranks(c.resumeRanks), resume),
                                        dir_.path(), {"\n\n", true, kMpiTimeLimit});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.errors;
    EXPECT_TRUE(TakeResult() == unstopped[Joined(c.options)]);
    EXPECT_FALSE(fs::exists(dir_ / kCheckpoint)) << "the checkpoint served and stays";
  }
  // A checkpoint of another run is refused by rank 0 before the greeting, and every rank ends.
  ASSERT_EQ(RunProgram("/usr/bin/env", MpiRun({{}, {after + "1"}}, {"--threads", "1"}), dir_.path(),
                       {"\n\n", true, kMpiTimeLimit})
                .exitStatus,
            1);
  const testing::ProgramRun refused =
      RunProgram("/usr/bin/env", MpiRun(Ranks(2), {"--seed", "3", "--resume", kCheckpoint}),
                 dir_.path(), {"\n\n", true, kMpiTimeLimit});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.errors.rfind(std::string("Halvrun1: ") + kCheckpoint +
                                     ": expected a checkpoint of this run, found one of seed 0, "
                                     "not 3",
                                 0),
            0u)
      << refused.errors;
  EXPECT_EQ(refused.output.find("Monte Carlo Simulation"), std::string::npos);
}

// With --checkpoint-minutes under ranks, rank 0's clock says when a checkpoint is due: with
// rank 0's clock going 40 s a reading, the ranks write checkpoints and go on to the unstopped
// run's bytes; with rank 1's going so and rank 0's at its real pace, they write none. 10^6
// histories, 16 chunks: a round's answer may come a few chunks after it was asked, and one that
// comes once the chunks have all run asks for no checkpoint.
TEST_F(Checkpoint, MinutesUnderRanksAreCountedOnRankZerosClock) {
  if (!fs::exists(KELVANE_MPIRUN)) GTEST_SKIP() << KELVANE_MPIRUN << " is absent";
  WriteFile(dir_ / "joken.dat",
            WithCrLfLine(ReadFile(testing::DataFile("samples/joken.dat")), 7, "1.000E+06"));
  const std::vector<std::string> options = {"--threads", "1"};
  ASSERT_EQ(Run(options).exitStatus, 0);
  const std::string unstopped = TakeResult();
  std::vector<std::string> timed = options;
  timed.insert(timed.end(), {"--checkpoint-minutes", "1"});
  const std::vector<std::string> fast = {"KELVANE_TEST_CLOCK_STEP=40"};
  for (const bool rankZeroFast : {true, false}) {
    SCOPED_TRACE(rankZeroFast ? "rank 0's clock fast" : "rank 1's clock fast");
    const testing::ProgramRun run =
        RunProgram("/usr/bin/env",
                   MpiRun(rankZeroFast ? std::vector<std::vector<std::string>>{fast, {}}
                                       : std::vector<std::vector<std::string>>{{}, fast},
                          timed),
                   dir_.path(), {"\n\n", true, kMpiTimeLimit});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    const std::size_t line = run.output.find("  Checkpoint: ");
    EXPECT_EQ(line != std::string::npos, rankZeroFast) << run.output;
    if (line != std::string::npos) {
      EXPECT_NE(run.output.find(" of 16 chunks finished, kept in sample60.checkpoint.sums\n", line),
                std::string::npos)
          << run.output;
    }
    EXPECT_TRUE(TakeResult() == unstopped);
    EXPECT_FALSE(fs::exists(dir_ / kCheckpoint));
  }
}
#endif

// The chunk lists of a checkpoint, written and read the same; anything else refused.
TEST(ChunkList, IsReadAsWritten) {
  for (const std::vector<std::size_t>& chunks :
       {std::vector<std::size_t>{}, {0}, {0, 1, 2, 3}, {0, 1, 5, 7, 8, 9, 16777215}}) {
    const std::string text = ChunkListText(chunks);
    EXPECT_EQ(ParseChunkList(text), chunks) << text;
  }
  EXPECT_EQ(ChunkListText({0, 1, 2, 5, 7, 8}), "0-2, 5, 7-8");
  for (const char* bad : {"", "3, 2", "1-1", "2-1", "0,1", "0, ", "a", "-1", "0-16777216", "1 2"}) {
    EXPECT_FALSE(ParseChunkList(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelvane
