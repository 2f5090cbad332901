// The viewer's reading of result files: the header panel, the number patterns, the placement of
// every dose row, and the files it must refuse without losing what is shown.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/tally/dose_tally.h"
#include "formats/result/result_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "frontend/viewer/header_panel.h"
#include "frontend/viewer/number_text.h"
#include "frontend/viewer/result_source.h"
#include "tests/support/result_conditions.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/special_files.h"
#include "tests/viewer_test_support.h"

namespace kelvane::frontend {
namespace {

using testing::ResultFileText;
using testing::ScratchDirectory;

TEST(NumberText, PatternsRoundTheDecimalTheValueStandsFor) {
  struct {
    double value;
    int integerDigits, decimals;
    const char* expected;
  } const fixed[] = {
      {60, 1, 1, "60.0"},
      {100, 1, 1, "100.0"},
      {5, 2, 1, "05.0"},
      {30.5, 2, 1, "30.5"},
      {0, 1, 1, "0.0"},
      {0.04, 1, 1, "0.0"},
      {0.05, 1, 1, "0.1"},
      {12.35, 1, 1, "12.4"},
      {99.95, 1, 1, "100.0"},
      {-2.25, 1, 1, "-2.3"},
      {-0.04, 1, 1, "0.0"},
      {123.45, 2, 1, "123.5"},
      // Where the exact binary value would round the other way, and computed values whose
      // remainder 15 digits hide (12.349999999999998 is 12.3500000000000).
      {9.95, 1, 1, "10.0"},
      {9.95, 2, 1, "10.0"},
      {-9.95, 1, 1, "-10.0"},
      {-12.35, 1, 1, "-12.4"},
      {-0.05, 1, 1, "-0.1"},
      {0.05, 2, 1, "00.1"},
      {-99.95, 2, 1, "-100.0"},
      {12.349999999999998, 1, 1, "12.4"},
      {3 * 0.15, 1, 1, "0.5"},
      {-3 * 0.15, 2, 1, "-00.5"},
      {1e8, 1, 1, "100000000.0"},
      {-0.0, 1, 1, "0.0"},
      {-0.0, 2, 1, "00.0"},
  };
  for (const auto& c : fixed) {
    EXPECT_EQ(FormatFixed(c.value, c.integerDigits, c.decimals), c.expected) << c.value;
  }
  struct {
    double value;
    const char* expected;
  } const exponent[] = {
      {1e8, "1.0E+08"},
      {0, "0.0E+00"},
      {1.25e5, "1.3E+05"},
      {9.96e8, "1.0E+09"},
      {2.5e-3, "2.5E-03"},
      {9.95, "1.0E+01"},
      {-9.95, "-1.0E+01"},
      {-1.25e5, "-1.3E+05"},
      {0.05, "5.0E-02"},
      {-0.05, "-5.0E-02"},
      {1.2499999999999998, "1.3E+00"},
      {1e100, "1.0E+100"},
      {-0.0, "0.0E+00"},
      {9.95e-3, "1.0E-02"},
  };
  for (const auto& c : exponent) EXPECT_EQ(FormatExponent(c.value, 1), c.expected) << c.value;
  EXPECT_EQ(FormatFixed(std::nan(""), 1, 1), "NaN");
  EXPECT_EQ(FormatFixed(HUGE_VAL, 2, 1), "Infinity");
  EXPECT_EQ(FormatExponent(-HUGE_VAL, 1), "-Infinity");

  EXPECT_EQ(SignedNumberText(0), " 0");
  EXPECT_EQ(SignedNumberText(150), " 150");
  EXPECT_EQ(SignedNumberText(152.5), " 152.5");
  EXPECT_EQ(SignedNumberText(5 * 30.3), " 151.5");  // 15 digits hide the binary remainder
  EXPECT_EQ(NumberText(35), "35");
  EXPECT_EQ(SingleText(37.0f), "37");
  EXPECT_EQ(SingleText(12.5f), "12.5");
  EXPECT_EQ(SingleText(-37.0f), "-37");
  EXPECT_EQ(SingleText(0.1f), "0.1");
  EXPECT_EQ(SingleText(-0.0f), "0");
  // The pointer's positions, to fit their boxes.
  for (const auto& [mm, text] :
       {std::pair{157.13245, "157.1"}, std::pair{-0.6808, "-0.7"}, std::pair{37.0, "37"},
        std::pair{37.96, "38"}, std::pair{-0.04, "0"}, std::pair{12.25, "12.3"}}) {
    EXPECT_EQ(PositionText(mm), text) << mm;
  }
}

TEST(HeaderPanelLines, ShowTheConditionsInTheirPatterns) {
  ResultHeader header;
  header.spectrumName = "spec120.csv                   ";
  header.focusToCentre = 60;
  header.beamWidthRotation = 40;
  header.beamWidthAxial = 10;
  header.phantomDiameter = 30;
  header.historyCount = 1e8;
  EXPECT_EQ(
      HeaderPanelLines(header),
      (std::vector<std::string>{"", " Spectrum data", "    spec120.csv                   ",
                                " SAD = 60.0 cm", " Field size at SAD", "    40.0 × 10.0 cm",
                                " Phantom size", "    40.0 × 30.0 cmφ", " History = 1.0E+08"}));
  header.phantomDiameter = 5;
  header.focusToCentre = 100;
  const std::vector<std::string> lines = HeaderPanelLines(header);
  EXPECT_EQ(lines[3], " SAD = 100.0 cm");
  EXPECT_EQ(lines[7], "    40.0 × 05.0 cmφ");
  // A phantom of another length; the exact history count where the result's records give it.
  EXPECT_EQ(HeaderPanelLines(header, 150)[7], "    150.0 × 05.0 cmφ");
  EXPECT_EQ(HeaderPanelLines(header, 40, 1234901)[8], " History = 1234901");
}

// Primary, scattered and total of row (slice, ring) as distinct four-digit values, so that a row
// or a column out of place reads a different number.
LoadedDoseGrid RowNumberedGrid() {
  LoadedDoseGrid grid;
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      const double row = (s - 1) * kTallyRings + r;  // 1..8000
      grid.At(1, s, r) = row;
      grid.At(2, s, r) = row / 1e4;
      grid.At(0, s, r) = row / 1e2;
    }
  }
  return grid;
}

void ExpectSameGrid(const LoadedDoseGrid& actual, const LoadedDoseGrid& expected) {
  int mismatches = 0;
  for (int c = 0; c <= 2; ++c) {
    for (int s = 0; s <= kTallySlices; ++s) {
      for (int r = 0; r <= kTallyRings; ++r) {
        if (actual.At(c, s, r) != expected.At(c, s, r) && ++mismatches <= 5) {
          ADD_FAILURE() << "cell (" << c << ", " << s << ", " << r << "): " << actual.At(c, s, r)
                        << " instead of " << expected.At(c, s, r);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A run's NAME.h5 beside its NAME.dose is the same result, listed once; an HDF5 result alone (a
// grid the result file cannot hold) is listed.
TEST(ResultList, ShowsEachResultOnce) {
  const std::set<std::string> listed = {"a.dose", "a.h5", "b.h5", "c.dose", ".h5", "d.dose.h5"};
  const struct {
    const char* name;
    bool shown;
  } cases[] = {{"a.dose", true}, {"a.h5", false}, {"b.h5", true},
               {"c.dose", true}, {".h5", true},   {"d.dose.h5", true}};
  for (const auto& c : cases)
    EXPECT_EQ(frontend::ShownInResultList(c.name, listed), c.shown) << c.name;
}

TEST(ReadResultFile, PlacesEveryRowByPositionInBothExponentForms) {
  ScratchDirectory dir;
  const LoadedDoseGrid grid = RowNumberedGrid();
  for (bool leadingZero : {true, false}) {
    ResultFileText text;
    text.leadingZero = leadingZero;
    text.histories = leadingZero ? "0.10E+09" : " .10E+09";
    const auto path = dir.Write("a.dose", text.Make(grid));
    const auto contents = ReadResultFile(path, "a.dose");
    ExpectSameGrid(contents->grid, grid);
    EXPECT_EQ(contents->header.spectrumName, text.spectrum);
    EXPECT_EQ(contents->header.phantomDiameter, 30.0);
    EXPECT_EQ(contents->header.historyCount, 1e8);
  }
}

TEST(ReadResultFile, ReadsBackTheEnginesOwnResultFile) {
  DoseTally tally;
  tally.dosePerAirKerma.assign(tally.energyKeV.size(), 0.0);
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      const float row = static_cast<float>((s - 1) * kTallyRings + r);
      tally.DosePerAirKerma(1, s, r) = row;
      tally.DosePerAirKerma(2, s, r) = row * 0.25f + 3.0f;
    }
  }
  const RunConditions conditions =
      testing::ResultConditions("tasmip120kV.csv", "engine.dose", {60, 40, 10, 30.5, 1e8});
  ScratchDirectory dir;
  const auto path = dir.Write("engine.dose", FormatResultFile(tally, conditions));

  const auto contents = ReadResultFile(path, "engine.dose");
  // Each cell holds what the engine wrote for it, in its own place.
  LoadedDoseGrid expected;
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      const auto primary = static_cast<float>(tally.DosePerAirKerma(1, s, r));
      const auto scattered = static_cast<float>(tally.DosePerAirKerma(2, s, r));
      expected.At(1, s, r) = std::stod(FortranE(primary, 11, 4));
      expected.At(2, s, r) = std::stod(FortranE(scattered, 11, 4));
      expected.At(0, s, r) = std::stod(FortranE(primary + scattered, 11, 4));
    }
  }
  ExpectSameGrid(contents->grid, expected);
  EXPECT_EQ(contents->header.spectrumName, conditions.spectrumFile);
  EXPECT_EQ(contents->header.focusToCentre, 60);
  EXPECT_EQ(contents->header.phantomDiameter, 30.5);
  EXPECT_EQ(contents->header.historyCount, 1e8);
}

TEST(ReadResultFile, TakesNumbersSeparatedByBlanksCommasAndLineEnds) {
  ScratchDirectory dir;
  LoadedDoseGrid grid;  // all zero except the cells the odd rows below set
  ResultFileText text;
  text.eol = "\n";
  std::string contents = text.Make(grid);
  // Row (1, 1) written with commas, row (1, 2) split over two lines, in another order of rings:
  // rows are placed by position, their ring number is ignored.
  const std::string firstRows =
      "   1 0.0000E+00 0.0000E+00 0.0000E+00\n   2 0.0000E+00 0.0000E+00 0.0000E+00\n";
  const std::size_t at = contents.find("   1 0.0000E+00");
  ASSERT_EQ(contents.compare(at, firstRows.size(), firstRows), 0);
  contents.replace(at, firstRows.size(), "7,1.5,.25E+01, 4\n 9 -.5E-01\n 1.0 2.0\n");
  const auto path = dir.Write("b.dose", contents);
  const auto loaded = ReadResultFile(path, "b.dose");
  EXPECT_EQ(loaded->grid.At(1, 1, 1), 1.5);
  EXPECT_EQ(loaded->grid.At(2, 1, 1), 2.5);
  EXPECT_EQ(loaded->grid.At(0, 1, 1), 4.0);
  EXPECT_EQ(loaded->grid.At(1, 1, 2), -0.05);
  EXPECT_EQ(loaded->grid.At(2, 1, 2), 1.0);
  EXPECT_EQ(loaded->grid.At(0, 1, 2), 2.0);
  EXPECT_EQ(loaded->grid.At(0, 1, 3), 0.0);
}

// A file the viewer cannot load is reported with its name and line, and the grid, the pictures
// and the read-outs shown before stay as they were.
struct BadFile {
  const char* name;
  const char* where;  // "file:line" expected in the message
  bool headerAtFault;
  std::string (*make)();
  std::optional<testing::SpecialFile> special = std::nullopt;  // in place of a file made by `make`
  const char* testName = nullptr;                              // where the name is not one
};

// Test names carry the case; this keeps the listing readable.
void PrintTo(const BadFile& c, std::ostream* os) {
  *os << (c.testName != nullptr ? c.testName : c.name);
}

std::string GoodText() {
  return ResultFileText().Make(RowNumberedGrid());
}
std::string FirstLines(const std::string& text, int lines) {
  std::size_t at = 0;
  for (int i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}
std::string ReplaceOnLine(std::string text, int line, const std::string& from,
                          const std::string& to) {
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
  at = text.find(from, at);
  return text.replace(at, from.size(), to);
}

class RefusedResultFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedResultFile, IsReportedAndChangesNothing) {
  const BadFile& bad = GetParam();
  ScratchDirectory dir;
  testing::ViewerRig rig;
  rig.file1.path = dir.path().string();
  // A first file loaded and probed.
  dir.Write("good.dose", GoodText());
  rig.file1.Select("good.dose");
  rig.viewer->ShowResultHeader();
  rig.viewer->LoadAndDraw();
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  ASSERT_TRUE(rig.dialogs.messages.empty());
  const LoadedDoseGrid before = rig.state->grid;
  std::vector<std::size_t> drawn;
  for (auto* s : rig.DoseSurfaces()) drawn.push_back(s->primitives.size());
  const std::string text3 = rig.text3.text;
  const std::string text4 = rig.text4.text;

  if (bad.make) dir.Write(bad.name, bad.make());
  if (bad.special) testing::MakeSpecialFile(dir.path() / bad.name, *bad.special);
  const testing::FifoUnblocker unblocker(dir.path() / bad.name);
  rig.file1.Select(bad.name);
  rig.viewer->LoadAndDraw();

  ASSERT_EQ(rig.dialogs.messages.size(), 1u);
  const std::string& message = rig.dialogs.messages[0].text;
  EXPECT_NE(message.find(bad.where), std::string::npos) << message;
  // Whatever the file holds or is named, the message is valid UTF-8 and starts with its fixed text.
  EXPECT_TRUE(IsValidUtf8(message)) << message;
  EXPECT_EQ(message.rfind("結果ファイルを読み込めません。表示は変わりません。\n", 0), 0u)
      << message;
  ExpectSameGrid(rig.state->grid, before);
  EXPECT_EQ(rig.state->phantomRadiusMm, 150);
  EXPECT_EQ(rig.state->dataShown, 1);
  const auto surfaces = rig.DoseSurfaces();
  for (std::size_t i = 0; i < surfaces.size(); ++i)
    EXPECT_EQ(surfaces[i]->primitives.size(), drawn[i]);
  EXPECT_EQ(rig.text3.text, text3);
  EXPECT_EQ(rig.text4.text, text4);
  EXPECT_EQ(rig.dialogs.processed, 1);  // only the good load let events run

  // The file is marked in the list with the reason.
  ASSERT_EQ(rig.file1.marks.size(), 1u);
  EXPECT_EQ(rig.file1.marks[0].first, bad.name);
  EXPECT_NE(rig.file1.marks[0].second.find(bad.where), std::string::npos);

  // Clicking the file reads its header: refused where the header is at fault, and "OK" is then
  // disabled, as loading could only fail on the same lines. The refusal marks the file and fills
  // the panel; no further box is raised, so that arrowing through the list is not interrupted.
  rig.viewer->ShowResultHeader();
  EXPECT_EQ(rig.dialogs.messages.size(), 1u);
  EXPECT_EQ(rig.command14.enabled, !bad.headerAtFault);
  EXPECT_EQ(rig.file1.marks.size(), bad.headerAtFault ? 2u : 1u);
  if (bad.headerAtFault) {
    const auto panel = rig.picture4.Drawn(testing::Primitive::Kind::kText);
    ASSERT_GE(panel.size(), 2u);
    EXPECT_EQ(panel[0].text, " 読めないファイルです");
    for (const auto& line : panel) EXPECT_TRUE(IsValidUtf8(line.text)) << line.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, RefusedResultFile,
    ::testing::Values(
        BadFile{"missing.dose", "missing.dose: cannot open", true, nullptr},
        BadFile{"empty.dose", "empty.dose:1:", true, [] { return std::string(); }},
        BadFile{"header.dose", "header.dose:4:", true, [] { return FirstLines(GoodText(), 3); }},
        BadFile{"rows.dose", "rows.dose:507:", false, [] { return FirstLines(GoodText(), 506); }},
        BadFile{"lastrow.dose", "lastrow.dose:8007:", false,
                [] { return GoodText().substr(0, GoodText().size() - 13); }},
        BadFile{"text.dose", "text.dose:1000:", false,
                [] { return ReplaceOnLine(GoodText(), 1000, "E", "X"); }},
        BadFile{"stars.dose", "stars.dose:2:", true,
                [] { return ReplaceOnLine(GoodText(), 2, " 60.0", "*****"); }},
        BadFile{"nan.dose", "nan.dose:7:", false,
                [] { return ReplaceOnLine(GoodText(), 7, "0.1000E+01", "       nan"); }},
        // Content and names in Shift_JIS are quoted with their bytes escaped.
        BadFile{"sjis.dose",
                "sjis.dose:2: expected the focus to rotation-centre distance (a number), found "
                "\"\\x8C\\x8B\"",
                true, [] { return ReplaceOnLine(GoodText(), 2, " 60.0", "\x8C\x8B"); }},
        BadFile{"\x8C\x8B\x89\xCA.dose", "\\x8C\\x8B\\x89\\xCA.dose:4:", true,
                [] { return FirstLines(GoodText(), 3); }, std::nullopt, "ShiftJisName"},
        // Files that are never read: each would hang the viewer or fill memory.
        BadFile{"fifo.dose", "fifo.dose: cannot read the file: it is not a regular file", true,
                nullptr, testing::SpecialFile::kFifo},
        BadFile{"zero.dose", "zero.dose: cannot read the file: it is not a regular file", true,
                nullptr, testing::SpecialFile::kLinkToDevZero},
        BadFile{"folder.dose", "folder.dose: cannot read the file: it is a directory", true,
                nullptr, testing::SpecialFile::kDirectory},
        BadFile{"longline.dose",
                "longline.dose:1: expected a line of at most 4096 bytes, found one of 5000 bytes",
                true,
                [] { return std::string(5000, 'x') + GoodText().substr(GoodText().find('\n')); }},
        BadFile{"large.dose",
                "large.dose: cannot read the file: it is 1248070 bytes long, more than the 1048576 "
                "bytes",
                true,
                [] {
                  std::string text = GoodText();  // rows after the last are never read
                  for (int i = 0; i < 8000 * 3; ++i)
                    text += "  12 0.1000E+01 0.1000E+01 0.1000E+01\r\n";
                  return text;
                }}),
    [](const ::testing::TestParamInfo<BadFile>& info) {
      if (info.param.testName != nullptr) return std::string(info.param.testName);
      std::string name = info.param.name;
      return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace kelvane::frontend
