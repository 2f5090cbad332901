// Nothing lost: a failed write of joken.dat or of a result file leaves the earlier file
// byte-identical, leaves no temporary file behind and names the file; and a corrupt data file
// that drives the tally or its reference out of range stops the engine without a result file.
//
// The failing writes must fail for root too (CI runs as root, and directory permissions do not
// stop root): a file size limit in a child process, a full tmpfs mounted in a child's own mount
// namespace (skipped where mounting is not permitted), and a directory that does not exist.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
#include "engine/tally/dose_tally.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/result_conditions.h"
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
// The two files the programs write, each in two versions: the earlier file and its replacement.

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

struct Writer {
  const char* name;
  const char* fileName;
  std::function<void(const fs::path& directory, int version)> write;
};

const Writer kWriters[] = {
    {"JokenDat", "joken.dat",
     [](const fs::path& directory, int version) {
       const SetupValues values{50.0 + 10.0 * version, 34.0, 1.0, 32.0, 1.0e6};
       WriteRunConditions("s120_body.csv", "head32", values, ThreeDirections(),
                          directory / "joken.dat");
     }},
    {"ResultFile", "head32.dose",
     [](const fs::path& directory, int version) {
       DoseTally tally;
       for (int slice = 1; slice <= kTallySlices; ++slice) {
         for (int ring = 1; ring <= kTallyRings; ++ring) {
           tally.At(1, slice, ring) =
               static_cast<float>(version) / static_cast<float>(ring + slice);
           tally.At(2, slice, ring) = 0.5f / static_cast<float>(ring);
         }
       }
       WriteResultFile(tally,
                       testing::ResultConditions("s120_body.csv", "head32.dose",
                                                 {60.0, 50.0, 1.0, 32.0, 1.0e6}),
                       directory);
     }},
};

void PrintTo(const Writer& writer, std::ostream* os) {
  *os << writer.name;
}

class SafeWrite : public ::testing::TestWithParam<Writer> {
 protected:
  const testing::ScratchDirectory scratch_;
  const fs::path& directory_ = scratch_.path();
};

// The child's half of a failing write: `version` 2 over the earlier file must throw RunError
// whose message names the file and holds `reason`.
int ExpectWriteRefused(const Writer& writer, const fs::path& directory, const std::string& reason,
                       std::string& message) {
  try {
    writer.write(directory, 2);
    message = "the write did not fail";
    return 1;
  } catch (const RunError& e) {
    message = e.what();
    return Contains(message, (directory / writer.fileName).string()) && Contains(message, reason)
               ? 0
               : 2;
  }
}

TEST_P(SafeWrite, WriteCutShortByAFileSizeLimitKeepsTheEarlierFile) {
  const Writer& writer = GetParam();
  writer.write(directory_, 1);
  const std::string earlier = ReadFile(directory_ / writer.fileName);
  ASSERT_GT(earlier.size(), 2048u);

  const ChildOutcome outcome = RunInChild([&](std::string& message) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      message = std::string("setrlimit: ") + std::strerror(errno);
      return 3;
    }
    return ExpectWriteRefused(writer, directory_, std::strerror(EFBIG), message);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.message;

  EXPECT_EQ(ReadFile(directory_ / writer.fileName), earlier);
  EXPECT_EQ(DirectoryEntries(directory_), std::vector<std::string>{writer.fileName});
}

TEST_P(SafeWrite, WriteToAFullFileSystemKeepsTheEarlierFile) {
  const Writer& writer = GetParam();
  const fs::path mountPoint = directory_ / "small";
  fs::create_directory(mountPoint);

  // Everything happens in the child, whose private mount namespace takes the tmpfs away with it.
  const ChildOutcome outcome = RunInChild([&](std::string& message) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0) {
      message = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
      return kSkip;
    }
    writer.write(mountPoint, 1);
    const std::string earlier = ReadFile(mountPoint / writer.fileName);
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
    if (ReadFile(mountPoint / writer.fileName) != earlier) {
      message += "\nthe earlier file changed";
      return 4;
    }
    const std::vector<std::string> expected = {"filler", writer.fileName};
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    if (DirectoryEntries(mountPoint) != sortedExpected) {
      message += "\nfiles other than the earlier file and the filler are left";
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
