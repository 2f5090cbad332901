// joken.dat: what the writer writes, the reader reads back; the reader's refusals; the sample.
#include "formats/run_conditions/run_conditions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

using testing::CrLfLines;
using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

// A spectrum set with directions 0..N, positions 0, 1.5, 3, ... cm and paths 2.5, 2.6, ... mm.
SpectrumSet MakeSpectrum(int N) {
  SpectrumSet set;
  // An index, not a count: N gives N + 1 bowtie rows, so MakeSpectrum(0) still has one.
  set.lastDirection = N;
  for (int i = 0; i <= N; ++i) {
    // Multiples of 0.75 are exact in binary, so odd steps are true ties at one decimal (0.75,
    // 2.25) and test the rounding away from zero.
    set.offAxisPosition[static_cast<std::size_t>(i)] = 0.75 * i;
    set.filterPathMm[static_cast<std::size_t>(i)] = 2.5 + 0.1 * i;
  }
  // Bins count from 1; element 0 stays unset. Bin 1 holds 1500, bin 239 holds 358500, and bins 240
  // to 300 are zero, so that the zero form of the number is written and read too.
  for (int k = 1; k <= kEnergyBins; ++k)
    set.fluence[0][static_cast<std::size_t>(k)] = k < 240 ? k * 1.5e3 : 0.0;
  return set;
}

// Two of the values have more digits than the file keeps: 54.25 is written as 054.3 and 123456789
// as 1.235E+08. The tests therefore compare with the rounded values, not with these.
SetupValues MakeValues() {
  SetupValues values;
  values.focusToCentre = 54.25;
  values.beamWidthRotation = 10.0;  // half of it lies within the profile of a single bowtie row
  values.beamWidthAxial = 10.0;
  values.phantomDiameter = 32.0;
  values.historyCount = 123456789.0;
  return values;
}

// GoogleTest builds a new fixture for each test, so no test sees the joken.dat of another.
class RunConditionsTest : public ::testing::Test {
 protected:
  // Writes with the writer, then loads the same file with the reader. The file stays in dir_, so a
  // test can also check its raw lines afterwards.
  RunConditions RoundTrip(const std::string& spectrumName, const std::string& resultName,
                          const SetupValues& values, const SpectrumSet& set) {
    WriteRunConditions(spectrumName, resultName, values, set, dir_ / "joken.dat");
    return LoadRunConditions(dir_ / "joken.dat");
  }
  testing::ScratchDirectory dir_;
};

TEST_F(RunConditionsTest, RoundTripWithOneBowtieRow) {
  const SpectrumSet set = MakeSpectrum(0);
  const RunConditions c = RoundTrip("s120.csv", "run1", MakeValues(), set);
  const std::vector<std::string> lines = CrLfLines(ReadFile(dir_ / "joken.dat"));
  // 8 header lines, 1 bowtie row and 300 spectrum rows.
  ASSERT_EQ(lines.size(), 309u);
  EXPECT_EQ(lines[0], "s120.csv");
  EXPECT_EQ(lines[1], "run1.dose");
  EXPECT_EQ(lines[2], "054.3");
  EXPECT_EQ(lines[3], "010.0");
  EXPECT_EQ(lines[6], "1.235E+08");
  EXPECT_EQ(lines[7], "000");
  // Position in cm, then the filter path, which the set gives in mm and the file in cm: 2.5 mm
  // becomes 00.2500.
  EXPECT_EQ(lines[8], "000.0  00.2500");
  // Bin k is written with the energy k x 0.5, so bin 1 shows 0000.5 and bin 300, on the last line,
  // 0150.0.
  EXPECT_EQ(lines[9], "0000.5  1.500E+03");
  EXPECT_EQ(lines[308], "0150.0  0.000E+00");

  // The loaded names keep their blanks up to 30 characters: 8 + 22 here, 9 + 21 for the result.
  // ResultFileName gives the name without them.
  EXPECT_EQ(c.spectrumFile, "s120.csv" + std::string(22, ' '));
  EXPECT_EQ(c.resultFile, "run1.dose" + std::string(21, ' '));
  EXPECT_EQ(ResultFileName(c), "run1.dose");
  // Exact comparison is meant: the reader must give the float nearest to the decimal text, which
  // is what the literal is.
  EXPECT_EQ(c.focusToCentre, 54.3f);
  EXPECT_EQ(c.beamWidthRotation, 10.0f);
  EXPECT_EQ(c.beamWidthAxial, 10.0f);
  EXPECT_EQ(c.phantomDiameter, 32.0f);
  EXPECT_EQ(c.historyCount, 123500000.0f);
  EXPECT_EQ(c.bowtieLastIndex, 0);
  // The loaded profile counts from 1: direction i of the set is element i + 1.
  EXPECT_EQ(c.bowtieProfile[1].offAxisPosition, 0.0f);
  EXPECT_EQ(c.bowtieProfile[1].filterPath, 0.25f);
  EXPECT_EQ(c.bowtieProfile[2].filterPath, 0.0f);  // nothing beyond row N+1
  for (int k = 1; k <= kEnergyBins; ++k) {
    // The expected value passes through the writer's own number format, so that both sides start
    // from the same decimal text.
    const float expected = k < 240 ? std::stof(FormatExponentPattern(k * 1.5e3, 3)) : 0.0f;
    ASSERT_EQ(c.spectrum[static_cast<std::size_t>(k)], expected) << "bin " << k;
  }
}

TEST_F(RunConditionsTest, RoundTripWithTwentySixBowtieRowsAndZeroPath) {
  SpectrumSet set = MakeSpectrum(25);
  // No path may lie below the central ray's: the zero path is the central ray's, and row 25's.
  set.filterPathMm[0] = 0.0;
  set.filterPathMm[25] = 0.0;
  set.offAxisPosition[25] = 19.96;
  const RunConditions c = RoundTrip("s.csv", "r", MakeValues(), set);
  const std::vector<std::string> lines = CrLfLines(ReadFile(dir_ / "joken.dat"));
  ASSERT_EQ(lines.size(), 334u);
  EXPECT_EQ(lines[7], "025");
  EXPECT_EQ(lines[9], "000.8  00.2600");   // 0.75 -> 000.8, half away from zero
  EXPECT_EQ(lines[33], "020.0  00.0000");  // 19.96 -> 020.0; 0 mm
  EXPECT_EQ(lines[34], "0000.5  1.500E+03");
  ASSERT_EQ(c.bowtieLastIndex, 25);
  // The value a written field reads as, in single precision.
  const auto read = [](const std::string& field) {
    float value = 0.0f;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
  };
  for (int i = 0; i <= 24; ++i) {
    const auto row = static_cast<std::size_t>(i + 1);
    EXPECT_EQ(c.bowtieProfile[row].offAxisPosition, read(FormatZeroFilled(0.75 * i, 3, 1))) << i;
    EXPECT_EQ(c.bowtieProfile[row].filterPath,
              i == 0 ? 0.0f : read(FormatZeroFilled(0.1 * (2.5 + 0.1 * i), 2, 4)))
        << i;
  }
  EXPECT_EQ(c.bowtieProfile[26].offAxisPosition, 20.0f);
  EXPECT_EQ(c.bowtieProfile[26].filterPath, 0.0f);
}

// The spectrum file name is a label, cut to its 30-byte field; a result file name must fit its
// field whole, trailing blanks aside, and is refused rather than cut to another name.
TEST_F(RunConditionsTest, LongNames) {
  const std::string longSpectrum = "a_spectrum_file_name_of_forty_bytes.csv_";
  const std::string result25 = "abcdefghijklmnopqrstuvwxy";
  RunConditions c = RoundTrip(longSpectrum, result25, MakeValues(), MakeSpectrum(0));
  EXPECT_EQ(c.spectrumFile, longSpectrum.substr(0, 30));
  EXPECT_EQ(ResultFileName(c), result25 + ".dose");  // exactly 30 bytes
  const std::string text = FormatRunConditions("s.csv", result25, MakeValues(), MakeSpectrum(0));
  c = ParseRunConditions(testing::WithCrLfLine(text, 2, result25 + ".dose" + std::string(50, ' ')));
  EXPECT_EQ(ResultFileName(c), result25 + ".dose");
  try {
    RoundTrip("s.csv", result25 + "abc", MakeValues(), MakeSpectrum(0));
    ADD_FAILURE() << "a 33-byte result file name was written and read";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "joken.dat:2: expected a result file name of at most 30 bytes (the field holds no "
              "more), found \"" +
                  result25 + "abc.dose\"");
  }
}

TEST_F(RunConditionsTest, ExtraLinesAreNotRead) {
  std::string text = FormatRunConditions("s.csv", "r", MakeValues(), MakeSpectrum(0));
  text += "not a number\r\n";
  WriteFile(dir_ / "joken.dat", text);
  const RunConditions c = LoadRunConditions(dir_ / "joken.dat");
  EXPECT_EQ(c.spectrum[1], 1500.0f);
}

// One damaged joken.dat: how to spoil a good file, and the line and message with which the reader
// must refuse it.
struct BadFile {
  const char* name;
  void (*edit)(std::vector<std::string>& lines);  // nullptr: no file at all
  int line;
  const char* text;  // part of the message
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

// The index counts from 0 and must exist; nothing is appended.
void SetLine(std::vector<std::string>& lines, std::size_t index, const char* text) {
  lines[index] = text;
}

const BadFile kBadFiles[] = {
    {"Missing", nullptr, 0, "cannot open the file"},
    {"Empty", [](auto& l) { l.clear(); }, 1, "expected the spectrum file name, found end of file"},
    {"EndsInTheHeader", [](auto& l) { l.resize(7); }, 8,
     "expected the index of the last bowtie row, found end of file"},
    {"EndsBeforeTheLastSpectrumRow", [](auto& l) { l.resize(308); }, 309,
     "expected spectrum row 300 (energy and fluence), found end of file"},
    {"FocusNotANumber", [](auto& l) { SetLine(l, 2, "sixty"); }, 3, "found \"sixty\""},
    {"BowtieIndexTooLarge", [](auto& l) { SetLine(l, 7, "026"); }, 8, "from 0 to 25, found 26"},
    {"BowtieIndexNegative", [](auto& l) { SetLine(l, 7, "-1"); }, 8, "from 0 to 25, found -1"},
    {"BowtieIndexNotAnInteger", [](auto& l) { SetLine(l, 7, "0.5"); }, 8, "expected an integer"},
    {"BowtieRowNotANumber", [](auto& l) { SetLine(l, 8, "000.0  0x.2500"); }, 9,
     "columns 6-14 of bowtie row 0"},
    {"SpectrumValueNotANumber", [](auto& l) { SetLine(l, 20, "0005.5  1.0E+03x"); }, 21,
     "found \"1.0E+03x\""},
    {"ResultNameEmpty", [](auto& l) { SetLine(l, 1, "     "); }, 2, "found \"\""},
    {"ResultNameDot", [](auto& l) { SetLine(l, 1, "."); }, 2, "found \".\""},
    {"ResultNameDotDot", [](auto& l) { SetLine(l, 1, "..   "); }, 2, "found \"..\""},
    {"ResultNameWithSlash", [](auto& l) { SetLine(l, 1, "../../etc/x.dose"); }, 2,
     "without a directory part"},
    {"ResultNameAbsolute", [](auto& l) { SetLine(l, 1, "/tmp/x.dose"); }, 2,
     "without a directory part"},
    {"ResultNameWithBackslash", [](auto& l) { SetLine(l, 1, "..\\x.dose"); }, 2,
     "without a directory part"},
    {"ResultNameWithATab", [](auto& l) { SetLine(l, 1, "a\tb.dose"); }, 2,
     "or control character), found \"a\\x09b.dose\""},
    // Each of these, as a name of its own, would have overwritten another file of the
    // directory: a side file by the result itself, the spectrum file, the side files of x.dose.
    {"ResultNameIsAnUncertaintyFile", [](auto& l) { SetLine(l, 1, "x.unc"); }, 2,
     "expected a result file name ending in \".dose\", found \"x.unc\""},
    {"ResultNameIsASumsFile", [](auto& l) { SetLine(l, 1, "x.sums"); }, 2, "ending in \".dose\""},
    {"ResultNameIsTheSpectrum", [](auto& l) { SetLine(l, 1, "s.csv"); }, 2, "ending in \".dose\""},
    {"ResultNameWithoutExtension", [](auto& l) { SetLine(l, 1, "x"); }, 2, "ending in \".dose\""},
    {"ResultNameOtherExtension", [](auto& l) { SetLine(l, 1, "x.txt"); }, 2, "ending in \".dose\""},
    {"ResultNameUpperCaseExtension", [](auto& l) { SetLine(l, 1, "x.DOSE"); }, 2,
     "ending in \".dose\""},
    {"ResultNameIsAnInput", [](auto& l) { SetLine(l, 1, "Mus.dat"); }, 2, "ending in \".dose\""},
    {"ResultNameIsTheConditions", [](auto& l) { SetLine(l, 1, "joken.dat"); }, 2,
     "ending in \".dose\""},
    {"ResultNameHidden", [](auto& l) { SetLine(l, 1, ".x.dose"); }, 2,
     "does not start with \".\" (a hidden file)"},
    {"ResultNameOverlong", [](auto& l) { SetLine(l, 1, "abcdefghijklmnopqrstuvwxyz.dose"); }, 2,
     "at most 30 bytes (the field holds no more), found \"abcdefghijklmnopqrstuvwxyz.dose\""},
    // The spectrum file of line 1 is the uncertainty or sums file of the result.
    {"SideFileIsTheSpectrum",
     [](auto& l) {
       SetLine(l, 0, "x.sums");
       SetLine(l, 1, "x.dose");
     },
     2, "whose files (x.dose, .unc, .sums) are not the spectrum file \"x.sums\" of line 1"},
    {"UncertaintyFileIsTheSpectrum",
     [](auto& l) {
       SetLine(l, 0, "./x.unc     ");
       SetLine(l, 1, "x.dose");
     },
     2, "are not the spectrum file \"./x.unc\" of line 1"},
};

// Takes dir_ from the fixture and the case from the parameter interface.
class BadFileTest : public RunConditionsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFileTest, IsRefusedWithFileLineAndExpectation) {
  const BadFile& bad = GetParam();
  // Without an edit no file is written, which is the "Missing" case.
  if (bad.edit != nullptr) {
    std::vector<std::string> lines =
        CrLfLines(FormatRunConditions("s.csv", "r", MakeValues(), MakeSpectrum(0)));
    bad.edit(lines);
    WriteFile(dir_ / "joken.dat", testing::JoinLines(lines, "\r\n"));
  }
  // Caught by hand rather than with EXPECT_THROW, because the file, line and message of the error
  // are checked as well.
  try {
    LoadRunConditions(dir_ / "joken.dat");
    FAIL() << "loaded a bad joken.dat";
  } catch (const InputError& e) {
    // The bare file name, although the load was given a full path.
    EXPECT_EQ(e.file(), "joken.dat");
    EXPECT_EQ(e.line(), bad.line) << e.what();
    EXPECT_NE(e.message().find(bad.text), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(RunConditions, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunConditionsTest, WriterRefusesWhatTheFileCannotHold) {
  const fs::path path = dir_ / "joken.dat";
  // Earlier content that the refused writes must leave as it is: the writer has to check its input
  // before it touches the file.
  WriteFile(path, "earlier");
  SpectrumSet set = MakeSpectrum(0);
  // One beyond 25, the largest index the reader accepts.
  set.lastDirection = 26;
  EXPECT_THROW(WriteRunConditions("s.csv", "r", MakeValues(), set, path), RunError);
  EXPECT_THROW(WriteRunConditions("s\n.csv", "r", MakeValues(), MakeSpectrum(0), path), RunError);
  SetupValues values = MakeValues();
  values.historyCount = std::nan("");
  EXPECT_THROW(WriteRunConditions("s.csv", "r", values, MakeSpectrum(0), path), RunError);
  EXPECT_EQ(ReadFile(path), "earlier");
  // The directory "no" does not exist, and the writer must report that rather than create it.
  EXPECT_THROW(
      WriteRunConditions("s.csv", "r", MakeValues(), MakeSpectrum(0), dir_ / "no" / "joken.dat"),
      RunError);
}

// The shipped sample for the main job: a 60 keV beam, 34 x 1 cm at F = 60 cm, a 32 cm phantom,
// 1e7 histories and a flat 2.5 mm aluminium filter. Regenerate with KELVANE_REGENERATE_SAMPLES=1.
TEST(SampleJoken, MatchesTheWriterAndLoads) {
  SpectrumSet set;
  set.lastDirection = 20;
  for (int i = 0; i <= 20; ++i) {
    set.offAxisPosition[static_cast<std::size_t>(i)] = i;
    set.filterPathMm[static_cast<std::size_t>(i)] = 2.5;
  }
  // Bin 120 is 120 x 0.5 = 60 keV, the only energy in the beam.
  set.fluence[0][120] = 1.0;
  const SetupValues values{.focusToCentre = 60.0,
                           .beamWidthRotation = 34.0,
                           .beamWidthAxial = 1.0,
                           .phantomDiameter = 32.0,
                           .historyCount = 1e7};
  const std::string text = FormatRunConditions("sample60.csv", "sample60", values, set);
  const fs::path sample = testing::DataFile("samples/joken.dat");
  const char* regenerate = std::getenv("KELVANE_REGENERATE_SAMPLES");
  // Only the exact value "1" regenerates; with any other value the sample is compared as usual.
  // The null test must come first, since a std::string cannot be made from a null pointer.
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    WriteRunConditions("sample60.csv", "sample60", values, set, sample);
    // Skipped rather than passed: a sample just written from the same values would prove nothing.
    GTEST_SKIP() << "regenerated " << sample;
  }
  // EXPECT_TRUE keeps a failure to the hint below instead of printing both texts of 329 lines.
  EXPECT_TRUE(ReadFile(sample) == text)
      << "set KELVANE_REGENERATE_SAMPLES=1 to regenerate " << sample;
  const RunConditions c = LoadRunConditions(sample);
  EXPECT_EQ(ResultFileName(c), "sample60.dose");
  EXPECT_EQ(c.bowtieLastIndex, 20);
  // Direction 20, the last, is element 21.
  EXPECT_EQ(c.bowtieProfile[21].offAxisPosition, 20.0f);
  EXPECT_EQ(c.bowtieProfile[21].filterPath, 0.25f);
  EXPECT_EQ(c.historyCount, 1e7f);
  for (int k = 1; k <= kEnergyBins; ++k)
    EXPECT_EQ(c.spectrum[static_cast<std::size_t>(k)], k == 120 ? 1.0f : 0.0f);
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// What the engine refuses before its first history, each named by its line of joken.dat.
TEST(CheckRunConditions, NamesTheLineOfTheValueAtFault) {
  SpectrumSet set = MakeSpectrum(3);
  const std::string good = FormatRunConditions("s.csv", "r", MakeValues(), set);
  // The unedited text must pass, or the refusals below would not show that the edited line caused
  // them.
  EXPECT_NO_THROW(CheckRunConditions(ParseRunConditions(good)));
  // The good text with one line, counted from 1, replaced.
  const auto with = [&](int line, const std::string& text) {
    return testing::WithCrLfLine(good, line, text);
  };
  const struct {
    const char* name;
    std::string text;
    const char* located;
  } cases[] = {
      // -0.5 written into the 5 columns: "-000." reads as -0 and the path takes the "5".
      {"negative first position", with(9, "-000.5  01.1170"),
       "joken.dat:9: expected the first bowtie row"},
      {"positions not increasing", with(11, "000.5  00.2600"),
       "joken.dat:11: expected bowtie positions that increase"},
      {"repeated position", with(11, "000.8  00.2600"), "joken.dat:11:"},
      {"focus beyond the header field", with(3, "1000.0"), "joken.dat:3:"},
      {"focus 1e38", with(3, "1e38"), "joken.dat:3:"},
      {"diameter 1e-30", with(6, "1e-30"), "joken.dat:6:"},
  };
  for (const auto& c : cases) {
    try {
      // Parsing stands inside the try too, so a refusal by either function counts, provided it
      // names the right line.
      CheckRunConditions(ParseRunConditions(c.text));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError& e) {
      // rfind with position 0 tries only the start of the message, so this is a test for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.located, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

// The fluences and the filter paths that could only give a wrong result: each refused with its
// line, whether it is read from the file or written by the set-up screen's writer.
TEST(CheckRunConditions, RefusesFluencesAndPathsThatWouldGiveAWrongResult) {
  const std::string good = FormatRunConditions("s.csv", "r", MakeValues(), MakeSpectrum(3));
  ASSERT_NO_THROW(CheckRunConditions(ParseRunConditions(good)));
  const auto with = [&](int line, const std::string& text) {
    return testing::WithCrLfLine(good, line, text);
  };
  // N = 3: bowtie rows on lines 9 to 12, the spectrum row of bin k on line 12 + k.
  const struct {
    const char* name;
    std::string text;
    const char* message;  // the start of what()
  } cases[] = {
      {"negative fluence", with(112, "0050.0 -1.000E+00"),
       "joken.dat:112: expected a fluence of 0 or more in spectrum row 100 (50 keV), found -1"},
      {"negative fluence below 5 keV", with(13, "0000.5 -1.000E-03"),
       "joken.dat:13: expected a fluence of 0 or more in spectrum row 1"},
      {"negative central path", with(9, "000.0  -0.2500"),
       "joken.dat:9: expected a filter path of 0 cm or more in bowtie row 0, found -0.25 cm"},
      {"negative path off axis", with(11, "001.5  -0.2700"),
       "joken.dat:11: expected a filter path of 0 cm or more in bowtie row 2, found -0.27 cm"},
      // The largest path the file holds, on the central ray: the other rays would weigh up to
      // exp(mu x 99.7 cm).
      {"huge central path", with(9, "000.0  99.9999"),
       "joken.dat:10: expected a filter path in bowtie row 1 of at least the central ray's 99.9999 "
       "cm (row 0)"},
      {"path below the central one", with(12, "002.3  00.2499"),
       "joken.dat:12: expected a filter path in bowtie row 3 of at least the central ray's 0.25 "
       "cm"},
      {"negative diameter", with(6, "-32.0"), "joken.dat:6: expected a phantom diameter from 0.1"},
  };
  for (const auto& c : cases) {
    try {
      CheckRunConditions(ParseRunConditions(c.text));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
  // The largest path on every row, and on the outer rows alone, keeps every weight within 1.
  std::string huge = good;
  for (int line = 10; line <= 12; ++line)
    huge = testing::WithCrLfLine(huge, line, CrLfLines(good)[line - 1].substr(0, 5) + "  99.9999");
  EXPECT_NO_THROW(CheckRunConditions(ParseRunConditions(huge)));
  huge = testing::WithCrLfLine(huge, 9, "000.0  99.9999");
  EXPECT_NO_THROW(CheckRunConditions(ParseRunConditions(huge)));
}

}  // namespace
}  // namespace kelvane
