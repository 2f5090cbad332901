// The fixed-format record rules: free-form and fixed-column reads, line ends, the writers'
// number patterns, the Fortran edit descriptors, and the atomic file replacement.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/record_reader.h"
#include "formats/text/text_file.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// ---- free-form reads ----

struct FreeCase {
  const char* name;
  const char* text;
  std::vector<int> reads;     // values per read, one entry per read
  std::vector<float> values;  // all values read, in order
  int lastLine;               // line number after the last read
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const FreeCase& c, std::ostream* os) {
  *os << c.name;
}

const FreeCase kFreeCases[] = {
    {"OneValue", "  60.0\r\n", {1}, {60.0f}, 1},
    {"BlankLinesAreSkipped", "\r\n   \r\n\t\r\n060.0\r\n", {1}, {60.0f}, 4},
    {"CommaOrBlanksSeparate", "1, 2\n", {2}, {1.0f, 2.0f}, 1},
    {"CommaWithoutBlanks", "1,2\n", {2}, {1.0f, 2.0f}, 1},
    {"RestOfLineSkipped", "1 2 3\n4\n", {2, 1}, {1.0f, 2.0f, 4.0f}, 2},
    {"ReadContinuesOnNextLine", "1\n\n2\n", {2}, {1.0f, 2.0f}, 3},
    {"SpectrumRow", "0000.5  1.234E-03\r\n", {2}, {0.5f, 1.234e-3f}, 1},
    {"ExponentForms",
     "1.5E+01 1.5e1 1.5D+01 15 15. +15 .15e2\n",
     {7},
     {15.0f, 15.0f, 15.0f, 15.0f, 15.0f, 15.0f, 15.0f},
     1},
    {"NegativeAndSignedZero", "-2.5 -0\n", {2}, {-2.5f, -0.0f}, 1},
    {"LastLineWithoutLineEnd", "\n7", {1}, {7.0f}, 2},
};

class FreeReadTest : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeReadTest, ReadsValuesAndLines) {
  const FreeCase& c = GetParam();
  RecordReader reader("t.dat", c.text);
  std::vector<float> got;
  for (const int count : c.reads) {
    std::vector<float> values(static_cast<std::size_t>(count));
    reader.ReadFreeReals(values, "a value");
    got.insert(got.end(), values.begin(), values.end());
  }
  ASSERT_EQ(got.size(), c.values.size());
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    EXPECT_EQ(got[i], c.values[i]) << "value " << i;
    EXPECT_EQ(std::signbit(got[i]), std::signbit(c.values[i])) << "value " << i;
  }
  EXPECT_EQ(reader.lineNumber(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(Records, FreeReadTest, ::testing::ValuesIn(kFreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::function<void(RecordReader&)> read;
  const char* text;
  const char* message;  // the whole what()
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

const ErrorCase kErrorCases[] = {
    {"RealNotANumber", [](RecordReader& r) { r.ReadFreeReal("the focus distance"); }, "\n60.0abc\n",
     "t.dat:2: expected a number for the focus distance, found \"60.0abc\""},
    {"RealNan", [](RecordReader& r) { r.ReadFreeReal("x"); }, "nan\n",
     "t.dat:1: expected a number for x, found \"nan\""},
    {"RealBeyondSinglePrecision", [](RecordReader& r) { r.ReadFreeReal("x"); }, "1e39\n",
     "t.dat:1: expected a number within single-precision range (up to 3.4E+38) for x, found "
     "\"1e39\""},
    {"RealEndOfFile", [](RecordReader& r) { r.ReadFreeReal("the focus distance"); }, "",
     "t.dat:1: expected the focus distance, found end of file"},
    {"SecondValueMissing",
     [](RecordReader& r) {
       std::array<float, 2> v{};
       r.ReadFreeReals(v, "spectrum row 300");
     },
     "0150.0\n\n", "t.dat:3: expected spectrum row 300, found end of file"},
    {"IntegerWithPoint", [](RecordReader& r) { r.ReadFreeInteger("the row count"); }, "2.5\n",
     "t.dat:1: expected an integer for the row count, found \"2.5\""},
    {"IntegerTooLarge", [](RecordReader& r) { r.ReadFreeInteger("n"); }, "2147483648\n",
     "t.dat:1: expected an integer for n, found \"2147483648\""},
    {"IntegerEndOfFile",
     [](RecordReader& r) {
       for (int i = 0; i < 7; ++i) r.NextLine("a line");
       r.ReadFreeInteger("the number of bowtie rows");
     },
     "a\nb\nc\nd\ne\nf\ng\n", "t.dat:8: expected the number of bowtie rows, found end of file"},
    {"TextEndOfFile", [](RecordReader& r) { r.ReadText(30, "the spectrum file name"); },
     "\xEF\xBB\xBF", "t.dat:1: expected the spectrum file name, found end of file"},
    {"FixedFieldNotANumber",
     [](RecordReader& r) {
       std::array<float, 3> v{};
       r.ReadFixed(FixedLayout("(E10.3,2E12.5)"), v, "a scattering row");
     },
     " 1.000E-02        abc  1.00000E+00\n",
     "t.dat:1: expected a number in columns 11-22 of a scattering row, found \"abc\""},
    {"FixedFieldEndOfFile",
     [](RecordReader& r) {
       std::array<float, 2> v{};
       r.ReadFixed(FixedLayout("(F5.1,F9.4)"), v, "bowtie row 0");
     },
     "", "t.dat:1: expected bowtie row 0, found end of file"},
    {"IntegerFieldWithPoint",
     [](RecordReader& r) {
       std::array<float, 1> v{};
       r.ReadFixed(FixedLayout("(I4)"), v, "a ring");
     },
     " 1.5\n", "t.dat:1: expected a number in columns 1-4 of a ring, found \"1.5\""},
};

class ReadErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadErrorTest, NamesFileLineAndExpectation) {
  const ErrorCase& c = GetParam();
  RecordReader reader("t.dat", c.text);
  try {
    c.read(reader);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.file(), "t.dat");
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ReadErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordReader, IntegersAndTextFields) {
  RecordReader reader("t.dat",
                      "\xEF\xBB\xBF"
                      "abc\r\n0123456789012345678901234567890123\r\n\r\n010\r\n -3 7\r\n");
  EXPECT_EQ(reader.ReadText(5, "a"), "abc  ");  // byte-order mark skipped, padded
  EXPECT_EQ(reader.ReadText(30, "b"), "012345678901234567890123456789");  // cut at 30 bytes
  EXPECT_EQ(reader.ReadFreeInteger("c"), 10);  // the blank line is skipped
  EXPECT_EQ(reader.lineNumber(), 4);
  EXPECT_EQ(reader.ReadFreeInteger("d"), -3);  // the rest of the line is skipped
  EXPECT_TRUE(reader.AtEnd());
}

TEST(RecordReader, LineEnds) {
  RecordReader reader("t.dat", "a\r\n\r\nb\nc\r");
  EXPECT_EQ(reader.NextLine("x"), "a");
  EXPECT_EQ(reader.NextLine("x"), "");
  EXPECT_EQ(reader.NextLine("x"), "b");
  EXPECT_EQ(reader.NextLine("x"), "c");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.lineNumber(), 4);
}

TEST(RecordReader, MissingFileIsNamedWithoutLine) {
  const testing::ScratchDirectory dir;
  const fs::path path = dir / "no_such_file.dat";
  try {
    RecordReader::FromFile(path, "ICRUSoft.dat");
    FAIL() << "opened a missing file";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "ICRUSoft.dat");
    EXPECT_EQ(e.line(), 0);
    EXPECT_EQ(std::string(e.what()).rfind(
                  "ICRUSoft.dat: cannot open the file: No such file or directory", 0),
              0u)
        << e.what();
  }
  EXPECT_THROW(RecordReader::FromFile(dir.path(), "dir"), InputError);
}

// ---- fixed-column fields ----

struct FixedNumberCase {
  const char* field;
  int implied;
  bool ok;
  float value;
};

const FixedNumberCase kFixedNumbers[] = {
    {" 1.000E-02", 3, true, 0.01f},
    {" 1 . 5 ", 1, true, 1.5f},  // blanks inside a field are ignored
    {"", 1, true, 0.0f},
    {"     ", 4, true, 0.0f},
    {"   25", 1, true, 2.5f},       // implied decimal
    {"    12300", 4, true, 1.23f},  // implied decimals
    {"12345E2", 3, true, 1234.5f},  // implied decimals with an exponent
    {"2.5", 4, true, 2.5f},         // a point wins over the implied decimals
    {"1.5D+01", 3, true, 15.0f},
    {"1.5+01", 3, true, 15.0f},  // exponent without its letter
    {"-1.5e-1", 3, true, -0.15f},
    {"+3", 0, true, 3.0f},
    {"1e-50", 3, true, 0.0f},  // below the single-precision range: zero
    // Just above the halfway point between 1 and the next float: through a double it would
    // round to the halfway point and then to 1.
    {"1.0000000596046447754", 3, true, 1.00000011920928955078125f},
    {"abc", 3, false, 0.0f},
    {"1.2.3", 3, false, 0.0f},
    {"1e", 3, false, 0.0f},
    {"1e+", 3, false, 0.0f},
    {"-", 3, false, 0.0f},
    {".", 3, false, 0.0f},
    {"nan", 3, false, 0.0f},
    {"inf", 3, false, 0.0f},
    {"0x10", 3, false, 0.0f},
    {"1e39", 3, true, 1e36f},    // implied decimals: 0.001e39
    {"1.0e39", 3, false, 0.0f},  // beyond single precision
};

TEST(FixedFields, ParseNumbers) {
  for (const FixedNumberCase& c : kFixedNumbers) {
    float value = -99.0f;
    ASSERT_EQ(ParseFixedNumber(c.field, c.implied, value), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
  double wide = 0.0;
  ASSERT_TRUE(ParseFixedNumber(" 0.1", 1, wide));
  EXPECT_EQ(wide, 0.1);
}

TEST(FixedFields, LayoutsAndLines) {
  const FixedLayout bowtie("(F5.1,F9.4)");
  ASSERT_EQ(bowtie.fields().size(), 2u);
  EXPECT_EQ(bowtie.width(), 14);
  EXPECT_EQ(FixedLayout("(E9.3,3E10.3)").fields().size(), 4u);
  EXPECT_EQ(FixedLayout("(E9.3,3E10.3)").width(), 39);
  EXPECT_EQ(FixedLayout("(I4,3E11.4)").width(), 37);
  EXPECT_EQ(FixedLayout("(E10.3,4E13.5)").width(), 62);
  const FixedField a = FixedLayout("(A30)").fields()[0];
  EXPECT_EQ(a.kind, 'A');
  EXPECT_EQ(a.width, 30);
  for (const char* bad : {"E9.3", "(E9)", "(Q5)", "(E9.3,)", "()", "(0E9.3)", "(F5.1 F9.4)"}) {
    EXPECT_THROW(FixedLayout{bad}, std::invalid_argument) << bad;
  }

  // Each line: the text and the two values read by "(F5.1,F9.4)".
  const struct {
    const char* line;
    float position, path;
  } rows[] = {
      {"002.5  01.2300", 2.5f, 1.23f},
      {"  25     12300", 2.5f, 1.23f},         // implied decimals in both fields
      {"002.5", 2.5f, 0.0f},                   // short line: the missing field is blank
      {"", 0.0f, 0.0f},                        // all blank
      {"002.5  01.2300garbage", 2.5f, 1.23f},  // beyond the layout is ignored
      {"000.0  00.0000", 0.0f, 0.0f},
  };
  std::string text;
  for (const auto& row : rows) text += std::string(row.line) + "\r\n";
  RecordReader reader("t.dat", text);
  for (const auto& row : rows) {
    std::array<float, 2> v{};
    reader.ReadFixed(bowtie, v, "a bowtie row");
    EXPECT_EQ(v[0], row.position) << row.line;
    EXPECT_EQ(v[1], row.path) << row.line;
  }
}

// ---- writers ----

struct FormatCase {
  std::string got;
  const char* expected;
};

TEST(Writers, RunConditionsPatterns) {
  const FormatCase cases[] = {
      {FormatZeroFilled(60.0, 3, 1), "060.0"},
      {FormatZeroFilled(54.25, 3, 1), "054.3"},  // an exact half goes away from zero
      {FormatZeroFilled(-54.25, 3, 1), "-054.3"},
      {FormatZeroFilled(0.125, 2, 2), "00.13"},
      {FormatZeroFilled(2.675, 1, 2), "2.68"},  // rounds the decimal 2.675, not the double below it
      {FormatZeroFilled(1.15, 3, 1), "001.2"},
      {FormatZeroFilled(12.35, 3, 1), "012.4"},
      {FormatZeroFilled(0.35, 3, 1), "000.4"},
      {FormatZeroFilled(0.05, 3, 1), "000.1"},  // the double lies just above 0.05
      {FormatZeroFilled(0.04, 3, 1), "000.0"},
      {FormatZeroFilled(-0.04, 3, 1), "000.0"},    // rounds to zero: no sign
      {FormatZeroFilled(999.96, 3, 1), "1000.0"},  // the pattern grows, it is not cut
      {FormatZeroFilled(0.0, 2, 4), "00.0000"},
      {FormatZeroFilled(1.23, 2, 4), "01.2300"},
      {FormatZeroFilled(0.1 * 12.3, 2, 4), "01.2300"},
      {FormatZeroFilled(0.5, 4, 1), "0000.5"},
      {FormatZeroFilled(150.0, 4, 1), "0150.0"},
      {FormatExponentPattern(1e8, 3), "1.000E+08"},
      {FormatExponentPattern(123456789.0, 3), "1.235E+08"},
      {FormatExponentPattern(12345000.0, 3), "1.235E+07"},  // an exact half
      {FormatExponentPattern(1.0625, 3), "1.063E+00"},      // an exact half
      {FormatExponentPattern(1.2345, 3), "1.235E+00"},      // the decimal half, not the double
      {FormatExponentPattern(99995000.0, 3), "1.000E+08"},  // carry into the exponent
      {FormatExponentPattern(0.0, 3), "0.000E+00"},
      {FormatExponentPattern(0.00125, 3), "1.250E-03"},
      {FormatExponentPattern(-2.5e-7, 3), "-2.500E-07"},
      {FormatExponentPattern(1e100, 3), "1.000E+100"},
      {FormatZeroFilledInteger(20, 3), "020"},
      {FormatZeroFilledInteger(0, 3), "000"},
      {FormatZeroFilledInteger(2.5, 3), "003"},
      {FormatZeroFilledInteger(1234, 3), "1234"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_THROW(FormatZeroFilled(std::nan(""), 3, 1), std::domain_error);
  EXPECT_THROW(FormatExponentPattern(HUGE_VAL, 3), std::domain_error);
}

// The three decimal forms differ where a double lies just below or above the decimal it was
// written as (12.35 is held as 12.34999...) or carries a binary remainder from a computation
// (3 x 0.15 is 0.44999999999999996); each form then rounds its own digits half away from zero.
struct RoundingCase {
  double value;
  int integerDigits, decimals;
  const char* exact;     // of ExactDecimal, as the Fortran fields round
  const char* shortest;  // of ShortestDecimal, as the run conditions patterns round
  const char* fifteen;   // of SignificantDecimal(v, 15), as the viewer's patterns round
};

const RoundingCase kFixedRounding[] = {
    {12.35, 1, 1, "12.3", "12.4", "12.4"},
    {-12.35, 1, 1, "-12.3", "-12.4", "-12.4"},
    {0.05, 1, 1, "0.1", "0.1", "0.1"},  // the double lies just above 0.05
    {-0.05, 3, 1, "-000.1", "-000.1", "-000.1"},
    {9.95, 1, 1, "9.9", "10.0", "10.0"},
    {-9.95, 2, 1, "-09.9", "-10.0", "-10.0"},
    {99.95, 1, 1, "100.0", "100.0", "100.0"},  // just above: a carry through every digit
    {-99.95, 1, 1, "-100.0", "-100.0", "-100.0"},
    {12.349999999999998, 1, 1, "12.3", "12.3", "12.4"},  // 12.3500000000000 in 15 digits
    {3 * 0.15, 1, 1, "0.4", "0.4", "0.5"},
    {1.0 - 0.95, 1, 1, "0.1", "0.1", "0.1"},
    {2.675, 1, 2, "2.67", "2.68", "2.68"},
    {1e8, 1, 1, "100000000.0", "100000000.0", "100000000.0"},
    {-0.04, 1, 1, "0.0", "0.0", "0.0"},  // rounds to zero: no sign
    {-0.0, 2, 1, "00.0", "00.0", "00.0"},
    {0.5, 1, 0, "1", "1", "1"},
    {-2.5, 1, 0, "-3", "-3", "-3"},
    {0.0625, 1, 3, "0.063", "0.063", "0.063"},  // an exact half in every form
};

TEST(DecimalRounding, FixedPointRoundsTheDigitsOfEachForm) {
  for (const RoundingCase& c : kFixedRounding) {
    EXPECT_EQ(FixedPointText(ExactDecimal(c.value), c.integerDigits, c.decimals), c.exact)
        << c.value;
    EXPECT_EQ(FixedPointText(ShortestDecimal(c.value), c.integerDigits, c.decimals), c.shortest)
        << c.value;
    EXPECT_EQ(FixedPointText(SignificantDecimal(c.value, 15), c.integerDigits, c.decimals),
              c.fifteen)
        << c.value;
  }
}

const RoundingCase kExponentRounding[] = {
    {12.35, 0, 2, "1.23E+01", "1.24E+01", "1.24E+01"},
    {-12.35, 0, 2, "-1.23E+01", "-1.24E+01", "-1.24E+01"},
    {9.95, 0, 1, "9.9E+00", "1.0E+01", "1.0E+01"},  // a carry into the exponent
    {-9.95, 0, 1, "-9.9E+00", "-1.0E+01", "-1.0E+01"},
    {99.95, 0, 2, "1.00E+02", "1.00E+02", "1.00E+02"},
    {0.05, 0, 1, "5.0E-02", "5.0E-02", "5.0E-02"},
    {1.2499999999999998, 0, 1, "1.2E+00", "1.2E+00", "1.3E+00"},
    {3 * 0.15, 0, 0, "4E-01", "4E-01", "5E-01"},
    {1e8, 0, 3, "1.000E+08", "1.000E+08", "1.000E+08"},
    {1e100, 0, 1, "1.0E+100", "1.0E+100", "1.0E+100"},
    {0.0, 0, 1, "0.0E+00", "0.0E+00", "0.0E+00"},
    {-0.0, 0, 1, "0.0E+00", "0.0E+00", "0.0E+00"},
};

TEST(DecimalRounding, ExponentFormRoundsTheDigitsOfEachForm) {
  for (const RoundingCase& c : kExponentRounding) {
    EXPECT_EQ(ExponentText(ExactDecimal(c.value), c.decimals), c.exact) << c.value;
    EXPECT_EQ(ExponentText(ShortestDecimal(c.value), c.decimals), c.shortest) << c.value;
    EXPECT_EQ(ExponentText(SignificantDecimal(c.value, 15), c.decimals), c.fifteen) << c.value;
  }
}

TEST(DecimalRounding, FormsHoldTheDigitsWithoutTrailingZeros) {
  const struct {
    Decimal got;
    bool negative;
    const char* digits;
    int pointPosition;
  } cases[] = {
      {ShortestDecimal(1.15), false, "115", 1},
      {ExactDecimal(0.5), false, "5", 0},
      {ExactDecimal(1.15), false, "1149999999999999911182158029987476766109466552734375", 1},
      {SignificantDecimal(12.349999999999998, 15), false, "1235", 2},
      {SignificantDecimal(-0.00125, 2), true, "13", -2},  // the double lies just above
      {SignificantDecimal(0.125, 2), false, "12", 0},     // an exact half goes to even here
      {ShortestDecimal(1e8), false, "1", 9},
      {ExactDecimal(-0.0), true, "", 0},
      {SignificantDecimal(0.0, 15), false, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.negative, c.negative) << c.digits;
    EXPECT_EQ(c.got.digits, c.digits);
    EXPECT_EQ(c.got.pointPosition, c.pointPosition) << c.digits;
  }
}

TEST(Writers, FortranFields) {
  const double inf = HUGE_VAL;
  const FormatCase cases[] = {
      {FortranA("abc", 5), "abc  "},
      {FortranA("abcdef", 3), "abc"},
      {FortranF(60.0, 5, 1), " 60.0"},
      {FortranF(-60.0, 5, 1), "-60.0"},
      {FortranF(0.25, 5, 1), "  0.3"},  // an exact half
      {FortranF(999.94, 5, 1), "999.9"},
      {FortranF(999.96, 5, 1), "*****"},  // rounds to 1000.0
      {FortranF(1000.0, 5, 1), "*****"},
      {FortranF(0.5, 3, 1), "0.5"},
      {FortranF(-0.5, 3, 1), "-.5"},  // the optional zero gives way
      {FortranF(inf, 5, 1), "*****"},
      {FortranE(1e8, 8, 2), "0.10E+09"},
      {FortranE(0.125, 8, 2), "0.13E+00"},  // an exact half
      {FortranE(1.234, 11, 4), " 0.1234E+01"},
      {FortranE(-1.234, 11, 4), "-0.1234E+01"},
      {FortranE(0.0, 11, 4), " 0.0000E+00"},
      {FortranE(-0.0, 11, 4), " 0.0000E+00"},
      {FortranE(0.15625, 11, 4), " 0.1563E+00"},  // an exact half
      {FortranE(1.03125, 11, 4), " 0.1031E+01"},
      {FortranE(9.99996, 11, 4), " 0.1000E+02"},  // carry into the exponent
      {FortranE(static_cast<double>(1.0e-30f), 11, 4), " 0.1000E-29"},
      {FortranE(static_cast<double>(3.4028235e38f), 11, 4), " 0.3403E+39"},
      {FortranE(1e100, 11, 4), " 0.1000+101"},  // three exponent digits drop the letter
      {FortranE(1e-100, 11, 4), " 0.1000E-99"},
      {FortranE(1.234, 9, 4), ".1234E+01"},  // the optional zero gives way
      {FortranE(-1.234, 10, 4), "-.1234E+01"},
      {FortranE(1.234, 8, 4), "********"},
      {FortranE(std::nan(""), 11, 4), "***********"},
      {FortranI(12, 4), "  12"},
      {FortranI(-123, 4), "-123"},
      {FortranI(12345, 4), "****"},
      {FortranI(-1234, 4), "****"},
      {ScientificField(0.01, 9, 3), "1.000E-02"},
      {ScientificField(1.5e-3, 12, 4), "  1.5000E-03"},
      {ScientificField(-1.5e-3, 9, 4), "*********"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Every float that the result file may hold: E11.4 of the exact binary value, compared with an
// independent rounding through long double arithmetic on the printed exact expansion.
TEST(Writers, FortranEOfFloatsMatchesExactRounding) {
  unsigned state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    const float v = std::ldexp(static_cast<float>(state >> 8) / 16777216.0f + 0.5f,
                               static_cast<int>(state % 60) - 40);
    // An exact expansion (a float has at most 150 digits after the point here).
    char exact[256];
    std::snprintf(exact, sizeof exact, "%.200e", static_cast<double>(v));
    const std::string s = exact;
    // Digits: s[0] and s[2..]; round the 4 significant digits by the 5th digit (the expansion
    // is exact, so a 5 followed by anything is at least half and rounds away from zero).
    std::string digits = s.substr(0, 1) + s.substr(2, 4);
    int exponent = std::atoi(s.c_str() + s.find('e') + 1) + 1;
    long mant = std::stol(digits.substr(0, 4));
    if (digits[4] >= '5') ++mant;
    if (mant == 10000) {
      mant = 1000;
      ++exponent;
    }
    char want[32];
    std::snprintf(want, sizeof want, " 0.%04ldE%c%02d", mant, exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    ASSERT_EQ(FortranE(v, 11, 4), want) << s;
  }
}

// ---- atomic replacement ----

class AtomicWriteTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory dir_;
};

TEST_F(AtomicWriteTest, CreatesAndReplaces) {
  const fs::path target = dir_ / "a.dose";
  WriteFileAtomically(target, "first\r\n");
  EXPECT_EQ(testing::ReadFile(target), "first\r\n");
  WriteFileAtomically(target, std::string("second\0x", 8));
  EXPECT_EQ(testing::ReadFile(target), std::string("second\0x", 8));
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), std::vector<std::string>{"a.dose"});
}

TEST_F(AtomicWriteTest, FailedWriteLeavesEarlierFileAndNoTemporary) {
  const fs::path target = dir_ / "a.dose";
  WriteFileAtomically(target, "earlier");

  // A file size limit makes the write itself fail part way.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    WriteFileAtomically(target, std::string(1000, 'x'));
  } catch (const RunError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_NE(message.find(target.string()), std::string::npos) << message;
  EXPECT_EQ(testing::ReadFile(target), "earlier");
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), std::vector<std::string>{"a.dose"});
}

TEST_F(AtomicWriteTest, RefusesMissingDirectoryAndDirectoryTarget) {
  EXPECT_THROW(WriteFileAtomically(dir_ / "missing" / "a.dose", "x"), RunError);
  fs::create_directory(dir_ / "taken");
  fs::path inside = dir_ / "taken" / "keep";
  WriteFileAtomically(inside, "kept");
  try {
    WriteFileAtomically(dir_ / "taken", "x");
    FAIL() << "replaced a directory";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("taken"), std::string::npos) << e.what();
  }
  EXPECT_EQ(testing::ReadFile(inside), "kept");
  EXPECT_EQ(testing::DirectoryEntries(dir_.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace kelvane
