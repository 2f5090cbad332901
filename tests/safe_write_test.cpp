// Nothing lost: a failed write of joken.dat or of a result set leaves the earlier files
// byte-identical, leaves no temporary file behind and names the file; a result set is written as
// one, under a lock, its result file last; and a corrupt data file that drives the tally or its
// reference out of range stops the engine without a result file.
//
// The failing writes must fail for root too (CI runs as root, and directory permissions do not
// stop root): a file size limit in a child process, a full tmpfs mounted in a child's own mount
// namespace (skipped where mounting is not permitted), and a directory that does not exist.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/tally/dose_tally.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::DirectoryEntries;
using testing::Lines;
using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `body` in a forked child and returns its exit status and the text it reported. The child
// reports through `message` and its return value; exceptions count as status 99.
struct ChildOutcome {
  int status = -1;
  std::string message;
};

ChildOutcome RunInChild(const std::function<int(std::string& message)>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    ::close(pipeEnds[0]);
    std::string message;
    int status = 99;
    try {
      status = body(message);
    } catch (const std::exception& e) {
      message += std::string("unexpected exception: ") + e.what();
    }
    for (std::size_t done = 0; done < message.size();) {
      const ssize_t n = ::write(pipeEnds[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(status);
  }
  ::close(pipeEnds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    outcome.message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return outcome;
}

constexpr int kSkip = 77;

// ---------------------------------------------------------------------------------------------
// The programs' writers, each in two versions: the earlier files and their replacement. The
// result set is written by WriteRunResult as kelvane-merge calls it, on the sums of a real run.

SpectrumSet ThreeDirections() {
  SpectrumSet set;
  set.lastDirection = 2;
  for (int c = 0; c <= 2; ++c) {
    set.offAxisPosition[static_cast<std::size_t>(c)] = 10.0 * c;
    set.filterPathMm[static_cast<std::size_t>(c)] = 2.5 + c;
  }
  for (int k = 100; k <= 140; ++k) set.fluence[0][static_cast<std::size_t>(k)] = 1.0 + 0.01 * k;
  return set;
}

// The sums of one small engine run, made once.
const RunSums& SmallRunSums() {
  static const RunSums sums = [] {
    const testing::ScratchDirectory scratch("sums");
    testing::CopyPhysicsData(scratch.path());
    WriteRunConditions("flat.csv", "run", {60.0, 34.0, 1.0, 32.0, 300.0}, ThreeDirections(),
                       scratch / "joken.dat");
    std::istringstream input("\n\n");
    std::ostringstream console;
    EngineRun(input, console, scratch.path(), [] { return ClockTime{}; });
    return ReadRunSums(scratch / "run.sums", "run.sums");
  }();
  return sums;
}

// What WriteRunResult writes for the small run, in version `version` (its header shows
// 1000 x version histories, its sums the seed `version`).
void WriteResultSet(const fs::path& resultPath, int version) {
  RunSums run = SmallRunSums();
  run.seeds = {static_cast<std::uint64_t>(version)};
  RunConditions conditions = RunSumsConditions(run, "run.sums");
  conditions.historyCount = static_cast<float>(1000 * version);
  WriteRunResult(run, run.sums.Tally(run.band), run.sums.AirKermaReference(), conditions,
                 resultPath);
}

struct Writer {
  const char* name;
  std::vector<std::string> fileNames;  // the files it writes
  std::vector<rlim_t> sizeLimits;      // file size limits that stop the write
  std::function<void(const fs::path& directory, int version)> write;
};

const Writer kWriters[] = {
    {"JokenDat",
     {"joken.dat"},
     {1024},
     [](const fs::path& directory, int version) {
       const SetupValues values{50.0 + 10.0 * version, 34.0, 1.0, 32.0, 1.0e6};
       WriteRunConditions("s120_body.csv", "head32", values, ThreeDirections(),
                          directory / "joken.dat");
     }},
    {"ResultSet",
     {"head32.dose", "head32.h5", "head32.sums", "head32.unc"},
     // 1024 bytes stop every file; 1 MiB lets the result file (312 070 bytes) and the
     // uncertainty file through and stops the sums file, the second of the set.
     {1024, 1u << 20},
     [](const fs::path& directory, int version) {
       WriteResultSet(directory / "head32.dose", version);
     }},
};

void PrintTo(const Writer& writer, std::ostream* os) {
  *os << writer.name;
}

// Each file as its name, size and hash: short enough to show when a comparison fails.
std::vector<std::string> Contents(const fs::path& directory,
                                  const std::vector<std::string>& names) {
  std::vector<std::string> contents;
  for (const std::string& name : names) {
    const std::string bytes = ReadFile(directory / name);
    contents.push_back(name + ": " + std::to_string(bytes.size()) + " bytes, fnv1a64 " +
                       Fnv1a64Hex(bytes));
  }
  return contents;
}

class SafeWrite : public ::testing::TestWithParam<Writer> {
 protected:
  const testing::ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
};

// The child's half of a failing write: `version` 2 over the earlier files must throw RunError
// whose message names a file of the writer in `directory`, holds `reason`, and says (for a set)
// that none of the set was replaced.
int ExpectWriteRefused(const Writer& writer, const fs::path& directory, const std::string& reason,
                       std::string& message) {
  try {
    writer.write(directory, 2);
    message = "the write did not fail";
    return 1;
  } catch (const RunError& e) {
    message = e.what();
    bool named = false;
    for (const std::string& name : writer.fileNames)
      named = named || Contains(message, (directory / name).string());
    const bool setKept =
        writer.fileNames.size() == 1 || message.starts_with(
                                            "head32.unc, head32.sums, head32.h5 and head32.dose "
                                            "were not replaced: ");
    return named && setKept && Contains(message, reason) ? 0 : 2;
  }
}

TEST_P(SafeWrite, WriteCutShortByAFileSizeLimitKeepsTheEarlierFiles) {
  const Writer& writer = GetParam();
  writer.write(directory_, 1);
  const std::vector<std::string> earlier = Contents(directory_, writer.fileNames);

  for (const rlim_t limit : writer.sizeLimits) {
    const ChildOutcome outcome = RunInChild([&](std::string& message) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        message = std::string("setrlimit: ") + std::strerror(errno);
        return 3;
      }
      return ExpectWriteRefused(writer, directory_, std::strerror(EFBIG), message);
    });
    EXPECT_EQ(outcome.status, 0) << "limit " << limit << ": " << outcome.message;
    EXPECT_EQ(Contents(directory_, writer.fileNames), earlier) << "limit " << limit;
    EXPECT_EQ(DirectoryEntries(directory_), writer.fileNames) << "limit " << limit;
  }
}

TEST_P(SafeWrite, WriteToAFullFileSystemKeepsTheEarlierFiles) {
  const Writer& writer = GetParam();
  const fs::path mountPoint = directory_ / "small";
  fs::create_directory(mountPoint);

  // Everything happens in the child, whose private mount namespace takes the tmpfs away with it.
  const ChildOutcome outcome = RunInChild([&](std::string& message) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0) {
      message = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
      return kSkip;
    }
    writer.write(mountPoint, 1);
    const std::vector<std::string> earlier = Contents(mountPoint, writer.fileNames);
    {
      // Fill what is left.
      std::ofstream filler(mountPoint / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
             filler.flush()) {
      }
    }
    const int status = ExpectWriteRefused(writer, mountPoint, std::strerror(ENOSPC), message);
    if (status != 0) return status;
    if (Contents(mountPoint, writer.fileNames) != earlier) {
      message += "\nan earlier file changed";
      return 4;
    }
    std::vector<std::string> expected = writer.fileNames;
    expected.push_back("filler");
    std::sort(expected.begin(), expected.end());
    if (DirectoryEntries(mountPoint) != expected) {
      message += "\nfiles other than the earlier files and the filler are left";
      return 5;
    }
    return 0;
  });
  if (outcome.status == kSkip) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.status, 0) << outcome.message;
}

TEST_P(SafeWrite, WriteIntoAMissingDirectoryNamesTheFileAndCreatesNothing) {
  const Writer& writer = GetParam();
  std::string message;
  EXPECT_EQ(ExpectWriteRefused(writer, directory_ / "missing", "", message), 0) << message;
  EXPECT_TRUE(DirectoryEntries(directory_).empty());
}

INSTANTIATE_TEST_SUITE_P(Writers, SafeWrite, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The result set as one commit, through the engine: a failure between two renames (a directory
// where a file of the set is to go) leaves the files not yet replaced as they were, says which
// were replaced, and leaves no temporary or lock file; the side files go first, the result file
// last.

const std::vector<std::string> kRunSet = {"run.dose", "run.h5", "run.sums", "run.unc"};

class ResultSetRun : public ::testing::Test {
 protected:
  ResultSetRun() {
    testing::CopyPhysicsData(directory_);
    WriteJoken(300.0);
  }
  void WriteJoken(double histories) {
    WriteRunConditions("flat.csv", "run", {60.0, 34.0, 1.0, 32.0, histories}, ThreeDirections(),
                       directory_ / "joken.dat");
  }
  // The engine in-process, as Halvrun1 runs it.
  void Run() {
    std::istringstream input("\n\n");
    std::ostringstream console;
    EngineRun(input, console, directory_, [] { return ClockTime{}; });
  }

  const testing::ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
};

TEST_F(ResultSetRun, AFailedRenameSaysWhatWasReplacedAndKeepsTheRest) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  const struct {
    const char* blocked;  // the file of the set that a directory stands in for
    const char* message;  // how the message starts
    std::vector<std::string> replaced;
    const char* outcome;  // the program's last word
  } cases[] = {
      {"run.unc",
       "run.unc, run.sums, run.h5 and run.dose were not replaced: ",
       {},
       "the run stopped; no result file was written"},
      {"run.sums",
       "run.unc was replaced, run.sums, run.h5 and run.dose were not: ",
       {"run.unc"},
       "the run stopped; its result was written only in part"},
      {"run.h5",
       "run.unc and run.sums were replaced, run.h5 and run.dose were not: ",
       {"run.sums", "run.unc"},
       "the run stopped; its result was written only in part"},
      {"run.dose",
       "run.unc, run.sums and run.h5 were replaced, run.dose was not: ",
       {"run.h5", "run.sums", "run.unc"},
       "the run stopped; its result was written only in part"},
  };
  Run();
  const std::vector<std::string> before = Contents(directory_, kRunSet);
  std::vector<std::string> earlierBytes;
  for (const std::string& name : kRunSet) earlierBytes.push_back(ReadFile(directory_ / name));
  WriteJoken(400.0);
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < kRunSet.size(); ++i)
      WriteFile(directory_ / kRunSet[i], earlierBytes[i]);
    fs::remove(directory_ / c.blocked);
    fs::create_directories(directory_ / c.blocked / "inside");
    const std::vector<std::string> entries = DirectoryEntries(directory_);

    const testing::ProgramRun run = testing::RunHalvrun1(directory_);
    EXPECT_EQ(run.exitStatus, 1) << c.blocked << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, std::string("Halvrun1: ") + c.message + "./" + c.blocked +
                                         ": cannot write the file: replace: "))
        << c.blocked << "\n"
        << run.output;
    EXPECT_TRUE(Contains(run.output, std::string("Halvrun1: ") + c.outcome + "\n"))
        << c.blocked << "\n"
        << run.output;
    for (std::size_t i = 0; i < kRunSet.size(); ++i) {
      if (kRunSet[i] == c.blocked) continue;
      const bool replaced =
          std::find(c.replaced.begin(), c.replaced.end(), kRunSet[i]) != c.replaced.end();
      EXPECT_EQ(Contents(directory_, {kRunSet[i]}).front() == before[i], !replaced)
          << c.blocked << ": " << kRunSet[i];
    }
    // No temporary file and no lock file is left.
    EXPECT_EQ(DirectoryEntries(directory_), entries) << c.blocked;
    fs::remove_all(directory_ / c.blocked);
  }
}

// A full disk in the middle of the set: the engine (in a child, with a file size limit that the
// sums file, the largest of the set, exceeds) replaces none of the earlier set.
TEST_F(ResultSetRun, ADiskFullWhileTheSetIsPreparedReplacesNothing) {
  Run();
  const std::vector<std::string> before = Contents(directory_, kRunSet);
  const std::vector<std::string> entries = DirectoryEntries(directory_);
  WriteJoken(400.0);
  const ChildOutcome outcome = RunInChild([&](std::string& message) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1u << 20, 1u << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      Run();
      message = "the run wrote its result";
      return 1;
    } catch (const RunError& e) {
      message = e.what();
      return message.starts_with("run.unc, run.sums, run.h5 and run.dose were not replaced: ") &&
                     Contains(message, std::strerror(EFBIG))
                 ? 0
                 : 2;
    }
  });
  EXPECT_EQ(outcome.status, 0) << outcome.message;
  EXPECT_EQ(Contents(directory_, kRunSet), before);
  EXPECT_EQ(DirectoryEntries(directory_), entries);
}

// Temporary files of a killed writer of the set (up to a sums file's 2 MB each) and its lock
// file go at the next write of that name; those of other names stay.
TEST_F(ResultSetRun, TheNextWriteRemovesTheTemporariesOfAKilledWriter) {
  const std::vector<std::string> stale = {".run.dose.tmp-12345-0", ".run.unc.tmp-12345-1",
                                          ".run.sums.tmp-99-7", ".run.h5.tmp-5-2",
                                          ".run.dose.lock"};
  const std::vector<std::string> others = {".other.dose.tmp-12345-0", ".run.dosex.tmp-1-1",
                                           "run.dose.tmp-1-1"};
  for (const std::string& name : stale) WriteFile(directory_ / name, std::string(4096, 'x'));
  for (const std::string& name : others) WriteFile(directory_ / name, "kept");
  const std::vector<std::string> inputs = DirectoryEntries(directory_);
  Run();
  std::vector<std::string> expected;
  for (const std::string& name : inputs) {
    if (std::find(stale.begin(), stale.end(), name) == stale.end()) expected.push_back(name);
  }
  expected.insert(expected.end(), kRunSet.begin(), kRunSet.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirectoryEntries(directory_), expected);
  for (const std::string& name : others) EXPECT_EQ(ReadFile(directory_ / name), "kept") << name;
}

// Two writers of one name take turns: while one holds the set's lock, another waits, and
// replaces nothing until the lock is free.
TEST_F(ResultSetRun, AWriterWaitsForTheSetsLock) {
  Run();
  const std::vector<std::string> before = Contents(directory_, kRunSet);
  WriteJoken(400.0);
  const fs::path lockPath = directory_ / ".run.dose.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      Run();
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  // Until the child is seen waiting for the lock (a blocked request in /proc/locks on the lock
  // file's inode), or has ended without waiting.
  struct stat lockFile {};
  ASSERT_EQ(::fstat(lock, &lockFile), 0);
  const std::string waiting = ":" + std::to_string(lockFile.st_ino) + " ";
  const auto childWaits = [&] {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (Contains(line, "-> FLOCK") && Contains(line, waiting)) return true;
    }
    return false;
  };
  int status = 0;
  bool blocked = false;
  bool ended = false;
  for (int waited = 0; waited < 1000 && !blocked && !ended; ++waited) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (ended) break;
    blocked = childWaits();
    if (!blocked) ::usleep(10'000);
  }
  EXPECT_TRUE(blocked) << "the writer did not wait for the lock";
  EXPECT_EQ(Contents(directory_, kRunSet), before);
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (!ended) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> after = Contents(directory_, kRunSet);
  for (std::size_t i = 0; i < kRunSet.size(); ++i) EXPECT_NE(after[i], before[i]) << kRunSet[i];
  EXPECT_FALSE(fs::exists(lockPath));
}

// ---------------------------------------------------------------------------------------------
// Result names that would overwrite a file of the working directory: Halvrun1 refuses each
// before its greeting, naming line 2 of joken.dat, and changes no file.

TEST(ResultNameRun, HalvrunRefusesANameThatWouldOverwriteAFile) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  const struct {
    const char* spectrumLine;  // line 1
    std::string resultLine;    // line 2
  } cases[] = {
      {"s120_body.csv", "x.unc"},          // the result, then its side file over it
      {"s120_body.csv", "x.sums"},         //
      {"s120_body.csv", "s120_body.csv"},  // the spectrum file
      {"s120_body.csv", "x"},              // the side files of x.dose
      {"s120_body.csv", "x.txt"},          //
      {"s120_body.csv", "x.DOSE"},         //
      {"s120_body.csv", "x.dose" + std::string(24, ' ') + "2.dose"},  // cut to "x.dose"
      {"s120_body.csv", ".x.dose"},                                   // hidden
      {"x.sums", "x.dose"},  // the spectrum file of line 1 is its side file
  };
  const testing::ScratchDirectory scratch;
  const fs::path& directory = scratch.path();
  testing::CopyPhysicsData(directory);
  WriteFile(directory / "s120_body.csv", "a spectrum\r\n");
  WriteFile(directory / "x.dose", "an earlier result\r\n");
  WriteFile(directory / "x.unc", "its uncertainty\r\n");
  WriteFile(directory / "x.sums", "its sums\r\n");
  const std::string good =
      FormatRunConditions("s120_body.csv", "r", {60.0, 34.0, 1.0, 32.0, 300.0}, ThreeDirections());
  for (const auto& c : cases) {
    const std::string joken =
        testing::WithCrLfLine(testing::WithCrLfLine(good, 1, c.spectrumLine), 2, c.resultLine);
    WriteFile(directory / "joken.dat", joken);
    std::vector<std::string> names = DirectoryEntries(directory);
    const std::vector<std::string> before = Contents(directory, names);

    const testing::ProgramRun run = testing::RunHalvrun1(directory);
    EXPECT_EQ(run.exitStatus, 1) << c.resultLine << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "Halvrun1: joken.dat:2: expected a result file name"))
        << c.resultLine << "\n"
        << run.output;
    EXPECT_FALSE(Contains(run.output, "Push Enter key to start")) << c.resultLine;
    EXPECT_EQ(DirectoryEntries(directory), names) << c.resultLine;
    EXPECT_EQ(Contents(directory, names), before) << c.resultLine;
  }
}

// ---------------------------------------------------------------------------------------------
// Corrupt data through the whole engine run: values that every data check accepts (positive,
// finite) but that drive the doses or the air-kerma reference beyond single precision. The run
// must stop with a message, and an earlier result of the same name must stay as it was.

struct CorruptData {
  const char* name;
  const char* airEnergyTransfer;  // the value put into every line of AirMUtr.dat, columns 10-21
  const char* message;
};

const CorruptData kCorruptData[] = {
    // The reference becomes too tiny to count: the doses would be infinite.
    {"TinyAirEnergyTransfer", " 1.0000E-44", "the air-kerma reference is 0"},
    // The reference itself overflows; every dose would read 0.
    {"HugeAirEnergyTransfer", " 9.9999E+37", "beyond 2^39 keV"},
};

void PrintTo(const CorruptData& c, std::ostream* os) {
  *os << c.name;
}

class CorruptDataRun : public ::testing::TestWithParam<CorruptData> {
 protected:
  const testing::ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
};

TEST_P(CorruptDataRun, StopsWithoutTouchingTheEarlierResult) {
  const CorruptData& c = GetParam();
  testing::CopyPhysicsData(directory_);
  std::string air;
  for (const std::string& line : Lines(ReadFile(directory_ / "AirMUtr.dat")))
    air += line.substr(0, 9) + c.airEnergyTransfer + "\r\n";
  WriteFile(directory_ / "AirMUtr.dat", air);

  const SetupValues values{60.0, 34.0, 1.0, 32.0, 2000.0};
  WriteRunConditions("flat.csv", "run", values, ThreeDirections(), directory_ / "joken.dat");
  const std::string earlier = "an earlier result of the same name\r\n";
  WriteFile(directory_ / "run.dose", earlier);
  const std::vector<std::string> before = DirectoryEntries(directory_);

  std::istringstream input;
  std::ostringstream console;
  try {
    EngineRun(input, console, directory_, [] { return ClockTime{}; });
    ADD_FAILURE() << "the run wrote its result; console:\n" << console.str();
  } catch (const RunError& e) {
    EXPECT_TRUE(Contains(e.what(), c.message)) << e.what();
    EXPECT_TRUE(Contains(e.what(), "no result file was written")) << e.what();
  }
  EXPECT_EQ(ReadFile(directory_ / "run.dose"), earlier);
  EXPECT_EQ(DirectoryEntries(directory_), before);
}

INSTANTIATE_TEST_SUITE_P(Engine, CorruptDataRun, ::testing::ValuesIn(kCorruptData),
                         [](const ::testing::TestParamInfo<CorruptData>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvane
