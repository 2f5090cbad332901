// Halvrun1 spread over threads and MPI ranks: the result file's bytes depend on the inputs and
// the seed alone, and the dialogue is the single run's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/result/uncertainty_file.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::CopyDataFile;
using testing::CopyPhysicsData;
using testing::ReadFile;
using testing::RunProgram;
using testing::ScratchDirectory;
using testing::WithCrLfLine;
using testing::WriteFile;

// The arguments of /usr/bin/env that start Halvrun1 as `ranks` ranks of an MPI job. Open MPI
// leaves memory of its own allocated at exit, which a sanitizer build's leak check would report
// for every rank: it is switched off for these processes alone.
std::vector<std::string> MpiRun(const std::string& ranks) {
#ifdef KELVANE_MPIRUN
  return {"ASAN_OPTIONS=detect_leaks=0", KELVANE_MPIRUN, "--oversubscribe",
          "--allow-run-as-root",         "-np",          ranks,
          testing::Halvrun1().string()};
#else
  (void)ranks;
  return {};
#endif
}

// The 60 keV sample at 3 x 10^5 histories: one bin of five chunks of 2^16 histories, so that
// chunks of one bin run side by side.
class ParallelEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyPhysicsData(dir_.path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    WriteFile(dir_ / "joken.dat", WithCrLfLine(sample, 7, "3.000E+05"));
  }

  // The result file of a run with `arguments` (and the console, in `console`).
  std::string Result(const std::vector<std::string>& arguments, const std::string& launcher = "") {
    std::filesystem::remove(dir_ / "sample60.dose");
    std::filesystem::remove(dir_ / "sample60.unc");
    testing::ProgramRun run;
    if (launcher.empty()) {
      run = RunProgram(testing::Halvrun1(), arguments, dir_.path(), {"\n\n"});
    } else {
      std::vector<std::string> all = MpiRun(launcher);
      all.insert(all.end(), arguments.begin(), arguments.end());
      run = RunProgram("/usr/bin/env", all, dir_.path(), {"\n\n"});
    }
    console = run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    uncertainty = std::filesystem::exists(dir_ / "sample60.unc") ? ReadFile(dir_ / "sample60.unc")
                                                                 : std::string();
    return std::filesystem::exists(dir_ / "sample60.dose") ? ReadFile(dir_ / "sample60.dose")
                                                           : std::string();
  }

  ScratchDirectory dir_;
  std::string console;
  std::string uncertainty;  // the side file of the last run
};

TEST_F(ParallelEngine, SameBytesOnAnyNumberOfThreads) {
  const std::string one = Result({"--threads", "1"});
  ASSERT_EQ(one.size(), 312070u);
  const std::string oneConsole = console;
  const auto all = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
  for (const std::string threads : {"2", "3", all.c_str()}) {
    EXPECT_TRUE(Result({"--threads", threads}) == one) << threads << " threads";
    // The dialogue does not depend on the threads either (the clock lines aside).
    EXPECT_EQ(console.substr(0, console.find("Start time")),
              oneConsole.substr(0, oneConsole.find("Start time")));
    EXPECT_NE(console.find(" 120 / 121\n 121 / 121\n"), std::string::npos) << console;
  }
  // KELVANE_THREADS when the option is not given.
  ::setenv("KELVANE_THREADS", "2", 1);
  EXPECT_TRUE(Result({}) == one);
  ::unsetenv("KELVANE_THREADS");
  // A seed moves the run to another part of the sequence: another result, the same on any count.
  const std::string seeded = Result({"--seed", "7", "--threads", "1"});
  EXPECT_FALSE(seeded == one);
  EXPECT_TRUE(Result({"--seed", "7", "--threads", "4"}) == seeded);
  // The single stream is another run again, on one thread whatever is asked.
  const std::string single = Result({"--single-stream"});
  EXPECT_FALSE(single == one);
  EXPECT_TRUE(Result({"--single-stream", "--threads", "3"}) == single);
}

// Seeds from both kinds (chunks 2^36 apart below 16, 2^31 from 16 up) each give a result of
// their own: seed 16 is not seed 0 again, nor 4095 seed 15, as they would be if the places were
// counted in 64 bits. Small runs: one chunk of 1.5 x 10^4 histories each.
TEST_F(ParallelEngine, EverySeedGivesAResultOfItsOwn) {
  WriteFile(dir_ / "joken.dat",
            WithCrLfLine(ReadFile(testing::DataFile("samples/joken.dat")), 7, "1.500E+04"));
  std::vector<std::pair<std::string, std::string>> results;
  for (const char* seed : {"0", "15", "16", "17", "128", "255", "256", "4095"}) {
    results.emplace_back(seed, Result({"--seed", seed, "--threads", "2"}));
    ASSERT_EQ(results.back().second.size(), 312070u) << seed;
    EXPECT_NE(uncertainty.find("\r\nseeds = " + std::string(seed) + "\r\n"), std::string::npos)
        << seed;
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(results[i].second == results[j].second)
          << "seeds " << results[j].first << " and " << results[i].first << " gave the same bytes";
    }
  }
}

#ifdef KELVANE_MPIRUN
TEST_F(ParallelEngine, SameBytesOnAnyNumberOfRanks) {
  const std::string one = Result({"--threads", "1"});
  const std::string oneUncertainty = uncertainty;
  ASSERT_FALSE(oneUncertainty.empty());
  // Eight ranks for the five chunks: three have none. One thread each, to keep the job small.
  for (const std::string ranks : {"1", "2", "3", "8"}) {
    EXPECT_TRUE(Result({"--threads", ranks == "8" ? "1" : "2"}, ranks) == one) << ranks << " ranks";
    EXPECT_TRUE(uncertainty == oneUncertainty) << ranks << " ranks";
    // Rank 0 alone talks: one greeting, one closing.
    EXPECT_EQ(console.find("Monte Carlo Simulation"), console.rfind("Monte Carlo Simulation"))
        << console;
    EXPECT_NE(console.find("Stop - Program terminated."), std::string::npos) << console;
  }
  // A run with a target decides at rank 0 after every pass, and the ranks follow it.
  const std::string target = Result({"--threads", "1", "--target-uncertainty", "40"});
  const std::string targetUncertainty = uncertainty;
  EXPECT_NE(targetUncertainty.find("stop = target reached"), std::string::npos);
  EXPECT_TRUE(Result({"--threads", "1", "--target-uncertainty", "40"}, "3") == target);
  EXPECT_TRUE(uncertainty == targetUncertainty);
}

TEST_F(ParallelEngine, AFailingRankEndsTheJobWithoutAResult) {
  WriteFile(dir_ / "Mus.dat", "broken\r\n");
  WriteFile(dir_ / "sample60.dose", "earlier");
  const testing::ProgramRun run = RunProgram("/usr/bin/env", MpiRun("2"), dir_.path(), {"\n\n"});
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.output.find("Mus.dat:1:"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(dir_ / "sample60.dose"), "earlier");
}
#endif

// An MPI job of one rank in each of two working directories: every rank must have loaded the
// inputs rank 0 loaded. A rank whose joken.dat (here another phantom diameter) or data file
// differs, or whose options do, ends the job, naming itself, the file and both hashes, and rank 0
// writes no result; two identical directories run as one. Each job is two ranks of one bin of 2 x
// 10^4 histories.
TEST(MpiInputs, EveryRankRunsOnTheInputsOfRankZero) {
#ifndef KELVANE_MPIRUN
  GTEST_SKIP() << "Halvrun1 is built without MPI";
#else
  if (!std::filesystem::exists(KELVANE_MPIRUN)) GTEST_SKIP() << KELVANE_MPIRUN << " is absent";
  ScratchDirectory a;
  ScratchDirectory b;
  const std::string sample =
      WithCrLfLine(ReadFile(testing::DataFile("samples/joken.dat")), 7, "2.000E+04");
  // Rank 1 with `seed` as its --seed.
  const auto job = [&](const std::string& seed = "0") {
    const std::string halvrun1 = testing::Halvrun1().string();
    return RunProgram("/usr/bin/env",
                      {"ASAN_OPTIONS=detect_leaks=0",
                       KELVANE_MPIRUN,
                       "--oversubscribe",
                       "--allow-run-as-root",
                       "-np",
                       "1",
                       "--wdir",
                       a.path().string(),
                       halvrun1,
                       "--threads",
                       "1",
                       ":",
                       "-np",
                       "1",
                       "--wdir",
                       b.path().string(),
                       halvrun1,
                       "--threads",
                       "1",
                       "--seed",
                       seed},
                      a.path(), {"\n\n"});
  };
  const std::string otherDiameter = WithCrLfLine(sample, 6, "016.0");
  const std::string airMuTr = ReadFile(testing::DataFile("AirMUtr.dat"));
  const struct {
    const char* name;
    const char* file;
    std::string inB;
  } differing[] = {
      {"another phantom diameter", "joken.dat", otherDiameter},
      {"another AirMUtr.dat", "AirMUtr.dat", airMuTr + "\r\n"},
  };
  for (const auto& c : differing) {
    for (const ScratchDirectory* dir : {&a, &b}) {
      CopyPhysicsData(dir->path());
      WriteFile(*dir / "joken.dat", sample);
    }
    WriteFile(b / c.file, c.inB);
    const testing::ProgramRun run = job();
    EXPECT_NE(run.exitStatus, 0) << c.name << ": " << run.output;
    EXPECT_NE(run.output.find("rank 1 read another " + std::string(c.file) +
                              " than rank 0: FNV-1a hash " + Fnv1a64Hex(c.inB) + " here, " +
                              Fnv1a64Hex(ReadFile(a / c.file)) + " at rank 0"),
              std::string::npos)
        << c.name << ": " << run.output;
    EXPECT_FALSE(std::filesystem::exists(a / "sample60.dose")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(b / "sample60.dose")) << c.name;
  }
  WriteFile(b / "joken.dat", sample);
  CopyPhysicsData(b.path());
  // The same files, but another part of the random sequence at rank 1.
  const testing::ProgramRun seeded = job("1");
  EXPECT_NE(seeded.exitStatus, 0) << seeded.output;
  EXPECT_NE(seeded.output.find("rank 1 runs with other options than rank 0: \"--seed 1 "),
            std::string::npos)
      << seeded.output;
  EXPECT_FALSE(std::filesystem::exists(a / "sample60.dose"));
  const testing::ProgramRun same = job();
  EXPECT_EQ(same.exitStatus, 0) << same.output;
  EXPECT_TRUE(std::filesystem::exists(a / "sample60.dose")) << same.output;
#endif
}

// --directory names the working directory and --output the result, as line 2 of joken.dat would:
// the same bytes under the other name, in that directory, and the name and the directory in the
// sums and the closing lines; without them the sums say neither.
TEST_F(ParallelEngine, OutputAndDirectoryChooseWhereTheResultGoes) {
  const std::string one = Result({"--threads", "2"});
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(ReadFile(dir_ / "sample60.sums").find("\r\noutput = "), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "sample60.sums").find("\r\ndirectory = "), std::string::npos);
  std::filesystem::remove(dir_ / "sample60.dose");
  const std::string directory = std::filesystem::absolute(dir_.path()).lexically_normal().string();
  const ScratchDirectory elsewhere;
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"task-3", "task-3"}, {"task-4.dose", "task-4"}}) {
    const testing::ProgramRun run =
        RunProgram(testing::Halvrun1(),
                   {"--directory", dir_.path().string(), "--output", name, "--threads", "2"},
                   elsewhere.path(), {"\n\n"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(ReadFile(dir_ / (file + ".dose")) == one) << name;
    EXPECT_TRUE(std::filesystem::exists(dir_ / (file + ".unc"))) << name;
    const std::string sums = ReadFile(dir_ / (file + ".sums"));
    EXPECT_NE(sums.find("\r\noutput = " + file + ".dose\r\n"), std::string::npos)
        << sums.substr(0, 600);
    EXPECT_NE(sums.find("\r\ndirectory = " + directory + "\r\n"), std::string::npos)
        << sums.substr(0, 600);
    EXPECT_NE(run.output.find("  Result file: " + file + ".dose in " + directory + "\n"),
              std::string::npos)
        << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sample60.dose"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // A name whose files would overwrite the spectrum file of line 1 is refused as line 2 would be.
  WriteFile(dir_ / "joken.dat", WithCrLfLine(ReadFile(dir_ / "joken.dat"), 1, "mine.unc"));
  const testing::ProgramRun clash =
      RunProgram(testing::Halvrun1(), {"--output", "mine"}, dir_.path(), {"\n\n", true});
  EXPECT_EQ(clash.exitStatus, 1);
  EXPECT_NE(clash.errors.find("--output mine: expected a result file name whose files (mine.dose, "
                              ".unc, .sums) are not the spectrum file \"mine.unc\" of line 1"),
            std::string::npos)
      << clash.errors;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mine.dose"));
}

TEST_F(ParallelEngine, BadOptionsRunNothing) {
  WriteFile(dir_ / "sample60.dose", "earlier");
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--threads", "0"},
                                             {"--threads", "-2"},
                                             {"--threads", "many"},
                                             {"--seed", "4096"},
                                             {"--seed", "-1"},
                                             {"--single-stream", "--seed", "3"},
                                             {"--target-uncertainty", "0"},
                                             {"--target-uncertainty", "1", "--single-stream"},
                                             {"--target-region", "1-5"},
                                             {"--target-region", "1-201,1"},
                                             {"--output", ""},
                                             {"--output", ".hidden"},
                                             {"--output", "a/b"},
                                             {"--output", std::string(26, 'x')},
                                             {"--directory", "no-such-directory"},
                                             {"--directory", "joken.dat"}}) {
    const testing::ProgramRun run =
        RunProgram(testing::Halvrun1(), arguments, dir_.path(), {"\n\n", true});
    EXPECT_EQ(run.exitStatus, 1) << arguments[0];
    EXPECT_NE(run.errors.find("Halvrun1: "), std::string::npos) << arguments[0];
    EXPECT_EQ(run.output.find("Monte Carlo"), std::string::npos) << arguments[0] << ": it ran";
    EXPECT_EQ(ReadFile(dir_ / "sample60.dose"), "earlier");
  }
  // An option the engine does not have is a usage error: exit status 2, the usage on stderr.
  const testing::ProgramRun unknown =
      RunProgram(testing::Halvrun1(), {"--unknown"}, dir_.path(), {"\n\n", true});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_NE(unknown.errors.find("--unknown"), std::string::npos) << unknown.errors;
  EXPECT_NE(unknown.errors.find("--threads"), std::string::npos) << "no usage: " << unknown.errors;
  EXPECT_EQ(unknown.output.find("Monte Carlo"), std::string::npos) << "--unknown: it ran";
  EXPECT_EQ(ReadFile(dir_ / "sample60.dose"), "earlier");
  ::setenv("KELVANE_THREADS", "0", 1);
  EXPECT_EQ(RunProgram(testing::Halvrun1(), {}, dir_.path(), {"\n\n"}).exitStatus, 1);
  ::unsetenv("KELVANE_THREADS");
  const testing::ProgramRun help = RunProgram(testing::Halvrun1(), {"--help"}, dir_.path());
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option :
       {"--threads", "--seed", "--single-stream", "--exact-reference", "--target-uncertainty",
        "--target-region", "--output", "--directory", "--version", "KELVANE_THREADS"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
  const testing::ProgramRun version = RunProgram(testing::Halvrun1(), {"--version"}, dir_.path());
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output.rfind("Halvrun1 ", 0), 0u) << version.output;
}

}  // namespace
}  // namespace kelvane
