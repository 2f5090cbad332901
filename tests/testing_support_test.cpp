// The shared test support itself: a helper that gave a wrong answer would let the tests that use
// it pass on a broken program, so each is held to what it promises here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/special_files.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(TestingLines, SplitAsEachFunctionSays) {
  // The last case tells the three apart. Lines splits at each LF and keeps both CRs of "c\r\r";
  // LinesWithoutCr drops just one of them; CrLfLines does not split at the bare LF, so "a\nb"
  // stays one line.
  const struct {
    const char* text;
    Strings lines, withoutCr, crLf;
  } cases[] = {
      {"", {}, {}, {}},
      {"a", {"a"}, {"a"}, {"a<no CR LF>"}},
      {"a\n", {"a"}, {"a"}, {"a\n<no CR LF>"}},
      {"a\r\nb", {"a\r", "b"}, {"a", "b"}, {"a", "b<no CR LF>"}},
      {"a\r\n\r\n", {"a\r", "\r"}, {"a", ""}, {"a", ""}},
      {"\n\n", {"", ""}, {"", ""}, {"\n\n<no CR LF>"}},
      {"a\nb\r\nc\r\r\n", {"a", "b\r", "c\r\r"}, {"a", "b", "c\r"}, {"a\nb", "c\r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::Lines(c.text), c.lines) << c.text;
    EXPECT_EQ(testing::LinesWithoutCr(c.text), c.withoutCr) << c.text;
    EXPECT_EQ(testing::CrLfLines(c.text), c.crLf) << c.text;
  }
  // An empty line still gets its line end, and no lines at all give the empty text.
  EXPECT_EQ(testing::JoinLines({"a", "", "b"}, "\r\n"), "a\r\n\r\nb\r\n");
  EXPECT_EQ(testing::JoinLines({}, "\n"), "");
  EXPECT_EQ(testing::WithCrLfLine("a\r\nb\r\nc\r\n", 2, "x"), "a\r\nx\r\nc\r\n");
  // The text has two lines, so 3 is one past the last and 0 is below the first.
  EXPECT_THROW(testing::WithCrLfLine("a\r\nb\r\n", 3, "x"), std::out_of_range);
  EXPECT_THROW(testing::WithCrLfLine("a\r\nb\r\n", 0, "x"), std::out_of_range);
}

TEST(TestingScratchDirectory, IsFreshNamedAfterTheTestAndRemovedWithItsContents) {
  fs::path kept;
  {
    const testing::ScratchDirectory dir;
    // Both directories carry the same test name and exist together, so only the part filled in by
    // mkdtemp can tell them apart.
    const testing::ScratchDirectory other;
    // Copied out so that the path can still be checked after `dir` is gone.
    kept = dir.path();
    EXPECT_NE(dir.path(), other.path());
    ASSERT_TRUE(fs::is_directory(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // characters after the last dash differ from run to run.
    EXPECT_EQ(
        dir.path().filename().string().rfind(
            "kelvane-TestingScratchDirectory.IsFreshNamedAfterTheTestAndRemovedWithItsContents-",
            0),
        0u)
        << dir.path();
    EXPECT_EQ(dir / "a", dir.path() / "a");
    // The explicit length 3 keeps the zero byte in the string, so a helper that stopped at a
    // terminator would return just "x".
    EXPECT_EQ(dir.Write("a", std::string("x\0y", 3)), dir / "a");
    EXPECT_EQ(testing::ReadFile(dir / "a"), std::string("x\0y", 3));
    fs::create_directories(dir / "sub" / "deeper");
    testing::WriteFile(dir / "sub" / "deeper" / "b", "b");
    // Only the top level is listed: "deeper" and the file in it do not appear.
    EXPECT_EQ(testing::DirectoryEntries(dir.path()), (Strings{"a", "sub"}));
  }
  // The directory still held a file two levels down, so its removal has to be recursive.
  EXPECT_FALSE(fs::exists(kept));
  const testing::ScratchDirectory tagged("a tag/with a slash");
  // Had the slash in the tag survived, the directory's parent would not be the temporary directory
  // itself.
  EXPECT_EQ(tagged.path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(tagged.path().filename().string().rfind("kelvane-a_tag_with_a_slash-", 0), 0u)
      << tagged.path();
}

TEST(TestingFiles, ReadsAndWritesWholeFilesAndFailsLoudly) {
  const testing::ScratchDirectory dir;
  testing::WriteFile(dir / "f", "first\r\n");
  testing::WriteFile(dir / "f", "second");  // replaced, not appended to
  EXPECT_EQ(testing::ReadFile(dir / "f"), "second");
  EXPECT_THROW(testing::ReadFile(dir / "missing"), std::runtime_error);
  // WriteFile does not create a missing parent directory, and a directory cannot be replaced by a
  // file.
  EXPECT_THROW(testing::WriteFile(dir / "missing" / "f", "x"), std::runtime_error);
  EXPECT_THROW(testing::WriteFile(dir.path(), "x"), std::runtime_error);
}

TEST(TestingFiles, CopiesTheShippedDataFiles) {
  const testing::ScratchDirectory dir;
  testing::CopyPhysicsData(dir.path());
  // The sorted order differs from that of kPhysicsDataFiles, which starts with ICRUSoft.dat.
  EXPECT_EQ(testing::DirectoryEntries(dir.path()),
            (Strings{"AirMUtr.dat", "ICRUSoft.dat", "Mus.dat"}));
  for (const char* name : testing::kPhysicsDataFiles) {
    EXPECT_EQ(testing::ReadFile(dir / name), testing::ReadFile(fs::path(KELVANE_DATA_DIR) / name));
  }
  // The copy loses the "spectra/" part and lands directly in the directory.
  EXPECT_EQ(testing::CopyDataFile("spectra/s120_body.csv", dir.path()), dir / "s120_body.csv");
  EXPECT_FALSE(testing::ReadFile(dir / "s120_body.csv").empty());
}

// The programs are run through the shell, whose behaviour is known.
testing::ProgramRun Shell(const std::string& script, const fs::path& directory,
                          testing::ProgramOptions options = {}) {
  return testing::RunProgram("/bin/sh", {"-c", script}, directory, options);
}

TEST(TestingPrograms, GiveTheInputAndTakeTheStatusAndConsole) {
  const testing::ScratchDirectory dir;
  testing::ProgramOptions options;
  // The input has no final line end; the first echo in the script supplies it after cat has met
  // the end of the input.
  options.input = "typed\nlines";
  const std::string script = "cat; echo; echo out; echo err >&2; echo more; exit 3";
  const testing::ProgramRun merged = Shell(script, dir.path(), options);
  EXPECT_EQ(merged.exitStatus, 3);
  // "err" stands between "out" and "more", which shows that the merged streams keep the order of
  // writing.
  EXPECT_EQ(merged.output, "typed\nlines\nout\nerr\nmore\n");
  EXPECT_EQ(merged.errors, "");

  options.separateErrors = true;
  const testing::ProgramRun separate = Shell(script, dir.path(), options);
  EXPECT_EQ(separate.exitStatus, 3);
  EXPECT_EQ(separate.output, "typed\nlines\nout\nmore\n");
  EXPECT_EQ(separate.errors, "err\n");

  // Arguments reach the program as they are, and it runs in the directory and adds nothing to it.
  const testing::ProgramRun arguments = testing::RunProgram(
      "/bin/sh", {"-c", "printf '[%s]' \"$@\"; pwd -P >&2", "sh", "", "a b", "'"}, dir.path());
  EXPECT_EQ(arguments.exitStatus, 0);
  // The "sh" after the script becomes $0, so "$@" holds the empty string, "a b" and a single
  // quote, and printf repeats its format for each. The path is made canonical because pwd -P
  // resolves symbolic links, which the temporary directory's path may contain.
  EXPECT_EQ(arguments.output, "[][a b][']" + fs::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  EXPECT_EQ(Shell("exit 0", dir.path()).exitStatus, 0);
  // With an empty input file, read meets the end at once and leaves the variable empty, so the
  // test succeeds instead of waiting for the time limit.
  EXPECT_EQ(Shell("read line; test -z \"$line\"", dir.path()).exitStatus, 0);  // end of input
}

TEST(TestingPrograms, SayWhenAProgramDidNotEndByItself) {
  const testing::ScratchDirectory dir;
  const testing::ProgramRun missing = testing::RunProgram(dir / "no-such-program", {}, dir.path());
  // The child itself exits with 127 after execv fails; its message is in the output because errors
  // are not kept apart.
  EXPECT_EQ(missing.exitStatus, 127);
  EXPECT_NE(missing.output.find("cannot start"), std::string::npos) << missing.output;

  // Here chdir fails, so execv is never reached, yet the caller sees the same status and message.
  const testing::ProgramRun elsewhere =
      testing::RunProgram("/bin/true", {}, dir / "no-such-directory");
  EXPECT_EQ(elsewhere.exitStatus, 127);
  EXPECT_NE(elsewhere.output.find("cannot start"), std::string::npos) << elsewhere.output;

  // The shell kills itself, so there is no exit status to take and the initial -1 remains.
  EXPECT_EQ(Shell("kill -9 $$", dir.path()).exitStatus, -1);

  testing::ProgramOptions options;
  options.timeLimit = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  const testing::ProgramRun slow = Shell("echo started; sleep 30", dir.path(), options);
  // The bound lies far above the 100 ms limit, to allow for a busy machine, and far below the 30 s
  // sleep, so passing means the run was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(slow.exitStatus, -1);
  // What was written before the kill is kept, with the notice added after it.
  EXPECT_EQ(slow.output.rfind("started\n", 0), 0u) << slow.output;
  EXPECT_NE(slow.output.find("stopped at the time limit of 100 ms"), std::string::npos)
      << slow.output;
}

TEST(TestingPrograms, FindTheBuiltEngine) {
  // Only paths are compared, so this passes whether or not the programs have been built.
  EXPECT_EQ(testing::Halvrun1(), fs::path(KELVANE_BINARY_DIR) / "engine" / "Halvrun1");
  EXPECT_EQ(testing::BuiltProgram("tools/joken/kelvane-joken"),
            fs::path(KELVANE_BINARY_DIR) / "tools" / "joken" / "kelvane-joken");
}

TEST(TestingSpecialFiles, AreOfTheirKindAndAFifoReaderIsLetGo) {
  const testing::ScratchDirectory dir;
  testing::MakeSpecialFile(dir / "fifo", testing::SpecialFile::kFifo);
  testing::MakeSpecialFile(dir / "zero", testing::SpecialFile::kLinkToDevZero);
  testing::MakeSpecialFile(dir / "folder", testing::SpecialFile::kDirectory);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(fs::read_symlink(dir / "zero"), "/dev/zero");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The path is already taken by the first FIFO, so mkfifo fails.
  EXPECT_THROW(testing::MakeSpecialFile(dir / "fifo", testing::SpecialFile::kFifo),
               std::runtime_error);

  // A blocking open of the FIFO for reading returns once the unblocker opens its other end, and
  // the reader then sees an empty file.
  const testing::FifoUnblocker unblocker(dir / "fifo", std::chrono::milliseconds(20));
  // The unblocker waits 20 ms and then another 50 ms before its first attempt, so this open
  // returns after about 70 ms. Being declared after `dir`, the unblocker is destroyed first, and
  // its thread has ended before the FIFO is removed.
  const int fd = ::open((dir / "fifo").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char byte = 0;
  // Zero means end of file: the writing end was closed without a byte written.
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  ::close(fd);
}

TEST(TestingResultConditions, HoldTheHeaderAsJokenDatDoes) {
  const RunConditions c =
      testing::ResultConditions("s120_body.csv", "head32.dose", {60.0, 50.0, 1.0, 32.5, 1.0e6});
  // 13 characters and 17 blanks make the 30 bytes; the next name has 11 and 19.
  EXPECT_EQ(c.spectrumFile, "s120_body.csv                 ");
  EXPECT_EQ(c.resultFile, "head32.dose                   ");
  // The five inputs all differ, so two swapped fields would show, and each is exact in single
  // precision, so comparing for equality is sound. The final 0 is a field that ResultConditions
  // leaves alone.
  EXPECT_EQ(std::tie(c.focusToCentre, c.beamWidthRotation, c.beamWidthAxial, c.phantomDiameter,
                     c.historyCount, c.bowtieLastIndex),
            std::make_tuple(60.0f, 50.0f, 1.0f, 32.5f, 1.0e6f, 0));
}

}  // namespace
}  // namespace kelvane
