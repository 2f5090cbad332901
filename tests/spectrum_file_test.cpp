/*
 * Checks the reading of spectrum CSV files by building a correct file in memory, changing it and
 * looking at the result. Lines makes the rows from a Layout, Join adds line ends and an optional
 * byte order mark, and ExpectMatches recomputes the same formulas to compare the parsed set. The
 * good cases vary the layout, the bad cases edit single lines and compare the whole error text,
 * and the on-disk cases go through LoadSpectrumSet and ReadSpectrumComment in a scratch directory.
 * An edit must keep to the row order of Lines, because the expected line numbers follow from it.
 */
#include "formats/spectrum/spectrum_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/special_files.h"

namespace kelvane {
namespace {

// Position, second-row value, path and fluence chosen so that every cell is distinguishable.
double Position(int c) {
  // Starts at 0 and rises strictly with c, as the position row must: the bad cases show that a
  // negative, repeated or falling position is refused.
  return 0.5 * c;
}
double PathMm(int c) {
  return 10.0 + 2.0 * c;
}
// k stays at 300 or below, so the steps of 1000 keep the directions apart: direction 2 in bin 1 is
// 2001.25, and no other cell has that value. The fraction .25 is exact in binary and in the six
// decimals of std::to_string, so the value survives the trip through text.
double Fluence(int c, int k) {
  return 1000.0 * c + k + 0.25;
}

// Test cases fill this by position, as in {25, "N = 25", "\r\n", false}, so the order of the
// fields matters. n is the index of the last direction, not a count: n = 2 gives directions 0, 1
// and 2, which is why the loops run to c <= n.
struct Layout {
  int n = 2;
  std::string comment = "120 kV, 6 mm Al";
  std::string eol = "\n";
  bool bom = false;
};

// The file as lines (without line ends): comment, N, three label rows, 300 energy rows.
std::vector<std::string> Lines(const Layout& layout) {
  // The index in this vector is one less than the line number in the file. Indices 0 to 4 hold the
  // comment, N and the three label rows, and bin k stands at index 4 + k: bin 1 at 5, bin 300 at
  // 304, 305 lines in all.
  std::vector<std::string> lines;
  lines.push_back(layout.comment);
  lines.push_back(std::to_string(layout.n));
  // Takes the label by value because the cells are appended to it. The cell of direction c lands
  // in column c + 2, counting the label as column 1.
  auto row = [&](std::string label, auto value) {
    for (int c = 0; c <= layout.n; ++c) {
      label += ',';
      label += std::to_string(value(c));
    }
    lines.push_back(label);
  };
  row("Distance from center at SAD (cm)", Position);
  // ExpectMatches does not compare this row, so its numbers only have to parse.
  row("Fan angle (deg)", [](int c) { return 0.1 * c; });
  row("Al path (mm)", PathMm);
  for (int k = 1; k <= kEnergyBins; ++k) {
    std::string line = std::to_string(0.5 * k);
    for (int c = 0; c <= layout.n; ++c) {
      line += ',';
      line += std::to_string(Fluence(c, k));
    }
    lines.push_back(line);
  }
  return lines;
}

// The byte order mark goes before the first line only. It is not part of layout.comment, so a good
// case with bom set also checks that the mark is dropped from the comment.
std::string Join(const std::vector<std::string>& lines, const Layout& layout) {
  return (layout.bom ? "\xEF\xBB\xBF" : "") + testing::JoinLines(lines, layout.eol);
}

std::string Text(const Layout& layout) {
  return Join(Lines(layout), layout);
}

// The ASSERT macros return from this helper only; the calling test carries on after it.
void ExpectMatches(const SpectrumSet& set, const Layout& layout) {
  EXPECT_EQ(set.comment, layout.comment);
  // Must be an ASSERT and come before the loops: with a wrong lastDirection they could read
  // directions that the set does not hold.
  ASSERT_EQ(set.lastDirection, layout.n);
  for (int c = 0; c <= layout.n; ++c) {
    EXPECT_DOUBLE_EQ(set.offAxisPosition[c], Position(c)) << c;
    EXPECT_DOUBLE_EQ(set.filterPathMm[c], PathMm(c)) << c;
    // Bins count from 1, as in Lines. The ASSERT stops at the first wrong cell, which with 26
    // directions avoids up to 7800 messages.
    for (int k = 1; k <= kEnergyBins; ++k)
      ASSERT_DOUBLE_EQ(set.fluence[c][k], Fluence(c, k)) << c << " " << k;
  }
  // Fluence rises with k, so the largest central value is in the last bin: 300.25.
  EXPECT_DOUBLE_EQ(set.centralPeak, Fluence(0, kEnergyBins));
}

// The name becomes part of the GoogleTest test name, so it must be unique within its table and
// hold only letters, digits and underscores.
struct GoodCase {
  const char* name;
  Layout layout;
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.name;
}

// The leading :: is needed: inside this namespace, plain testing:: means kelvane::testing, the
// project's own helpers.
class SpectrumFileGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(SpectrumFileGood, LoadsEveryCell) {
  const Layout& layout = GetParam().layout;
  ExpectMatches(ParseSpectrumSet(Text(layout), "s.csv"), layout);
}

// Covers both ends of the range of n, 0 and 25. The quoted comment is expected back as it stands,
// with its quotes and commas.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SpectrumFileGood,
    ::testing::Values(GoodCase{"OneDirection", {0, "N = 0", "\n", false}},
                      GoodCase{"TwentySixDirectionsCrLf", {25, "N = 25", "\r\n", false}},
                      GoodCase{"QuotedCommentWithCommasAndBom",
                               {3, "\"120 kV, body, 6.0 mm Al\", more", "\r\n", true}},
                      GoodCase{"EmptyComment", {1, "", "\n", false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each rewritten cell that ExpectMatches compares keeps the value Layout gives it, so the same
// check serves throughout. In bin 1, for instance, 1.25, 1001.25 and 2001.25 are Fluence(0, 1) to
// Fluence(2, 1).
TEST(SpectrumFile, ItemRulesQuotedLabelsBlanksAndTrailingLines) {
  Layout layout;
  std::vector<std::string> lines = Lines(layout);
  lines[2] = "\"Distance, from center\",  0.0 , 0.5,\t1.0";  // quoted label with a comma, blanks
  lines[3] = "\"a,b\"x,+0,1e-1,.2";            // text after the quotes; +, exponent, .2
  lines[5] = "5e-1,1.25,1001.25,\"2001.25\"";  // the energy of bin 1 in any number form
  lines.insert(lines.begin() + 6, "   ");      // a blank line holds no cell
  ExpectMatches(ParseSpectrumSet(Join(lines, layout), "s.csv"), layout);
  std::string withoutFinalLineEnd = Join(lines, layout);
  // Removing one character is enough because the default line end is "\n"; with "\r\n" a carriage
  // return would stay behind.
  withoutFinalLineEnd.pop_back();
  ExpectMatches(ParseSpectrumSet(withoutFinalLineEnd, "s.csv"), layout);
  lines.push_back("trailing text, not read,,,");
  ExpectMatches(ParseSpectrumSet(Join(lines, layout), "s.csv"), layout);
}

TEST(SpectrumFile, CentralPeakIsTheLargestPositiveCentralFluence) {
  Layout layout;
  layout.n = 1;
  std::vector<std::string> lines = Lines(layout);
  // Makes every central fluence 0 while direction 1 has 7, so a peak taken over all directions
  // would give 7 instead of the expected 0.
  for (int k = 1; k <= kEnergyBins; ++k)
    lines[4 + k] = std::to_string(0.5 * k) + ",0,7";  // direction 1 is larger but not central
  EXPECT_EQ(ParseSpectrumSet(Join(lines, layout), "s.csv").centralPeak, 0.0);
  // The larger value comes first, 2.5 in bin 120 and then 1.5 in bin 121, so keeping the last
  // positive value would fail. The energies follow the bins: 0.5 * 120 = 60.
  lines[4 + 120] = "60,2.5,7";
  lines[4 + 121] = "60.5,1.5,7";
  EXPECT_EQ(ParseSpectrumSet(Join(lines, layout), "s.csv").centralPeak, 2.5);
}

// Holds an edit and the full message it must lead to. The edit is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct BadCase {
  const char* name;
  // Modifies the lines of a good N = 2 file (comment at index 0 = line 1).
  void (*edit)(std::vector<std::string>&);
  std::string message;  // the whole what(), label "s120.csv"
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// Keeps the first keepLines lines whole and then the first keepItemsOfNext cells of the following
// one. With (2, 2) the position row is cut at its second comma, leaving the label and the position
// of direction 0, so column 3 is the first one missing. The following line must hold at least
// keepItemsOfNext commas, because a failed find wraps cut round to 0.
void Truncate(std::vector<std::string>& lines, std::size_t keepLines, std::size_t keepItemsOfNext) {
  std::string partial;
  if (keepItemsOfNext > 0) {
    const std::string& next = lines[keepLines];
    std::size_t cut = 0;
    for (std::size_t i = 0; i < keepItemsOfNext; ++i) cut = next.find(',', cut) + 1;
    partial = next.substr(0, cut - 1);
  }
  // The partial line has to be copied before this, since next refers to a line that resize
  // destroys.
  lines.resize(keepLines);
  if (!partial.empty()) lines.push_back(partial);
}

const BadCase kBadCases[] = {
    {"EmptyFile", [](auto& l) { l.clear(); },
     "s120.csv:1: expected the comment line, found the end of the file"},
    {"CommentOnly", [](auto& l) { Truncate(l, 1, 0); },
     "s120.csv:1: expected the index of the last direction (a whole number from 0 to 25), found "
     "the end of the file"},
    {"AfterN", [](auto& l) { Truncate(l, 2, 0); },
     "s120.csv:2: expected the label of the position row, found the end of the file"},
    {"InPositions", [](auto& l) { Truncate(l, 2, 2); },
     "s120.csv:3: column 3: expected the off-axis position of direction 1, found the end of the "
     "file"},
    {"BeforeSecondRow", [](auto& l) { Truncate(l, 3, 0); },
     "s120.csv:3: expected the label of the second per-direction row, found the end of the file"},
    {"InSecondRow", [](auto& l) { Truncate(l, 3, 3); },
     "s120.csv:4: column 4: expected the value of direction 2 in the second per-direction row, "
     "found the end of the file"},
    {"BeforeFiltration", [](auto& l) { Truncate(l, 4, 0); },
     "s120.csv:4: expected the label of the filtration row, found the end of the file"},
    {"InFiltration", [](auto& l) { Truncate(l, 4, 1); },
     "s120.csv:5: column 2: expected the filtration path of direction 0, found the end of the "
     "file"},
    {"BeforeSpectrum", [](auto& l) { Truncate(l, 5, 0); },
     "s120.csv:5: expected the energy of bin 1, found the end of the file"},
    {"InBin150", [](auto& l) { Truncate(l, 154, 2); },
     "s120.csv:155: column 3: expected the fluence of direction 1 in bin 150, found the end of the "
     "file"},
    {"LastFluenceMissing", [](auto& l) { Truncate(l, 304, 3); },
     "s120.csv:305: column 4: expected the fluence of direction 2 in bin 300, found the end of the "
     "file"},
    {"NonNumberFluence", [](auto& l) { l[6] = "1.0,1,2,abc"; },
     "s120.csv:7: column 4: expected the fluence of direction 2 in bin 2, found \"abc\""},
    {"NumberWithTextAfterIt", [](auto& l) { l[2] = "x,0,1.5cm,2"; },
     "s120.csv:3: column 3: expected the off-axis position of direction 1, found \"1.5cm\""},
    {"CellNotUtf8IsQuotedEscaped", [](auto& l) { l[6] = "1.0,1,2,\x8C\x8B\x01"; },
     "s120.csv:7: column 4: expected the fluence of direction 2 in bin 2, found "
     "\"\\x8C\\x8B\\x01\""},
    {"MissingCell", [](auto& l) { l[4] = "Al,10,12"; },
     "s120.csv:5: column 4: expected the filtration path of direction 2, found the end of the "
     "line"},
    {"RowSplitOverTwoLines",
     [](auto& l) {
       l[2] = "x,0,0.5";
       l.insert(l.begin() + 3, "1.0");
     },
     "s120.csv:3: column 4: expected the off-axis position of direction 2, found the end of the "
     "line"},
    // One cell too many is found on its own line, whatever it holds: a decimal comma splits a
    // number in two.
    {"ExtraCellOnAFluenceRow", [](auto& l) { l[6] += ",5"; },
     "s120.csv:7: column 5: expected the end of the line after the energy of bin 2 and the "
     "fluences of directions 0 "
     "to 2 (4 cells; numbers take \".\" as the decimal point), found \"5\""},
    {"DecimalComma", [](auto& l) { l[6] = "1,0,2.25,1002.25,2002.25"; },
     "s120.csv:7: column 5: expected the end of the line after the energy of bin 2 and the "
     "fluences of directions 0 "
     "to 2 (4 cells; numbers take \".\" as the decimal point), found \"2002.25\""},
    {"ExtraPosition", [](auto& l) { l[2] += ",1.5"; },
     "s120.csv:3: column 5: expected the end of the line after the label and the off-axis "
     "positions of directions 0 "
     "to 2 (4 cells; numbers take \".\" as the decimal point), found \"1.5\""},
    {"ExtraCellAfterN", [](auto& l) { l[1] = "2,0"; },
     "s120.csv:2: column 2: expected the end of the line after the index of the last direction (1 "
     "cell; numbers take "
     "\".\" as the decimal point), found \"0\""},
    {"EmptyCell", [](auto& l) { l[3] = "angle,0,,0.2"; },
     "s120.csv:4: column 3: expected the value of direction 1 in the second per-direction row, "
     "found an empty cell"},
    {"TrailingComma", [](auto& l) { l[3] += ","; },
     "s120.csv:4: column 5: expected the end of the line after the label and the values of "
     "directions 0 to 2 (4 "
     "cells; numbers take \".\" as the decimal point), found an empty cell"},
    {"NegativePosition", [](auto& l) { l[2] = "x,-0.5,0.5,1"; },
     "s120.csv:3: column 2: expected the off-axis position of direction 0 (0 cm or more), found "
     "\"-0.5\""},
    {"PositionRepeated", [](auto& l) { l[2] = "x,0,0.5,0.5"; },
     "s120.csv:3: column 4: expected the off-axis position of direction 2 (greater than that of "
     "direction 1, "
     "\"0.5\"), found \"0.5\""},
    {"PositionsDecreasing", [](auto& l) { l[2] = "x,0,1,0.5"; },
     "s120.csv:3: column 4: expected the off-axis position of direction 2 (greater than that of "
     "direction 1, "
     "\"1\"), found \"0.5\""},
    {"NegativeFiltrationPath", [](auto& l) { l[4] = "Al,10,-2,14"; },
     "s120.csv:5: column 3: expected the filtration path of direction 1 (0 mm or more), found "
     "\"-2\""},
    {"NotFinite", [](auto& l) { l[7] = "1.5,inf,1,2"; },
     "s120.csv:8: column 2: expected the fluence of direction 0 in bin 3, found \"inf\""},
    {"NAbove25", [](auto& l) { l[1] = "26"; },
     "s120.csv:2: column 1: expected the index of the last direction (a whole number from 0 to "
     "25), found \"26\""},
    {"NNegative", [](auto& l) { l[1] = "-1"; },
     "s120.csv:2: column 1: expected the index of the last direction (a whole number from 0 to "
     "25), found \"-1\""},
    {"NNotWhole", [](auto& l) { l[1] = "2.5"; },
     "s120.csv:2: column 1: expected the index of the last direction (a whole number from 0 to "
     "25), found \"2.5\""},
};

class SpectrumFileBad : public ::testing::TestWithParam<BadCase> {};

// Only InputError is caught, so an exception of another type also fails the test.
TEST_P(SpectrumFileBad, NamesFileLineAndWhatWasExpected) {
  Layout layout;
  std::vector<std::string> lines = Lines(layout);
  GetParam().edit(lines);
  try {
    ParseSpectrumSet(Join(lines, layout), "s120.csv");
    FAIL() << "no error";
  } catch (const InputError& error) {
    // The message is a std::string, so this compares the text and not two pointers.
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpectrumFileBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class SpectrumFileOnDisk : public ::testing::Test {
 protected:
  testing::ScratchDirectory dir_;
};

TEST_F(SpectrumFileOnDisk, LoadsAFileAndReadsItsCommentAlone) {
  Layout layout{25, "\"Orvalis\", 120 kV, 6.0 mm Al", "\r\n", true};
  const std::filesystem::path path = dir_.Write("s120.csv", Text(layout));
  ExpectMatches(LoadSpectrumSet(path), layout);
  EXPECT_EQ(ReadSpectrumComment(path), layout.comment);

  // The comment is read even when nothing else in the file would load.
  EXPECT_EQ(
      ReadSpectrumComment(dir_.Write("bad.csv", "\xEF\xBB\xBFjust a comment, no data\r\nabc")),
      "just a comment, no data");
  // An empty file gives an empty comment here, whereas ParseSpectrumSet refuses it, as the case
  // EmptyFile shows.
  EXPECT_EQ(ReadSpectrumComment(dir_.Write("empty.csv", "")), "");
}

TEST_F(SpectrumFileOnDisk, ErrorsNameTheFile) {
  Layout layout;
  std::vector<std::string> lines = Lines(layout);
  lines[6] = "1.0,1,2,abc";
  try {
    LoadSpectrumSet(dir_.Write("s120.csv", Join(lines, layout)));
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), "s120.csv");
    EXPECT_EQ(error.line(), 7);
  }
  for (const std::filesystem::path& path : {dir_ / "missing.csv", dir_.path()}) {
    EXPECT_THROW(LoadSpectrumSet(path), InputError) << path;
    EXPECT_THROW(ReadSpectrumComment(path), InputError) << path;
  }
  // A name in Shift_JIS (結果.csv) is named in valid UTF-8, its bytes escaped.
  try {
    // The lines still hold the cell "abc", and that is what makes this load fail. The name's first
    // byte, 0x8C, cannot begin a UTF-8 character, so the name has to be escaped before it can go
    // into the message.
    LoadSpectrumSet(dir_.Write("\x8C\x8B\x89\xCA.csv", Join(lines, layout)));
    FAIL() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), "\\x8C\\x8B\\x89\\xCA.csv");
    EXPECT_TRUE(IsValidUtf8(error.what())) << error.what();
  }
}

// Files that are not read at all: the readers look at the kind of file and its size before
// reading, and at every line's length, so that neither a click on a file nor a load can hang or
// fill memory.
struct RefusedFile {
  const char* name;
  void (*make)(const std::filesystem::path&);
  const char* message;  // part of what(), which starts with the name "s.csv"
};

void PrintTo(const RefusedFile& c, std::ostream* os) {
  *os << c.name;
}

const RefusedFile kRefusedFiles[] = {
    {"Fifo", [](const auto& p) { testing::MakeSpecialFile(p, testing::SpecialFile::kFifo); },
     "s.csv: cannot read the file: it is not a regular file"},
    {"LinkToDevZero",
     [](const auto& p) { testing::MakeSpecialFile(p, testing::SpecialFile::kLinkToDevZero); },
     "s.csv: cannot read the file: it is not a regular file"},
    {"Directory",
     [](const auto& p) { testing::MakeSpecialFile(p, testing::SpecialFile::kDirectory); },
     "s.csv: cannot read the file: it is a directory"},
    {"OverlongComment",
     [](const auto& p) {
       // Only the comment line is at fault: the whole file stays far below the size limit, so the
       // refusal must come from the check on line length.
       testing::WriteFile(p, Text(Layout{2, std::string(70000, 'c'), "\n", false}));
     },
     "s.csv:1: expected a line of at most 65536 bytes, found one of 70000 bytes"},
    {"LargerThanAnySpectrumFile",
     [](const auto& p) {
       // Starts from a good file and adds rows of 12 bytes until the text is just over 4194304
       // bytes. Text after bin 300 is otherwise ignored, so the size alone must cause the refusal.
       // The expected text leaves out the exact length and starts at "bytes long".
       std::string text = Text(Layout{});
       while (text.size() <= (4u << 20))
         text += "150.5,1,2,3\n";  // after the 300th row: never read
       testing::WriteFile(p, text);
     },
     "bytes long, more than the 4194304 bytes that a spectrum file can hold"},
};

// Adds the parameter through WithParamInterface because SpectrumFileOnDisk already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SpectrumFileRefused : public SpectrumFileOnDisk,
                            public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(SpectrumFileRefused, NeitherLoadsNorGivesItsComment) {
  const std::filesystem::path path = dir_ / "s.csv";
  GetParam().make(path);
  // Lives until the test ends and so covers both reads. A reader that opened the FIFO and waited
  // for a writer would be released, and the test would fail instead of hanging.
  const testing::FifoUnblocker unblocker(path);
  const std::function<void()> reads[] = {[&] { LoadSpectrumSet(path); },
                                         [&] { ReadSpectrumComment(path); }};
  for (const auto& read : reads) {
    try {
      read();
      // ADD_FAILURE does not return as FAIL would, so the second reader is tried even when the
      // first wrongly succeeds.
      ADD_FAILURE() << "read without an error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), "s.csv");
      EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
          << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SpectrumFileRefused, ::testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvane
