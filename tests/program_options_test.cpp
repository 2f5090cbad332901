// Every program answers --help and --version, refuses an option it does not have with exit
// status 2 and its usage on stderr, and its manual page names every option its --help lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;  // as it prints itself, and the name of its manual page
  const char* path;  // the built program, or "" when it is not built here
  bool hasPage;      // installed, with a manual page in man/
};

#ifndef KELVANE_PROGRAM_HALVRUN1
#define KELVANE_PROGRAM_HALVRUN1 ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_1
#define KELVANE_PROGRAM_KELVANE_1 ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_JOKEN
#define KELVANE_PROGRAM_KELVANE_JOKEN ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_SPECTRUM
#define KELVANE_PROGRAM_KELVANE_SPECTRUM ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_PHYSICS_DATA
#define KELVANE_PROGRAM_KELVANE_PHYSICS_DATA ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_REPORT
#define KELVANE_PROGRAM_KELVANE_REPORT ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_SWEEP
#define KELVANE_PROGRAM_KELVANE_SWEEP ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_BENCH_RUN
#define KELVANE_PROGRAM_KELVANE_BENCH_RUN ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_BATCH_DOSE
#define KELVANE_PROGRAM_KELVANE_BATCH_DOSE ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_DOSE_COMPARE
#define KELVANE_PROGRAM_KELVANE_DOSE_COMPARE ""
#endif
#ifndef KELVANE_PROGRAM_KELVANE_MERGE
#define KELVANE_PROGRAM_KELVANE_MERGE ""
#endif
#ifndef KELVANE_LAUNCHER
#define KELVANE_LAUNCHER ""
#endif

const Program kPrograms[] = {
    {"Halvrun1", KELVANE_PROGRAM_HALVRUN1, true},
    {"Kelvane-1", KELVANE_PROGRAM_KELVANE_1, true},
    {"kelvane-joken", KELVANE_PROGRAM_KELVANE_JOKEN, true},
    {"kelvane-spectrum", KELVANE_PROGRAM_KELVANE_SPECTRUM, true},
    {"kelvane-physics-data", KELVANE_PROGRAM_KELVANE_PHYSICS_DATA, true},
    {"kelvane-merge", KELVANE_PROGRAM_KELVANE_MERGE, true},
    {"kelvane-report", KELVANE_PROGRAM_KELVANE_REPORT, true},
    {"kelvane-sweep", KELVANE_PROGRAM_KELVANE_SWEEP, true},
    {"kelvane-bench-run", KELVANE_PROGRAM_KELVANE_BENCH_RUN, false},
    {"kelvane-batch-dose", KELVANE_PROGRAM_KELVANE_BATCH_DOSE, false},
    {"kelvane-dose-compare", KELVANE_PROGRAM_KELVANE_DOSE_COMPARE, false},
};

void PrintTo(const Program& program, std::ostream* os) {
  *os << program.name;
}

testing::ProgramRun RunTool(const Program& program, const std::vector<std::string>& arguments,
                            const fs::path& directory) {
  testing::ProgramOptions options;
  options.separateErrors = true;
  options.timeLimit = std::chrono::milliseconds(60'000);
  return testing::RunProgram(program.path, arguments, directory, options);
}

bool IsOptionCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The options a --help text lists: every word that starts with one or two dashes after a space,
// a comma, a bracket or a bar ("-h,--help", "[--focus CM]", "(--al MM | --hvl MM)").
std::set<std::string> ListedOptions(const std::string& help) {
  std::set<std::string> options;
  for (std::size_t i = 0; i < help.size(); ++i) {
    if (help[i] != '-') continue;
    const bool afterSeparator =
        i == 0 || std::string_view(" \t\n,[(|").find(help[i - 1]) != std::string_view::npos;
    if (!afterSeparator) continue;
    const std::size_t dashes = i + 1 < help.size() && help[i + 1] == '-' ? 2 : 1;
    if (i + dashes >= help.size() || !IsLetter(help[i + dashes])) continue;
    std::size_t end = i + dashes;
    while (end < help.size() && IsOptionCharacter(help[end])) ++end;
    options.insert(help.substr(i, end - i));
    i = end - 1;
  }
  return options;
}

// `text` with every `from` replaced by `to`.
std::string ReplacedAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The text of a manual page as it reads: roff's escaped dashes as dashes, font changes dropped.
std::string PageText(const fs::path& page) {
  std::string text = ReplacedAll(testing::ReadFile(page), "\\-", "-");
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) text = ReplacedAll(text, font, "");
  return text;
}

// Whether `option` stands in `text` as a word of its own, not as the start of a longer option.
bool Names(const std::string& text, const std::string& option) {
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const bool startsWord = at == 0 || !IsOptionCharacter(text[at - 1]);
    const std::size_t end = at + option.size();
    const bool endsWord = end == text.size() || !IsOptionCharacter(text[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

class ProgramOptions : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    if (std::string(GetParam().path).empty()) GTEST_SKIP() << GetParam().name << " is not built";
  }
  testing::ScratchDirectory dir_;
};

TEST_P(ProgramOptions, HelpAndVersionExitZeroAndWriteNothing) {
  for (const char* help : {"--help", "-h"}) {
    const testing::ProgramRun run = RunTool(GetParam(), {help}, dir_.path());
    EXPECT_EQ(run.exitStatus, 0) << help << run.errors;
    EXPECT_NE(run.output.find("--version"), std::string::npos) << help << ": " << run.output;
  }
  const testing::ProgramRun version = RunTool(GetParam(), {"--version"}, dir_.path());
  EXPECT_EQ(version.exitStatus, 0) << version.errors;
  EXPECT_EQ(version.output, std::string(GetParam().name) + " " + KELVANE_VERSION + "\n");
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), std::vector<std::string>{});
}

TEST_P(ProgramOptions, AnUnknownOptionExitsTwoWithTheUsageOnStandardError) {
  for (const char* unknown : {"--no-such-option", "-Z"}) {
    const testing::ProgramRun run = RunTool(GetParam(), {unknown}, dir_.path());
    EXPECT_EQ(run.exitStatus, 2) << unknown << ": " << run.errors;
    EXPECT_EQ(run.output, "") << unknown;
    const std::string errors = run.errors;
    EXPECT_TRUE(errors.find("Usage: ") != std::string::npos ||
                errors.find("usage: ") != std::string::npos)
        << unknown << ": no usage in: " << errors;
    EXPECT_NE(errors.find(GetParam().name), std::string::npos) << errors;
  }
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), std::vector<std::string>{});
}

TEST_P(ProgramOptions, TheManualPageNamesEveryOptionOfTheHelp) {
  if (!GetParam().hasPage) GTEST_SKIP() << GetParam().name << " is not installed";
  const std::string page =
      PageText(fs::path(KELVANE_SOURCE_DIR) / "man" / (std::string(GetParam().name) + ".1"));
  const testing::ProgramRun help = RunTool(GetParam(), {"--help"}, dir_.path());
  ASSERT_EQ(help.exitStatus, 0);
  const std::set<std::string> options = ListedOptions(help.output);
  EXPECT_TRUE(options.count("--help") == 1 && options.count("--version") == 1) << help.output;
  for (const std::string& option : options) {
    EXPECT_TRUE(Names(page, option)) << option << " is not in man/" << GetParam().name << ".1";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptions, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Halvrun1's values out of range: each refused with exit status 1 and a message of its own before
// anything runs, a range written as people write it (never a double's limits in 309 digits), and
// a value from the environment named as the variable's.
TEST(Halvrun1Options, AValueOutOfRangeIsRefusedWithItsOwnMessage) {
  if (std::string(KELVANE_PROGRAM_HALVRUN1).empty()) GTEST_SKIP() << "Halvrun1 is not built";
  const std::string percent =
      "Halvrun1: --target-uncertainty: expected a finite per cent above 0 and at most 100, found ";
  const std::string threads = ": expected a whole number from 1 to 4096, found ";
  const struct {
    std::vector<std::string> arguments;  // after /usr/bin/env: NAME=VALUE, then the options
    std::string message;                 // the first line on stderr
  } cases[] = {
      {{"--target-uncertainty", "nan"}, percent + "nan"},
      {{"--target-uncertainty", "0"}, percent + "0"},
      {{"--target-uncertainty", "-5"}, percent + "-5"},
      {{"--target-uncertainty", "inf"}, percent + "inf"},
      {{"--target-uncertainty", "1e400"}, percent + "1e400"},
      {{"--target-uncertainty", "100.5"}, percent + "100.5"},
      {{"--target-uncertainty", "5%"}, percent + "5%"},
      {{"--threads", "0"}, "Halvrun1: --threads" + threads + "0"},
      {{"--threads", "4097"}, "Halvrun1: --threads" + threads + "4097"},
      {{"--threads", "1.5"}, "Halvrun1: --threads" + threads + "1.5"},
      {{"KELVANE_THREADS=0"}, "Halvrun1: KELVANE_THREADS=0" + threads + "0"},
      {{"KELVANE_THREADS=many"}, "Halvrun1: KELVANE_THREADS=many" + threads + "many"},
  };
  testing::ScratchDirectory dir;
  testing::ProgramOptions options;
  options.separateErrors = true;
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    const auto options_start =
        std::find_if(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a.starts_with("-"); });
    arguments.insert(options_start, KELVANE_PROGRAM_HALVRUN1);
    const testing::ProgramRun run =
        testing::RunProgram("/usr/bin/env", arguments, dir.path(), options);
    EXPECT_EQ(run.exitStatus, 1) << c.message;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), c.message) << run.errors;
    EXPECT_EQ(run.output, "") << c.message << ": it ran";
    EXPECT_EQ(run.errors.find("0000000000"), std::string::npos) << run.errors;
  }
  // The variable is not read when the option is given: the run goes on to load its inputs.
  const testing::ProgramRun given = testing::RunProgram(
      "/usr/bin/env", {"KELVANE_THREADS=0", KELVANE_PROGRAM_HALVRUN1, "--threads", "2"}, dir.path(),
      options);
  EXPECT_EQ(given.exitStatus, 1);
  EXPECT_NE(given.errors.find("cannot open the file"), std::string::npos) << given.errors;
  EXPECT_EQ(given.errors.find("KELVANE_THREADS"), std::string::npos) << given.errors;
  EXPECT_EQ(testing::DirectoryEntries(dir.path()), std::vector<std::string>{});
}

// The launcher's help, which it answers itself, and its page.
TEST(Launcher, TheManualPageNamesEveryOptionOfTheHelp) {
  if (std::string(KELVANE_LAUNCHER).empty()) GTEST_SKIP() << "the front end is not built";
  testing::ScratchDirectory dir;
  const testing::ProgramRun help =
      testing::RunProgram("/bin/sh", {KELVANE_LAUNCHER, "--help"}, dir.path());
  ASSERT_EQ(help.exitStatus, 0) << help.output;
  const std::set<std::string> options = ListedOptions(help.output);
  EXPECT_EQ(options.count("--prepare"), 1u) << help.output;
  const std::string page = PageText(fs::path(KELVANE_SOURCE_DIR) / "man" / "kelvane.1");
  for (const std::string& option : options) {
    EXPECT_TRUE(Names(page, option)) << option << " is not in man/kelvane.1";
  }
}

// The checks above are themselves checked: an option missing from a page is found, and one
// option is not taken for the start of another.
TEST(ManualPageCheck, FindsTheOptionsOfAHelpTextAndTellsThemApart) {
  const std::set<std::string> options =
      ListedOptions("Usage: x [--a-b N] (--c | -d)\n  -h,--help  see ICRU-44, Kelvane-1\n");
  EXPECT_EQ(options, (std::set<std::string>{"--a-b", "--c", "-d", "-h", "--help"}));
  EXPECT_FALSE(Names("use --a-b here", "--a"));
  EXPECT_TRUE(Names("use --a-b here", "--a-b"));
  EXPECT_FALSE(Names("use --a-bc here", "--a-b"));
}

}  // namespace
}  // namespace kelvane
