// Bad input for every reader of an outside file: joken.dat, the three physics data files, the
// spectrum CSV file and the result file. Each table starts from a good file, changes it in one
// way per row and names the line and the words of the message that the reader must give; rows
// without a message must read exactly as the good file does (other line ends, a byte-order mark,
// very long lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/tally/dose_tally.h"
#include "formats/result/result_file.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/run_conditions/setup_rules.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/special_files.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::ReadFile;
using testing::WriteFile;

// 1,048,576 bytes. It replaces a word of a label in the spectrum table, in a row that must still
// read as the good file: the spectrum CSV row has no expected length error, unlike the engine's
// files and the result file.
const std::string kMegabyte(1 << 20, 'x');
// As many blanks as the result reader allows bytes in a whole file, so putting them into a good
// result file is sure to pass that limit.
const std::string kMegabyteOfBlanks(1 << 20, ' ');
// Long, but within the engine's bound of 4096 bytes a line.
const std::string kLongText(4000, 'x');
// Blanks put in front of a value: with "1.000E+06" behind them the line is 4009 bytes, still under
// 4096, so the value must be found.
const std::string kLongBlanks(4000, ' ');
// Beyond the engine's bounds: a line, and a whole file of 1 MiB.
const std::string kOverLongLine(4097, 'x');
// Text of at least `bytes` bytes, in steps of 80 (CR LF and 78 characters). For 1 << 20 that is
// 13,108 steps or 1,048,640 bytes. Each line stays far below the line bound, so the reader can
// trip over the file's size alone. The text starts with a line end because it is appended to the
// last line of a file.
std::string ManyLines(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "\r\n" + std::string(78, 'x');
  return text;
}

// ---------------------------------------------------------------------------------------------
// One way of changing a good file, described by what it does to the file's lines and how they
// are put back together.

struct Variant {
  // Gets the good file's lines without their line ends and may change, add or drop lines. The
  // default leaves them alone, so a variant can differ in its line ends or prefix alone.
  std::function<void(Lines&)> edit = [](Lines&) {};
  // Put between the lines by Render. A line end that an edit writes inside a line, as Append(311,
  // "\r\nmore\r\nlines") does, is kept as it stands whatever this says.
  std::string lineEnd = "\r\n";
  // Written even when no line is left, so a file can consist of nothing but a byte-order mark.
  std::string prefix;        // bytes before the first line
  // False makes the file stop right after the last line's text, which is how a file cut off in the
  // middle of a line looks.
  bool finalLineEnd = true;  // whether the last line keeps its line end
  // Acted on by WriteVariant alone. Render ignores it, so it has no effect in the spectrum table,
  // which is parsed from memory.
  bool missing = false;      // no file at all
};

// Splits the good text into lines, applies the edit, then joins the result again. Every line end
// is thus written anew from the variant, and the good text's own line ends do not survive.
std::string Render(const std::string& good, const Variant& variant) {
  Lines lines = testing::LinesWithoutCr(good);
  variant.edit(lines);
  std::string text = variant.prefix;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    // The last line gets its line end only when `finalLineEnd` is set. With no lines at all the
    // loop does not run, so Empty() gives zero bytes rather than one blank line.
    if (i + 1 < lines.size() || variant.finalLineEnd) text += variant.lineEnd;
  }
  return text;
}

// Lines are counted from 1, as in the readers' messages. A number outside the file throws, so a
// table row that no longer fits its good file fails loudly instead of touching memory outside the
// vector.
std::string& LineAt(Lines& lines, int line) {
  if (line < 1 || static_cast<std::size_t>(line) > lines.size()) {
    throw std::out_of_range("no line " + std::to_string(line) + " in the good file");
  }
  return lines[static_cast<std::size_t>(line - 1)];
}

Variant Unchanged() {
  return {};
}
Variant Missing() {
  Variant v;
  v.missing = true;
  return v;
}
Variant Empty() {
  Variant v;
  v.edit = [](Lines& lines) { lines.clear(); };
  return v;
}
// The first `n` lines, each with its line end.
Variant Cut(int n) {
  Variant v;
  v.edit = [n](Lines& lines) { lines.resize(static_cast<std::size_t>(n)); };
  return v;
}
// The first `n` - 1 lines and the first `keep` bytes of line `n`, which has no line end.
Variant CutInLine(int n, std::size_t keep) {
  Variant v;
  v.edit = [n, keep](Lines& lines) {
    lines.resize(static_cast<std::size_t>(n));
    LineAt(lines, n).resize(keep);
  };
  v.finalLineEnd = false;
  return v;
}
Variant Set(int line, std::string text) {
  Variant v;
  v.edit = [line, text](Lines& lines) { LineAt(lines, line) = text; };
  return v;
}
// Replaces the first `from` on line `line` with `to`; the good file must hold it there.
Variant Sub(std::vector<std::tuple<int, std::string, std::string>> changes) {
  Variant v;
  v.edit = [changes](Lines& lines) {
    for (const auto& [line, from, to] : changes) {
      std::string& text = LineAt(lines, line);
      const std::size_t at = text.find(from);
      if (at == std::string::npos)
        throw std::logic_error("line " + std::to_string(line) + " has no \"" + from + "\"");
      text.replace(at, from.size(), to);
    }
  };
  return v;
}
Variant Sub(int line, std::string from, std::string to) {
  return Sub({{line, std::move(from), std::move(to)}});
}
Variant Append(int line, std::string text) {
  Variant v;
  v.edit = [line, text](Lines& lines) { LineAt(lines, line) += text; };
  return v;
}
Variant Swap(int a, int b) {
  Variant v;
  v.edit = [a, b](Lines& lines) { std::swap(LineAt(lines, a), LineAt(lines, b)); };
  return v;
}
Variant Erase(int first, int last) {
  Variant v;
  v.edit = [first, last](Lines& lines) {
    lines.erase(lines.begin() + (first - 1), lines.begin() + last);
  };
  return v;
}
// Lines `first` to `last` in reverse order.
Variant Reverse(int first, int last) {
  Variant v;
  v.edit = [first, last](Lines& lines) {
    std::reverse(lines.begin() + (first - 1), lines.begin() + last);
  };
  return v;
}
Variant Insert(int before, std::string text) {
  Variant v;
  v.edit = [before, text](Lines& lines) { lines.insert(lines.begin() + (before - 1), text); };
  return v;
}
Variant Then(Variant first, const Variant& second) {
  first.edit = [a = first.edit, b = second.edit](Lines& lines) {
    a(lines);
    b(lines);
  };
  return first;
}
Variant LineFeeds(Variant v = {}) {
  v.lineEnd = "\n";
  return v;
}
Variant ByteOrderMark(Variant v = {}) {
  v.prefix = "\xEF\xBB\xBF";
  return v;
}

// One row of a table: `line` and `message` are what the reader must report; a row without a
// message must read as the good file.
struct BadInput {
  // Becomes part of the test's name through PrintName, so it must be unique within its table and
  // made of letters and digits.
  const char* name;
  Variant variant;
  // 0 stands for an error about the file as a whole, such as one that cannot be opened or is too
  // large; the message then carries no line number.
  int line = 0;
  // Null selects the other branch of each test: the changed file must load and give the same
  // values as the good one.
  const char* message = nullptr;
  // Must be set in every row of the physics table, where the test compares it with each file name
  // and uses it as the expected label. The other tables leave it null.
  const char* file = nullptr;  // which file the row changes, where a reader takes several
};

// Gives the tests readable names in place of running numbers, so a single row can be picked with a
// filter.
std::string PrintName(const ::testing::TestParamInfo<BadInput>& info) {
  return info.param.name;
}
// GoogleTest finds this by argument lookup when it prints a parameter; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) {
  *os << c.name;
}

// Runs `read`, which must throw an InputError naming `label` and `line` whose message holds
// `message`.
template <class Read>
void ExpectInputError(const Read& read, const std::string& label, int line,
                      const std::string& message) {
  // Only InputError is caught. An exception of another type leaves this function and fails the
  // test, so a reader that throws the wrong type does not pass.
  try {
    read();
    ADD_FAILURE() << "read without an error; expected " << label << ":" << line << ": ..."
                  << message;
  } catch (const InputError& e) {
    const std::string what = e.what();
    // The file and line are checked twice, here as fields of the error and below as text, because
    // callers may use either one.
    EXPECT_EQ(e.file(), label) << what;
    EXPECT_EQ(e.line(), line) << what;
    const std::string located = line > 0 ? label + ":" + std::to_string(line) + ": " : label + ": ";
    // rfind with position 0 can match at the very start alone, so this asks whether the message
    // begins with the location.
    EXPECT_EQ(what.rfind(located, 0), 0u) << what;
    // A part of the message is enough, so a row can leave out the tail, for instance the quoted
    // content of a long line.
    EXPECT_NE(what.find(message), std::string::npos)
        << "message: " << what << "\nexpected to contain: " << message;
  }
}

// Writes `good` changed by `variant` to `path` (or removes `path` for a missing file).
void WriteVariant(const fs::path& path, const std::string& good, const Variant& variant) {
  // Removing a file that does not exist is no error for fs::remove, so this works in a fresh
  // directory as well as over an earlier file.
  if (variant.missing) {
    fs::remove(path);
    return;
  }
  WriteFile(path, Render(good, variant));
}

// Gives each test a scratch directory of its own to write its input files into.
class InputFiles : public ::testing::Test {
 protected:
  const testing::ScratchDirectory scratch_;
  // A reference into `scratch_`, which must stay declared above it: members are initialised in
  // order of declaration.
  const fs::path& directory_ = scratch_.path();
};

// ---------------------------------------------------------------------------------------------
// joken.dat: header lines 1-8, bowtie rows 9-11 (N = 2), spectrum rows 12-311 (bin k on line 11 +
// k)

SpectrumSet SmallSpectrumSet(int lastDirection) {
  // A made-up set whose numbers are simple to follow. `lastDirection` is an index, not a count: 2
  // gives directions 0, 1 and 2, with filter paths of 11.04, 11.54 and 13.04 mm.
  SpectrumSet set;
  set.comment = "three directions";
  set.lastDirection = lastDirection;
  for (int c = 0; c <= lastDirection; ++c) {
    set.offAxisPosition[static_cast<std::size_t>(c)] = 1.0 * c;
    set.filterPathMm[static_cast<std::size_t>(c)] = 11.04 + 0.5 * c * c;
    // Bins count from 1. The fluence is a parabola over bins 41 to 240, with 2.0e6 at both of its
    // ends for direction 0, and zero elsewhere; dividing by 1 + c makes the directions differ, so
    // values read into the wrong direction would show.
    for (int k = 1; k <= kEnergyBins; ++k) {
      set.fluence[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
          k > 40 && k <= 240 ? 1.0e4 * (k - 40) * (241 - k) / (1.0 + c) : 0.0;
    }
  }
  return set;
}

std::string GoodRunConditions() {
  const SetupValues values{60.0, 50.0, 1.0, 32.0, 1.0e6};
  return FormatRunConditions("s120_body.csv", "head32", values, SmallSpectrumSet(2));
}

// Compares without tolerance, since both sides come from the same digits read by the same loader
// and any difference means the change to the file leaked into a value.
void ExpectSameConditions(const RunConditions& a, const RunConditions& b) {
  EXPECT_EQ(a.spectrumFile, b.spectrumFile);
  EXPECT_EQ(a.resultFile, b.resultFile);
  EXPECT_EQ(a.focusToCentre, b.focusToCentre);
  EXPECT_EQ(a.beamWidthRotation, b.beamWidthRotation);
  EXPECT_EQ(a.beamWidthAxial, b.beamWidthAxial);
  EXPECT_EQ(a.phantomDiameter, b.phantomDiameter);
  EXPECT_EQ(a.historyCount, b.historyCount);
  // Fatal, unlike the checks above, because the loop below takes its bound from this index.
  ASSERT_EQ(a.bowtieLastIndex, b.bowtieLastIndex);
  // The profile is stored from element 1, so bowtie row 0 of the file is element 1 and a last
  // index of 2 means elements 1 to 3.
  for (int row = 1; row <= a.bowtieLastIndex + 1; ++row) {
    EXPECT_EQ(a.bowtieProfile[static_cast<std::size_t>(row)].offAxisPosition,
              b.bowtieProfile[static_cast<std::size_t>(row)].offAxisPosition);
    EXPECT_EQ(a.bowtieProfile[static_cast<std::size_t>(row)].filterPath,
              b.bowtieProfile[static_cast<std::size_t>(row)].filterPath);
  }
  EXPECT_EQ(a.spectrum, b.spectrum);
}

const BadInput kRunConditionsCases[] = {
    {"Missing", Missing(), 0, "cannot open the file"},
    {"Empty", Empty(), 1, "expected the spectrum file name, found end of file"},
    {"EndsAfterSpectrumName", Cut(1), 2, "expected the result file name, found end of file"},
    {"EndsAfterResultName", Cut(2), 3,
     "expected the focus to rotation-centre distance (cm), found end of file"},
    {"EndsBeforeHistories", Cut(6), 7, "expected the number of histories, found end of file"},
    {"EndsBeforeBowtieIndex", Cut(7), 8,
     "expected the index of the last bowtie row, found end of file"},
    {"EndsBeforeBowtieRows", Cut(8), 9, "expected bowtie row 0 \"(F5.1,F9.4)\", found end of file"},
    {"EndsInsideBowtieRows", Cut(10), 11,
     "expected bowtie row 2 \"(F5.1,F9.4)\", found end of file"},
    {"EndsBeforeSpectrumRows", Cut(11), 12,
     "expected spectrum row 1 (energy and fluence), found end of file"},
    {"EndsInsideSpectrumRows", Cut(160), 161,
     "expected spectrum row 150 (energy and fluence), found end of file"},
    {"EndsBeforeLastSpectrumRow", Cut(310), 311,
     "expected spectrum row 300 (energy and fluence), found end of file"},
    {"EndsInsideLastSpectrumRow", CutInLine(311, 6), 312,
     "expected spectrum row 300 (energy and fluence), found end of file"},
    {"FocusNotANumber", Set(3, "6O.0"), 3,
     "expected a number for the focus to rotation-centre distance (cm), found \"6O.0\""},
    {"WidthBeyondSinglePrecision", Set(4, "1E+39"), 4,
     "expected a number within single-precision range (up to 3.4E+38) for the beam width in the "
     "rotation direction "
     "(cm), found \"1E+39\""},
    {"HistoriesNotANumber", Set(7, "1.000E+0x"), 7,
     "expected a number for the number of histories, found \"1.000E+0x\""},
    {"BowtieIndexNotAnInteger", Set(8, "2.0"), 8,
     "expected an integer for the index of the last bowtie row, found \"2.0\""},
    {"BowtieIndexBeyondInteger", Set(8, "99999999999"), 8,
     "expected an integer for the index of the last bowtie row, found \"99999999999\""},
    {"BowtieIndexAbove25", Set(8, "026"), 8,
     "expected the index of the last bowtie row from 0 to 25, found 26"},
    {"BowtieIndexNegative", Set(8, "-01"), 8,
     "expected the index of the last bowtie row from 0 to 25, found -1"},
    // One bowtie row more than the file holds: the first spectrum row is read as a bowtie row.
    {"BowtieIndexAboveRowsInFile", Set(8, "003"), 12,
     "expected a number in columns 6-14 of bowtie row 3"},
    {"BowtiePathNotANumber", Sub(10, "01.1", "0l.1"), 10,
     "expected a number in columns 6-14 of bowtie row 1"},
    {"BowtiePositionNotANumber", Sub(11, "002.0", "00?.0"), 11,
     "expected a number in columns 1-5 of bowtie row 2"},
    {"FluenceNotANumber", Sub(60, "E+", "E+O"), 60,
     "expected a number for spectrum row 49 (energy and fluence)"},
    {"ResultNameWithDirectory", Set(2, "../up.dose"), 2,
     "expected a result file name without a directory part"},
    {"ResultNameBlank", Set(2, "      "), 2,
     "expected a result file name without a directory part"},
    {"LineFeeds", LineFeeds()},
    {"ByteOrderMark", ByteOrderMark()},
    {"ByteOrderMarkAndLineFeeds", ByteOrderMark(LineFeeds())},
    {"NoLineEndAtTheEnd",
     [] {
       Variant v;
       v.finalLineEnd = false;
       return v;
     }()},
    {"BlankLinesBetweenValues", Then(Insert(3, ""), Insert(4, "   "))},
    {"LinesAfterTheLastRow", Append(311, "\r\nmore\r\nlines")},
    {"LongTextAfterSpectrumName", Append(1, std::string(30, ' ') + kLongText)},
    {"LongBlanksBeforeHistories", Sub(7, "1.000E+06", kLongBlanks + "1.000E+06")},
    {"LongTextAfterBowtieRow", Append(9, kLongText)},
    {"LongTextAfterSpectrumRow", Append(100, " " + kLongText)},
    {"LineBeyondTheBound", Append(100, " " + kOverLongLine), 100,
     "expected a line of at most 4096 bytes"},
    {"FileBeyondTheBound", Append(311, ManyLines(1 << 20)), 0, "more than the 1048576 bytes"},
    // Row k is bin k: its energy column must say k x 0.5 keV, so that no fluence shifts bins.
    {"SpectrumEnergyEdited", Sub(100, "0044.5", "0045.0"), 100,
     "expected spectrum row 89 at 44.5 keV, found an energy of 45 keV"},
    {"SpectrumRowLeftOut", Erase(100, 100), 100,
     "expected spectrum row 89 at 44.5 keV, found an energy of 45 keV"},
    {"SpectrumEnergyOtherForm", Sub(100, "0044.5", "4.450E+01")},
    {"EnergyNotANumber", Sub(100, "0044.5", "44,5x"), 100, "expected a number for spectrum row 89"},
    {"ResultNameEmpty", Set(2, ".dose"), 2, "expected a result name before \".dose\", found none"},
    // Quoted content that is not UTF-8 is shown escaped, so that the message stays readable.
    {"InvalidBytesQuotedEscaped", Set(3, "6\x8C\x8B"), 3, "found \"6\\x8C\\x8B\""},
};

// Takes the parameter through WithParamInterface, since InputFiles already derives from Test and
// TestWithParam would bring in a second Test base.
class RunConditionsBadInput : public InputFiles, public ::testing::WithParamInterface<BadInput> {};

// Writes the changed file, then either compares it with a good copy read through the same loader
// or expects the row's error.
TEST_P(RunConditionsBadInput, GivesItsMessageOrReadsAsTheGoodFile) {
  const BadInput& c = GetParam();
  const std::string good = GoodRunConditions();
  const fs::path path = directory_ / "joken.dat";
  // Done before the reader is called and outside ExpectInputError, so a table row that does not
  // fit the good file shows up as its own failure.
  WriteVariant(path, good, c.variant);
  if (c.message == nullptr) {
    WriteFile(directory_ / "good.dat", good);
    // The second argument is the name shown in messages and is separate from the path. The
    // comparison is between two reads, so it does not depend on how the writer rounds the values.
    ExpectSameConditions(LoadRunConditions(path, "joken.dat"),
                         LoadRunConditions(directory_ / "good.dat", "good"));
  } else {
    // The label carries no directory, so a message that quoted the full scratch path would fail
    // here.
    ExpectInputError([&] { LoadRunConditions(path, "joken.dat"); }, "joken.dat", c.line, c.message);
  }
}

// Makes one test per row, named after the row.
INSTANTIATE_TEST_SUITE_P(JokenDat, RunConditionsBadInput, ::testing::ValuesIn(kRunConditionsCases),
                         PrintName);

// ---------------------------------------------------------------------------------------------
// Physics data files: the shipped files, one of them changed per row. ICRUSoft.dat: count on
// line 1, 35 tissue rows on lines 3-37, scattering rows on 38-82. AirMUtr.dat and Mus.dat: bin i
// on line i.

const BadInput kPhysicsCases[] = {
    {"TissueMissing", Missing(), 0, "cannot open the file", "ICRUSoft.dat"},
    {"TissueEmpty", Empty(), 1, "expected the number of tissue rows, found end of file",
     "ICRUSoft.dat"},
    {"TissueEndsAfterCount", Cut(1), 2, "expected the density, found end of file", "ICRUSoft.dat"},
    {"TissueEndsBeforeRows", Cut(2), 3,
     "expected a tissue row \"(E9.3,3E10.3)\", found end of file", "ICRUSoft.dat"},
    {"TissueEndsInsideRows", Cut(20), 21,
     "expected a tissue row \"(E9.3,3E10.3)\", found end of file", "ICRUSoft.dat"},
    {"TissueEndsBeforeScatterRows", Cut(37), 38,
     "expected a scattering row \"(E10.3,2E12.5)\", found end of file", "ICRUSoft.dat"},
    {"TissueEndsInsideScatterRows", Cut(60), 61, "expected a scattering row", "ICRUSoft.dat"},
    {"TissueEndsBeforeLastScatterRow", Cut(81), 82, "expected a scattering row", "ICRUSoft.dat"},
    // A last line cut short would read its missing fields as blank, or a cut number as another.
    {"TissueEndsInsideLastScatterRow", CutInLine(82, 10), 82,
     "expected a scattering row \"(E10.3,2E12.5)\" of 34 columns, found 10 and the end of the "
     "file: the file is "
     "cut short",
     "ICRUSoft.dat"},
    {"TissueEndsInsideLastNumber", CutInLine(82, 27), 82, "found 27 and the end of the file",
     "ICRUSoft.dat"},
    // A short line inside the file still reads its missing fields as blank.
    {"TissueShortLineInside", Set(40, " 1.000E-01"), 40,
     "expected the coherent cumulative to increase from row to row, found 0", "ICRUSoft.dat"},
    {"TissueCountNotAnInteger", Set(1, "thirty-five"), 1,
     "expected an integer for the number of tissue rows, found \"thirty-five\"", "ICRUSoft.dat"},
    {"TissueCountBelow2", Set(1, "1"), 1, "expected a number of tissue rows from 2 to 35, found 1",
     "ICRUSoft.dat"},
    {"TissueCountAbove35", Set(1, "36"), 1,
     "expected a number of tissue rows from 2 to 35, found 36", "ICRUSoft.dat"},
    // One row fewer than the file holds: the last tissue row is read as the first scattering row.
    {"TissueCountBelowRowsInFile", Set(1, "34"), 37,
     "expected a number in columns 11-22 of a scattering row", "ICRUSoft.dat"},
    {"DensityNotANumber", Set(2, "l.000"), 2, "expected a number for the density, found \"l.000\"",
     "ICRUSoft.dat"},
    {"TissueCoefficientNotANumber", Sub(5, "5.270E-01", "5.27OE-01"), 5,
     "expected a number in columns 10-19 of a tissue row", "ICRUSoft.dat"},
    {"TissueEnergiesNotIncreasing", Swap(5, 6), 6,
     "expected the tissue energy (keV) to increase from row to row", "ICRUSoft.dat"},
    {"TissueEnergyZero", Sub(3, "4.000E-03", "0.000E+00"), 3,
     "expected a positive energy in columns 1-9", "ICRUSoft.dat"},
    {"PhotoelectricZero", Sub(8, "1.320E+01", "0.000E+00"), 8,
     "expected a positive photoelectric coefficient in columns 30-39", "ICRUSoft.dat"},
    {"IncoherentNegative", Sub(9, "1.423E-01", "-1.42E-01"), 9,
     "expected a positive incoherent coefficient in columns 20-29", "ICRUSoft.dat"},
    {"LastTissueEnergyBelow150keV", Then(Set(1, "32"), Erase(35, 37)), 34,
     "expected the last tissue energy above 150 keV, found 141.6 keV", "ICRUSoft.dat"},
    {"ScatterNotANumber", Sub(45, "E-0", "E-O"), 45,
     "expected a number in columns 1-10 of a scattering row", "ICRUSoft.dat"},
    {"MomentumTransferNotIncreasing", Swap(50, 51), 51,
     "expected the momentum transfer to increase from row to row", "ICRUSoft.dat"},
    {"CoherentCumulativeNotIncreasing", Sub(60, "E-01", "E-02"), 60,
     "expected the coherent cumulative to increase from row to row", "ICRUSoft.dat"},
    {"CoherentCumulativeNegative", Sub(38, " 0.00000E+00 0", "-1.00000E-05 0"), 38,
     "expected a coherent cumulative of 0 or more in columns 11-22", "ICRUSoft.dat"},
    {"LastMomentumTransferBelow10",
     Sub({{80, "1.001E+01", "9.100E+00"},
          {81, "1.119E+01", "9.200E+00"},
          {82, "1.250E+01", "9.300E+00"}}),
     82, "expected the last momentum transfer to be at least 10 1/angstrom, found 9.3",
     "ICRUSoft.dat"},
    {"FirstMomentumTransferNegative", Sub(38, " 0.000E+00", "-1.000E-02"), 38,
     "expected a first momentum transfer of 0 or more in columns 1-10, found -0.01",
     "ICRUSoft.dat"},
    {"IncoherentFunctionNegative", Sub(40, "6.67663E-03", "-6.6766E-03"), 40,
     "expected an incoherent function of 0 or more in columns 23-34, found -0.0066766",
     "ICRUSoft.dat"},
    {"LastIncoherentFunctionZero", Sub(82, "5.49529E-01", "0.00000E+00"), 82,
     "expected a positive last incoherent function in columns 23-34", "ICRUSoft.dat"},
    {"TissueLineFeeds", LineFeeds(), 0, nullptr, "ICRUSoft.dat"},
    {"TissueByteOrderMark", ByteOrderMark(), 0, nullptr, "ICRUSoft.dat"},
    {"TissueLinesAfterTheLastRow", Append(82, "\r\n 9.999E+99 junk\r\n"), 0, nullptr,
     "ICRUSoft.dat"},
    {"TissueLongTextAfterRow", Append(10, kLongText), 0, nullptr, "ICRUSoft.dat"},
    {"TissueLineBeyondTheBound", Append(10, kOverLongLine), 10,
     "expected a line of at most 4096 bytes", "ICRUSoft.dat"},
    {"DensityBeyondSinglePrecision", Set(2, "1.0E+99"), 0, nullptr, "ICRUSoft.dat"},

    {"AirMissing", Missing(), 0, "cannot open the file", "AirMUtr.dat"},
    {"AirEmpty", Empty(), 1, "expected a line \"(E9.3,E12.4)\", found end of file", "AirMUtr.dat"},
    {"AirEndsInsideBins", Cut(150), 151, "expected a line \"(E9.3,E12.4)\", found end of file",
     "AirMUtr.dat"},
    {"AirEndsBeforeLastBin", Cut(299), 300, "expected a line \"(E9.3,E12.4)\", found end of file",
     "AirMUtr.dat"},
    {"AirEndsInsideLastBin", CutInLine(300, 9), 300,
     "expected a line \"(E9.3,E12.4)\" of 21 columns, found 9 and the end of the file: the file is "
     "cut short",
     "AirMUtr.dat"},
    // Three bytes off the end of the file: the line end and the last digit of bin 300's value.
    {"AirEndsInsideLastDigits", CutInLine(300, 20), 300, "found 20 and the end of the file",
     "AirMUtr.dat"},
    {"AirNotANumber", Sub(7, "E+0", "EE0"), 7,
     "expected a number in columns 10-21 of a line \"(E9.3,E12.4)\"", "AirMUtr.dat"},
    {"AirIgnoredFieldNotANumber", Sub(7, "E-03", "E-0x"), 7, "expected a number in columns 1-9",
     "AirMUtr.dat"},
    {"AirZero", Set(10, "5.000E-03  0.0000E+00"), 10,
     "expected a positive air energy-transfer coefficient in columns 10-21, found 0",
     "AirMUtr.dat"},
    {"AirEnergyBeyondSinglePrecision", Set(20, "9.999E+99  4.7420E+00"), 20,
     "expected a number in columns 1-9", "AirMUtr.dat"},
    {"AirLineFeeds", LineFeeds(), 0, nullptr, "AirMUtr.dat"},
    {"AirByteOrderMark", ByteOrderMark(), 0, nullptr, "AirMUtr.dat"},
    // Line i holds bin i: its energy must be the bin's, i x 0.5 keV, to the 4 digits printed.
    {"AirWrongEnergy", Set(1, "9.999E+09  3.5990E+03"), 1,
     "expected the row of 0.5 keV (bin 1), found 9.999e+12 keV", "AirMUtr.dat"},
    {"AirRowLeftOut", Erase(57, 57), 57, "expected the row of 28.5 keV (bin 57), found 29.0 keV",
     "AirMUtr.dat"},
    {"AirRowsSwapped", Swap(200, 201), 200,
     "expected the row of 100.0 keV (bin 200), found 100.5 keV", "AirMUtr.dat"},
    {"AirEnergyEdited", Sub(57, "2.850E-02", "2.851E-02"), 57,
     "expected the row of 28.5 keV (bin 57), found 28.51 keV", "AirMUtr.dat"},
    // The same energy in other forms of the field.
    {"AirEnergyForms", Sub({{57, "2.850E-02", "0.2850E-1"}, {58, "2.900E-02", "    .0290"}}), 0,
     nullptr, "AirMUtr.dat"},
    {"AirLongTextAfterRow", Append(3, kLongText), 0, nullptr, "AirMUtr.dat"},

    {"MusMissing", Missing(), 0, "cannot open the file", "Mus.dat"},
    {"MusEmpty", Empty(), 1, "expected a line \"(E10.3,4E13.5)\", found end of file", "Mus.dat"},
    {"MusEndsBeforeLastBin", Cut(299), 300, "expected a line \"(E10.3,4E13.5)\", found end of file",
     "Mus.dat"},
    {"MusNotANumber", Sub(30, "E+0", "E+O"), 30,
     "expected a number in columns 11-23 of a line \"(E10.3,4E13.5)\"", "Mus.dat"},
    {"MusStoredFieldNegative",
     Set(12, " 6.000E-03  1.18500E+03 -3.19889E+03  1.18300E+03  3.19292E+03"), 12,
     "expected a positive filter attenuation coefficient in columns 24-36", "Mus.dat"},
    {"MusEndsInsideLastBin", CutInLine(300, 40), 300, "found 40 and the end of the file",
     "Mus.dat"},
    {"MusLineFeedsAndByteOrderMark", ByteOrderMark(LineFeeds()), 0, nullptr, "Mus.dat"},
    {"MusLinesAfterTheLastRow", Append(300, "\r\n\r\nanything"), 0, nullptr, "Mus.dat"},
    {"MusRowsReversed", Reverse(100, 110), 100,
     "expected the row of 50.0 keV (bin 100), found 55.0 keV", "Mus.dat"},
    {"MusRowLeftOut", Erase(1, 1), 1, "expected the row of 0.5 keV (bin 1), found 1.0 keV",
     "Mus.dat"},
    {"MusEnergyEdited", Sub(300, "1.500E-01", "1.501E-01"), 300,
     "expected the row of 150.0 keV (bin 300), found 150.1 keV", "Mus.dat"},
};

// Compares the tables for equality without tolerance. The density is not among them, which is why
// a density of 1.0E+99 can appear in a row that must match the shipped files.
void ExpectSameTables(const PhysicsTables& a, const PhysicsTables& b) {
  EXPECT_EQ(a.tissue.rowCount, b.tissue.rowCount);
  EXPECT_EQ(a.tissue.rowEnergy, b.tissue.rowEnergy);
  EXPECT_EQ(a.tissue.coherent, b.tissue.coherent);
  EXPECT_EQ(a.tissue.incoherent, b.tissue.incoherent);
  EXPECT_EQ(a.tissue.photoelectric, b.tissue.photoelectric);
  EXPECT_EQ(a.scatter.momentumTransfer, b.scatter.momentumTransfer);
  EXPECT_EQ(a.scatter.coherentCumulative, b.scatter.coherentCumulative);
  EXPECT_EQ(a.scatter.incoherentFunction, b.scatter.incoherentFunction);
  EXPECT_EQ(a.airEnergyTransfer, b.airEnergyTransfer);
  EXPECT_EQ(a.filterAttenuation, b.filterAttenuation);
}

class PhysicsBadInput : public InputFiles, public ::testing::WithParamInterface<BadInput> {};

// The loader takes a directory, so every physics file has to be there even though a row changes
// just one of them.
TEST_P(PhysicsBadInput, GivesItsMessageOrReadsAsTheShippedFiles) {
  const BadInput& c = GetParam();
  for (const char* name : testing::kPhysicsDataFiles) {
    const std::string shipped = ReadFile(testing::DataFile(name));
    // An empty read would mean that the shipped file was not found; without this stop the row
    // would fail later with a misleading message.
    ASSERT_FALSE(shipped.empty()) << name;
    // The comparison is made on std::string, because comparing two char pointers would compare
    // addresses. Files not named by the row are written unchanged, so an error can come only from
    // the named one.
    WriteVariant(directory_ / name, shipped, std::string(name) == c.file ? c.variant : Unchanged());
  }
  if (c.message == nullptr) {
    // The expected side is read straight from the data directory, not from the scratch copies, so
    // it also shows that rewriting the untouched files altered nothing.
    ExpectSameTables(LoadPhysicsTables(directory_), LoadPhysicsTables(KELVANE_DATA_DIR));
  } else {
    // The label is the bare file name although the loader was given just a directory, so the
    // loader itself has to say which of its files is at fault.
    ExpectInputError([&] { LoadPhysicsTables(directory_); }, c.file, c.line, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(PhysicsFiles, PhysicsBadInput, ::testing::ValuesIn(kPhysicsCases),
                         PrintName);

// An input that is not a regular file is refused at once, before anything is read from it: a
// FIFO would block the engine for ever, /dev/zero would be read until memory ran out.
TEST_F(InputFiles, EngineInputsThatAreNotRegularFilesAreRefusedAtOnce) {
  // Starts with a full set of good inputs, so the one path replaced in each round is the sole
  // reason for an error.
  testing::CopyPhysicsData(directory_);
  WriteFile(directory_ / "joken.dat", GoodRunConditions());
  // Picks the loader by name: joken.dat has its own, and any other name goes to the one that reads
  // the whole physics directory.
  const auto load = [&](const std::string& name) {
    if (name == "joken.dat") {
      LoadRunConditions(directory_ / name, name);
    } else {
      LoadPhysicsTables(directory_);
    }
  };
  // One file for the run conditions and two for the physics tables, so the check is seen to hold
  // beyond the first physics file.
  for (const std::string name : {"joken.dat", "ICRUSoft.dat", "Mus.dat"}) {
    const fs::path path = directory_ / name;
    // Kept before the path is replaced, to put the file back for the next name.
    const std::string good = ReadFile(path);
    // A directory has its own wording; the other two kinds share one message. For a link, the kind
    // that counts is that of its target, here a device.
    const struct {
      testing::SpecialFile kind;
      const char* message;
    } kinds[] = {
        {testing::SpecialFile::kFifo, "it is not a regular file"},
        {testing::SpecialFile::kLinkToDevZero, "it is not a regular file"},
        {testing::SpecialFile::kDirectory, "it is a directory"},
    };
    for (const auto& kind : kinds) {
      // The path must be free before the special file can be made there.
      fs::remove(path);
      testing::MakeSpecialFile(path, kind.kind);
      // The expected line is 0 because nothing of the content has been read. Opening a FIFO
      // without a writer blocks, so a reader that skipped the check would hang this test rather
      // than fail it.
      ExpectInputError([&] { load(name); }, name, 0, kind.message);
      // remove_all copes with a directory and, for a link, removes the link itself and not its
      // target.
      fs::remove_all(path);
    }
    // Needed because loading Mus.dat also depends on ICRUSoft.dat, which was replaced in the round
    // before.
    WriteFile(path, good);
  }
}

// Bins 1 to 9 lie below 5 keV and never run a history: a 0 there, or any finite value, loads.
TEST_F(InputFiles, ValuesOfTheBinsBelowFiveKeVMayBeAnyFiniteNumber) {
  // AirMUtr.dat and Mus.dat are both overwritten below; the copy supplies the tissue file that the
  // loader needs as well.
  testing::CopyPhysicsData(directory_);
  WriteVariant(directory_ / "AirMUtr.dat", ReadFile(testing::DataFile("AirMUtr.dat")),
               Then(Set(1, "5.000E-04  0.0000E+00"), Set(9, "4.500E-03 -1.0000E+00")));
  WriteVariant(directory_ / "Mus.dat", ReadFile(testing::DataFile("Mus.dat")),
               Set(5, " 2.500E-03  1.18500E+03  0.00000E+00  1.18300E+03  3.19292E+03"));
  const PhysicsTables tables = LoadPhysicsTables(directory_);
  // The odd values must arrive as written, neither replaced nor clamped. They are exact in single
  // precision, so equality is a fair test.
  EXPECT_EQ(tables.airEnergyTransfer[1], 0.0f);
  EXPECT_EQ(tables.airEnergyTransfer[9], -1.0f);
  EXPECT_EQ(tables.filterAttenuation[5], 0.0f);
  // The bin at the limit still holds its shipped, positive value.
  EXPECT_GT(tables.airEnergyTransfer[10], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Spectrum CSV file (N = 1): comment on line 1, N on line 2, the three per-direction rows on
// lines 3-5, bin k on line 5 + k.

std::string GoodSpectrumFile() {
  // Written out by hand and not by the project's own writer, so the reader is tested against a
  // fixed text. The last direction is 1, so each row has a label or energy and two values, and
  // "column 4" in a message means one cell too many or one too few.
  std::string text =
      "Two directions, 0.5 keV bins\r\n"
      "1\r\n"
      "Distance from center at SAD (cm),0.00,1.00\r\n"
      "Fan angle (deg) for focus 60.0 cm,0.0000,0.9548\r\n"
      "Total filtration + bowtie path (mm Al),11.0400,11.1700\r\n";
  for (int k = 1; k <= kEnergyBins; ++k) {
    // Zero outside bins 41 to 240 and highest at bin 140, with 1.0e4 * 100 * 101 = 1.01e8.
    // Direction 1 gets 0.9 of it, so swapped columns would be noticed.
    const double f = k > 40 && k <= 240 ? 1.0e4 * (k - 40) * (241 - k) : 0.0;
    // Ample: the longest row, such as "120.0,2.00000e+06,1.80000e+06" with its CR LF, takes 31
    // bytes.
    char line[96];
    std::snprintf(line, sizeof line, "%.1f,%.5e,%.5e\r\n", 0.5 * k, f, 0.9 * f);
    text += line;
  }
  return text;
}

const BadInput kSpectrumCases[] = {
    {"Empty", Empty(), 1, "expected the comment line, found the end of the file"},
    {"OnlyAByteOrderMark", ByteOrderMark(Empty()), 1,
     "expected the comment line, found the end of the file"},
    {"EndsAfterComment", Cut(1), 1,
     "expected the index of the last direction (a whole number from 0 to 25), found the end of the "
     "file"},
    {"EndsAfterDirectionCount", Cut(2), 2,
     "expected the label of the position row, found the end of the file"},
    {"EndsAfterPositions", Cut(3), 3,
     "expected the label of the second per-direction row, found the end of the file"},
    {"EndsAfterSecondRow", Cut(4), 4,
     "expected the label of the filtration row, found the end of the file"},
    {"EndsBeforeSpectrumRows", Cut(5), 5,
     "expected the energy of bin 1, found the end of the file"},
    {"EndsInsideSpectrumRows", Cut(104), 104,
     "expected the energy of bin 100, found the end of the file"},
    {"EndsBeforeLastSpectrumRow", Cut(304), 304,
     "expected the energy of bin 300, found the end of the file"},
    {"EndsInsideLastSpectrumRow", CutInLine(305, 5), 305,
     "expected the fluence of direction 0 in bin 300, found the end of the file"},
    {"LastSpectrumRowShort", Set(305, "150.0,0.0"), 305,
     "expected the fluence of direction 1 in bin 300, found the end of the file"},
    {"DirectionCountAbove25", Set(2, "26"), 2,
     "expected the index of the last direction (a whole number from 0 to 25), found \"26\""},
    {"DirectionCountNegative", Set(2, "-1"), 2, "found \"-1\""},
    {"DirectionCountNotWhole", Set(2, "1.5"), 2, "found \"1.5\""},
    {"DirectionCountNotANumber", Set(2, "one"), 2, "found \"one\""},
    // More directions than the rows hold: the first row is found short.
    {"DirectionCountAboveColumnsInFile", Set(2, "2"), 3,
     "column 4: expected the off-axis position of direction 2, found the end of the line"},
    {"PositionNotANumber", Sub(3, "1.00", "1.0O"), 3,
     "expected the off-axis position of direction 1, found \"1.0O\""},
    {"SecondRowNotANumber", Sub(4, "0.0000", "0.0OOO"), 4,
     "expected the value of direction 0 in the second per-direction row, found \"0.0OOO\""},
    {"FiltrationNotANumber", Sub(5, "11.1700", "11.17OO"), 5,
     "expected the filtration path of direction 1, found \"11.17OO\""},
    {"FluenceNotANumber", Sub(50, "e+", "e+x"), 50,
     "expected the fluence of direction 0 in bin 45, found"},
    {"FluenceInfinite", Set(70, "32.5,1e999,0"), 70,
     "expected the fluence of direction 0 in bin 65, found \"1e999\""},
    {"FluenceEmptyCell", Set(60, "27.5,,1"), 60,
     "expected the fluence of direction 0 in bin 55, found an empty cell"},
    {"TrailingComma", Append(3, ","), 3,
     "column 4: expected the end of the line after the label and the off-axis positions"},
    {"DecimalComma", Set(100, "47,5,1.00000e+04,0.9"), 100,
     "column 4: expected the end of the line"},
    {"LineFeeds", LineFeeds()},
    {"ByteOrderMark", ByteOrderMark()},
    {"ByteOrderMarkAndLineFeeds", ByteOrderMark(LineFeeds())},
    {"BlankLinesBetweenRows", Then(Insert(6, ""), Insert(100, "  "))},
    {"QuotedLabelWithCommas", Set(4, "\"Fan angle, deg\",0.0000,0.9548")},
    {"LinesAfterTheLastRow", Append(305, "\r\n150.5,1,2\r\nnot a number")},
    {"MegabyteLabel", Sub(3, "Distance", kMegabyte)},
    // Line 5 + k holds bin k: its label must be the bin's energy, k x 0.5 keV, to the digits it
    // prints, and nearer that bin than any other.
    {"RowLeftOut", Erase(61, 61), 61,
     "column 1: expected the energy of bin 56, 28.0 keV, found \"28.5\""},
    {"RowsSwapped", Swap(100, 101), 100,
     "column 1: expected the energy of bin 95, 47.5 keV, found \"48.0\""},
    {"LabelEdited", Sub(62, "28.5", "28.6"), 62,
     "column 1: expected the energy of bin 57, 28.5 keV, found \"28.6\""},
    {"LabelBeyondItsDigits", Sub(62, "28.5", "28.52"), 62, "found \"28.52\""},
    {"LabelOfWholeKeV", Sub(6, "0.5,", "1,"), 6,
     "column 1: expected the energy of bin 1, 0.5 keV, found \"1\""},
    {"LabelTooCoarseForItsBin", Sub(304, "149.5", "1.5e2"), 304,
     "expected the energy of bin 299, 149.5 keV, found \"1.5e2\""},
    {"LabelInMeV", Sub(6, "0.5,", "0.0005,"), 6, "found \"0.0005\""},
    {"LabelNotANumber", Sub(62, "28.5", "bin 57"), 62, "found \"bin 57\""},
    {"LabelForms", Sub({{6, "0.5,", "5e-1,"},
                        {62, "28.5", "28.4999981"},
                        {63, "29.0", "+29.00"},
                        {304, "149.5", "1.495E2"},
                        {305, "150.0", "150"}})},
    {"FluenceNegative", Set(70, "32.5,-1e-3,0"), 70,
     "column 2: expected the fluence of direction 0 in bin 65 (0 or more), found \"-1e-3\""},
    {"FluenceNegativeOffAxis", Set(70, "32.5,1,-2"), 70,
     "column 3: expected the fluence of direction 1 in bin 65 (0 or more), found \"-2\""},
};

// The labels and the second per-direction row are not compared, so rows may change a label freely.
void ExpectSameSpectrum(const SpectrumSet& a, const SpectrumSet& b) {
  EXPECT_EQ(a.comment, b.comment);
  // Fatal, since the fields below hold values by direction and mean little once the number of
  // directions differs.
  ASSERT_EQ(a.lastDirection, b.lastDirection);
  EXPECT_EQ(a.offAxisPosition, b.offAxisPosition);
  EXPECT_EQ(a.filterPathMm, b.filterPathMm);
  EXPECT_EQ(a.fluence, b.fluence);
  EXPECT_EQ(a.centralPeak, b.centralPeak);
}

// Needs no scratch directory, because the parser is given the text itself.
class SpectrumBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(SpectrumBadInput, GivesItsMessageOrReadsAsTheGoodFile) {
  const BadInput& c = GetParam();
  const std::string good = GoodSpectrumFile();
  // Render is called directly, so a row built with Missing() would be parsed here as the good
  // file.
  const std::string text = Render(good, c.variant);
  if (c.message == nullptr) {
    // The two names differ on purpose of telling an error in the changed text from one in the good
    // text; they are not part of the comparison.
    ExpectSameSpectrum(ParseSpectrumSet(text, "bad.csv"), ParseSpectrumSet(good, "good.csv"));
  } else {
    // The name passed to the parser is just a label, and no file called bad.csv exists.
    ExpectInputError([&] { ParseSpectrumSet(text, "bad.csv"); }, "bad.csv", c.line, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(SpectrumCsv, SpectrumBadInput, ::testing::ValuesIn(kSpectrumCases),
                         PrintName);

// ---------------------------------------------------------------------------------------------
// The programs themselves: an input that could only give a wrong result stops Halvrun1 before
// its greeting, with exit status 1, the file and the line, and no result file; a spectrum file
// whose rows are out of place stops kelvane-joken before it writes joken.dat.

// The files of a directory, by name.
std::vector<std::string> FileNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ProgramCase {
  const char* name;
  const char* file;  // the file the case changes
  Variant variant;
  const char* message;  // the start of the message: file and line
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

// joken.dat with N = 2: bowtie rows on lines 9-11 (0, 1 and 2 cm), the spectrum row of bin k on
// line 11 + k, fluences from bin 41 to 240.

// The spectrum of joken.dat with photons from 5 to 6 keV alone (bins 10 to 12).
Variant SoftSpectrum() {
  Variant v;
  v.edit = [](Lines& lines) {
    for (int k = 1; k <= kEnergyBins; ++k) {
      LineAt(lines, 11 + k) =
          FormatZeroFilled(0.5 * k, 4, 1) + "  " + (k >= 10 && k <= 12 ? "1.000E+00" : "0.000E+00");
    }
  };
  return v;
}
// 99.9999 cm of filter 1 mm beside the central ray.
Variant SteepPathNearTheAxis() {
  return Set(10, "000.1  99.9999");
}

const ProgramCase kEngineCases[] = {
    {"AirMUtrRowLeftOut", "AirMUtr.dat", Erase(57, 57),
     "AirMUtr.dat:57: expected the row of 28.5 keV (bin 57), found 29.0 keV"},
    {"MusRowsReversed", "Mus.dat", Reverse(100, 110),
     "Mus.dat:100: expected the row of 50.0 keV (bin 100), found 55.0 keV"},
    {"MusEnergyEdited", "Mus.dat", Sub(57, "2.850E-02", "2.851E-02"),
     "Mus.dat:57: expected the row of 28.5 keV (bin 57), found 28.51 keV"},
    {"IncoherentFunctionNegative", "ICRUSoft.dat", Sub(40, "6.67663E-03", "-6.6766E-03"),
     "ICRUSoft.dat:40: expected an incoherent function of 0 or more"},
    // Fewer photons in the sum would give every other bin more histories than the file asks for.
    {"NegativeFluence", "joken.dat", Set(111, "0050.0 -1.000E+06"),
     "joken.dat:111: expected a fluence of 0 or more in spectrum row 100 (50 keV)"},
    {"NegativeFluenceBelowFiveKeV", "joken.dat", Set(16, "0002.5 -1.000E+06"),
     "joken.dat:16: expected a fluence of 0 or more in spectrum row 5"},
    {"NegativePath", "joken.dat", Set(10, "001.0  -1.1540"),
     "joken.dat:10: expected a filter path of 0 cm or more in bowtie row 1, found -1.154 cm"},
    // The largest path the file holds, on the central ray alone: the other rays' weights
    // exp(mu x 98.8 cm) would be infinite.
    {"HugeCentralPath", "joken.dat", Set(9, "000.0  99.9999"),
     "joken.dat:10: expected a filter path in bowtie row 1 of at least the central ray's 99.9999 "
     "cm"},
    // Every ray through the reference square beyond 1 mm from the axis would weigh
    // exp(-311 /cm x 98.9 cm) = 0 at 6 keV: the air-kerma reference would be 0 or a few rays'.
    {"PathNearTheAxisBeyondTheTables", "joken.dat", Then(SteepPathNearTheAxis(), SoftSpectrum()),
     "joken.dat:10: expected filter paths within 0.5 cm of the central ray of at most about 0.331 "
     "cm more than the central path"},
    {"NegativeDiameter", "joken.dat", Set(6, "-32.0"),
     "joken.dat:6: expected a phantom diameter from 0.1 to 999.9 cm, found -32 cm"},
    {"ZeroDiameter", "joken.dat", Set(6, "000.0"), "joken.dat:6: expected a phantom diameter"},
    {"NegativeFocus", "joken.dat", Set(3, "-60.0"),
     "joken.dat:3: expected a focus to rotation-centre distance"},
    {"NegativeHistories", "joken.dat", Set(7, "-1.000E+04"),
     "joken.dat:7: expected a number of histories of at least 1"},
};

class EngineRefuses : public InputFiles, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(EngineRefuses, BeforeTheGreetingWithFileAndLineAndNoResult) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  const ProgramCase& c = GetParam();
  testing::CopyPhysicsData(directory_);
  WriteRunConditions("s120_body.csv", "head32", {60.0, 10.0, 1.0, 32.0, 1.0e4}, SmallSpectrumSet(2),
                     directory_ / "joken.dat");
  const fs::path path = directory_ / c.file;
  const std::vector<std::string> inputs = FileNames(directory_);
  WriteVariant(path, ReadFile(path), c.variant);

  const testing::ProgramRun run = testing::RunHalvrun1(directory_);
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos)
      << run.output << "\nexpected to contain: " << c.message;
  EXPECT_EQ(run.output.find("Push Enter key to start"), std::string::npos) << run.output;
  EXPECT_EQ(FileNames(directory_), inputs) << "a result file was written";
}

INSTANTIATE_TEST_SUITE_P(Halvrun1, EngineRefuses, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same directory unchanged runs and writes its result, so that each refusal above is the
// case's own; so does the steep path near the axis with the harder spectrum, whose weights at
// 120 keV, exp(-0.42 /cm x 98.9 cm), the tables still cover.
TEST_F(InputFiles, EngineRunsTheUnchangedInputs) {
  if (!fs::exists(testing::Halvrun1())) GTEST_SKIP() << testing::Halvrun1() << " is not built";
  testing::CopyPhysicsData(directory_);
  WriteRunConditions("s120_body.csv", "head32", {60.0, 10.0, 1.0, 32.0, 1.0e4}, SmallSpectrumSet(2),
                     directory_ / "joken.dat");
  const std::string good = ReadFile(directory_ / "joken.dat");
  for (const Variant& variant : {Unchanged(), SteepPathNearTheAxis()}) {
    WriteVariant(directory_ / "joken.dat", good, variant);
    fs::remove(directory_ / "head32.dose");
    const testing::ProgramRun run = testing::RunHalvrun1(directory_);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(fs::exists(directory_ / "head32.dose")) << run.output;
  }
}

// The set-up screen and kelvane-joken check a run by the engine's rules before they write
// joken.dat, and name the entered value at fault: the loaded spectrum for its paths and
// fluences, the diameter box for the diameter.
TEST(SetupRules, NameTheEnteredValueOfEachRefusal) {
  const SetupValues good{60.0, 10.0, 1.0, 32.0, 1.0e4};
  ASSERT_EQ(CheckSetup("s.csv", "r", good, SmallSpectrumSet(2)), std::nullopt);
  const struct {
    const char* name;
    void (*change)(SetupValues&, SpectrumSet&);
    SetupField field;
    const char* reason;  // the start of the reason
  } cases[] = {
      {"path below the central one", [](SetupValues&, SpectrumSet& s) { s.filterPathMm[1] = 11.0; },
       SetupField::kSpectrum,
       "expected a filter path in bowtie row 1 of at least the central ray's 1.104 cm"},
      {"huge central path", [](SetupValues&, SpectrumSet& s) { s.filterPathMm[0] = 999.999; },
       SetupField::kSpectrum,
       "expected a filter path in bowtie row 1 of at least the central ray's 99.9999 cm"},
      {"negative fluence", [](SetupValues&, SpectrumSet& s) { s.fluence[0][100] = -1.0; },
       SetupField::kSpectrum, "expected a fluence of 0 or more in spectrum row 100 (50 keV)"},
      {"negative diameter", [](SetupValues& v, SpectrumSet&) { v.phantomDiameter = -32.0; },
       SetupField::kPhantomDiameter, "expected a phantom diameter from 0.1 to 999.9 cm"},
  };
  for (const auto& c : cases) {
    SetupValues values = good;
    SpectrumSet spectrum = SmallSpectrumSet(2);
    c.change(values, spectrum);
    const std::optional<SetupRefusal> refusal = CheckSetup("s.csv", "r", values, spectrum);
    ASSERT_TRUE(refusal.has_value()) << c.name;
    EXPECT_EQ(refusal->field, c.field) << c.name << ": " << refusal->reason;
    EXPECT_TRUE(refusal->byEngine) << c.name;
    EXPECT_EQ(refusal->reason.rfind(c.reason, 0), 0u) << c.name << ": " << refusal->reason;
  }
}

// kelvane-joken reads the spectrum file through the same reader: a row out of place, a label
// edited or a negative fluence stops it with the file and the line, and joken.dat is not
// written. The shipped spectrum itself is written.
const ProgramCase kJokenCases[] = {
    {"Unchanged", "s120_body.csv", Unchanged(), nullptr},
    {"RowLeftOut", "s120_body.csv", Erase(61, 61),
     "s120_body.csv:61: column 1: expected the energy of bin 56, 28.0 keV, found \"28.5\""},
    {"LabelEdited", "s120_body.csv", Sub(62, "28.5,", "28.6,"),
     "s120_body.csv:62: column 1: expected the energy of bin 57, 28.5 keV, found \"28.6\""},
    {"NegativeFluence", "s120_body.csv", Sub(125, ",", ",-"),
     "s120_body.csv:125: column 2: expected the fluence of direction 0 in bin 120 (0 or more)"},
};

class JokenRefuses : public InputFiles, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(JokenRefuses, ASpectrumWithRowsOutOfPlace) {
  const fs::path joken = testing::BuiltProgram("tools/joken/kelvane-joken");
  if (!fs::exists(joken)) GTEST_SKIP() << joken << " is not built";
  const ProgramCase& c = GetParam();
  WriteVariant(directory_ / c.file, ReadFile(testing::DataFile("spectra/s120_body.csv")),
               c.variant);
  const testing::ProgramRun run =
      testing::RunProgram(joken, {"--spectrum", c.file, "--histories", "1e4"}, directory_);
  if (c.message == nullptr) {
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(fs::exists(directory_ / "joken.dat"));
  } else {
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos)
        << run.output << "\nexpected to contain: " << c.message;
    EXPECT_FALSE(fs::exists(directory_ / "joken.dat"));
  }
}

INSTANTIATE_TEST_SUITE_P(KelvaneJoken, JokenRefuses, ::testing::ValuesIn(kJokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Result file: header lines 1-6, then slice s, ring r on line 6 + 200 (s - 1) + r.

std::string GoodResultFile() {
  const RunConditions conditions =
      testing::ResultConditions("s120_body.csv", "head32.dose", {60.0, 50.0, 1.0, 32.0, 1.0e6});
  DoseTally tally;
  tally.dosePerAirKerma.assign(tally.energyKeV.size(), 0.0);
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= 160; ++ring) {
      tally.DosePerAirKerma(1, slice, ring) =
          1.0f / (1.0f + 0.01f * static_cast<float>(ring + slice));
      tally.DosePerAirKerma(2, slice, ring) = 0.25f / (1.0f + 0.02f * static_cast<float>(ring));
    }
  }
  return FormatResultFile(tally, conditions);
}

const BadInput kResultCases[] = {
    {"Missing", Missing(), 0, "cannot open the file"},
    {"Empty", Empty(), 1, "the file ends here; expected the spectrum name"},
    {"EndsAfterSpectrumName", Cut(1), 2,
     "the file ends here; expected the focus to rotation-centre distance"},
    {"EndsBeforeHistories", Cut(5), 6, "the file ends here; expected the number of histories"},
    {"EndsAfterHeader", Cut(6), 7,
     "the file ends here; expected the ring number of slice 1, ring 1"},
    {"EndsBetweenSlices", Cut(206), 207,
     "the file ends here; expected the ring number of slice 2, ring 1"},
    {"EndsBeforeLastRow", Cut(8005), 8006,
     "the file ends here; expected the ring number of slice 40, ring 200"},
    {"EndsInsideLastRow", CutInLine(8006, 15), 8007,
     "the file ends here; expected the scattered dose of slice 40, ring 200"},
    // A value too wide for its field is written as asterisks; such a file cannot be shown.
    {"FocusAsAsterisks", Set(2, "*****"), 2,
     "expected the focus to rotation-centre distance (a number), found \"*****\""},
    {"HistoriesNotANumber", Set(6, "0.10E+O7"), 6,
     "expected the number of histories (a number), found \"0.10E+O7\""},
    {"DoseNotANumber", Sub(506, "E+00", "E+OO"), 506,
     "expected the primary dose of slice 3, ring 100 (a number), found"},
    {"DoseNaN", Set(1000, "  194        NaN 0.1000E+00 0.1000E+00"), 1000,
     "expected the primary dose of slice 5, ring 194 (a number), found \"NaN\""},
    {"DoseInfinite", Set(1001, "  195 0.1000E+00        inf 0.1000E+00"), 1001,
     "expected the scattered dose of slice 5, ring 195 (a number), found \"inf\""},
    {"RingNumberNotANumber", Set(7, "   x 0.1000E+00 0.1000E+00 0.1000E+00"), 7,
     "expected the ring number of slice 1, ring 1 (a number), found \"x\""},
    {"LineFeeds", LineFeeds()},
    {"ByteOrderMark", ByteOrderMark()},
    {"LinesAfterTheLastRow", Append(8006, "\r\n   1 0.9E+00 0.9E+00 0.9E+00\r\n")},
    // No result file is that large, or has a line of a megabyte.
    {"MegabyteOfBlanksInARow", Sub(3000, " 0.", kMegabyteOfBlanks + " 0."), 0,
     "more than the 1048576 bytes"},
};

// Uses the scratch directory because this reader is given a path, which also lets a missing file
// be tested.
class ResultBadInput : public InputFiles, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ResultBadInput, GivesItsMessageOrReadsAsTheGoodFile) {
  const BadInput& c = GetParam();
  const std::string good = GoodResultFile();
  const fs::path path = directory_ / "bad.dose";
  WriteVariant(path, good, c.variant);
  if (c.message == nullptr) {
    // The good file is read again for each row, so the expected values have gone through the same
    // text and the same rounding as those of the changed file.
    WriteFile(directory_ / "good.dose", good);
    const auto expected = ReadResultFile(directory_ / "good.dose", "good.dose");
    const auto read = ReadResultFile(path, "bad.dose");
    // Three header fields stand for the header: its first line, its first number and its last
    // number. A slip by a line would show in at least one of them.
    EXPECT_EQ(read->header.spectrumName, expected->header.spectrumName);
    EXPECT_EQ(read->header.focusToCentre, expected->header.focusToCentre);
    EXPECT_EQ(read->header.historyCount, expected->header.historyCount);
    // The grid counts its components from 0, whereas the tally filled in GoodResultFile counts
    // from 1; slices and rings start at 1 in both.
    for (int component = 0; component < 3; ++component) {
      for (int slice = 1; slice <= kTallySlices; ++slice) {
        for (int ring = 1; ring <= kTallyRings; ++ring) {
          // Fatal, so a file read one row off reports its first wrong cell and stops, rather than
          // printing up to 24,000 failures.
          ASSERT_EQ(read->grid.At(component, slice, ring),
                    expected->grid.At(component, slice, ring))
              << component << " " << slice << " " << ring;
        }
      }
    }
  } else {
    ExpectInputError([&] { ReadResultFile(path, "bad.dose"); }, "bad.dose", c.line, c.message);
  }
}

// The prefix ResultFile leads the names of these tests, so the whole table can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(ResultFile, ResultBadInput, ::testing::ValuesIn(kResultCases), PrintName);

}  // namespace
}  // namespace kelvane
