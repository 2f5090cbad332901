// The set-up screen's logic without a display: preview primitives, number parsing, the
// spectrum area's events and StartSimulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "frontend/setup/engine_launch.h"
#include "frontend/setup/setup_screen.h"
#include "frontend/setup/spectrum_dialog.h"
#include "frontend/setup/spectrum_preview.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/special_files.h"

namespace kelvane::frontend {
namespace {

using testing::EventLog;
using testing::Message;
using testing::Primitive;
using testing::RecordingSurface;
using Kind = Primitive::Kind;

// Unlike a surface's Drawn(), this counts in a list the caller has already cut out.
int Count(const std::vector<Primitive>& ps, Kind kind) {
  int n = 0;
  for (const Primitive& p : ps) n += p.kind == kind;
  return n;
}

// Makes n + 1 directions whose fluence rises with both direction and bin. The central one ends at
// 0.009 * 300 = 2.7, under its peak of 3.0, while direction 1 reaches 5.4 there and so leaves the
// frame. With n = 25 the positions end at 18.75 cm and the paths at 30 mm, inside the smallest
// filter plot.
SpectrumSet MadeSpectrum(int n) {
  SpectrumSet s;
  s.lastDirection = n;
  for (int c = 0; c <= n; ++c) {
    s.offAxisPosition[c] = 0.75 * c;
    s.filterPathMm[c] = 5.0 + c;
    for (int k = 1; k <= kEnergyBins; ++k) s.fluence[c][k] = (c + 1) * 0.009 * k;
  }
  s.fluence[0][1] = 3.0;  // the peak lies in bin 1, which is never drawn
  s.centralPeak = 3.0;
  return s;
}

// ---- Preview plots ----------------------------------------------------------------------

class PreviewByDirections : public ::testing::TestWithParam<int> {};

// Compares the recorded primitives with the plot's geometry in user units: a frame from (1000,
// 100) to (5500, 2100) in an area of 6000 by 2500, with y growing downward.
TEST_P(PreviewByDirections, SpectrumPlotHasGridLabelsCurvesAndFrame) {
  const int n = GetParam();
  const SpectrumSet s = MadeSpectrum(n);
  RecordingSurface surface(600, 250);
  SetSpectrumPlotCoordinates(surface);
  EXPECT_DOUBLE_EQ(surface.left, 0.0);
  EXPECT_DOUBLE_EQ(surface.top, 0.0);
  EXPECT_DOUBLE_EQ(surface.scaleX, 600.0 / 6000.0);
  EXPECT_DOUBLE_EQ(surface.scaleY, 250.0 / 2500.0);

  DrawSpectrumPreview(surface, s);
  // The clear must come first, or a second spectrum would be drawn over the one before.
  ASSERT_EQ(surface.primitives.front().kind, Kind::kClear);
  const std::vector<Primitive> ps = surface.SinceLastClear();

  std::vector<double> verticals, horizontals;
  for (const Primitive& p : surface.Drawn(Kind::kLine)) {
    EXPECT_EQ(p.colour, ui::kGrey);
    EXPECT_EQ(p.penWidth, 1);
    // The two families of grid lines are told apart by direction, so the order in which they are
    // drawn does not matter, just the order within a family.
    if (p.x1 == p.x2) {
      EXPECT_EQ(p.y1, 100);
      EXPECT_EQ(p.y2, 2100);
      verticals.push_back(p.x1);
    } else {
      EXPECT_EQ(p.x1, 1000);
      EXPECT_EQ(p.x2, 5500);
      horizontals.push_back(p.y1);
    }
  }
  // 14 lines from 1300 to 5200 fit a spacing of 300 units, and the 9 lines below fit one of 200.
  // The frame's own edges are not among them.
  ASSERT_EQ(verticals.size(), 14u);
  EXPECT_EQ(verticals.front(), 1300);
  EXPECT_EQ(verticals.back(), 5200);
  ASSERT_EQ(horizontals.size(), 9u);
  EXPECT_EQ(horizontals.front(), 300);
  EXPECT_EQ(horizontals.back(), 1900);

  std::vector<std::string> texts;
  for (const Primitive& p : surface.Drawn(Kind::kText)) {
    texts.push_back(p.text);
    EXPECT_EQ(p.font, "Times New Roman 14.25");
  }
  // The order is part of the expectation, because the checks below pick texts by index: 4 is the
  // energy axis's title, 8 to 13 are the numbers of the vertical axis.
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "50", "100", "150", "Photon energy in keV",
                                             "Relative", "Photon", "Fluence", "1.0", "0.8", "0.6",
                                             "0.4", "0.2", "0"}));
  // The vertical axis's numbers stand left of the frame, each beside its grid line.
  const std::vector<Primitive> placed = surface.Drawn(Kind::kText);
  for (std::size_t i = 8; i < 14; ++i) {
    EXPECT_LT(placed[i].x1, 1000);
    EXPECT_GT(placed[i].x1, 700);
    // "1.0" at index 8 belongs to the line at 100 and "0" at index 13 to the one at 2100, in steps
    // of 400.
    const double line = 100 + 400 * static_cast<double>(i - 8);
    // Allows the text's y from 220 units above its line down to the line itself, since y1 is where
    // the text begins at the top.
    EXPECT_NEAR(placed[i].y1 + 110, line, 110) << placed[i].text;
  }
  const Primitive label = surface.Drawn(Kind::kText)[4];
  EXPECT_EQ(label.x1, 3350);
  EXPECT_EQ(label.y1, 2250);

  // One curve per direction: a black starting point at the corner, then 299 steps of two lines.
  const std::vector<Primitive> starts = surface.Drawn(Kind::kPoint);
  ASSERT_EQ(static_cast<int>(starts.size()), n + 1);
  for (const Primitive& p : starts) {
    EXPECT_EQ(p.x1, 1000);
    EXPECT_EQ(p.y1, 2100);
    EXPECT_EQ(p.colour, ui::kBlack);
    EXPECT_EQ(p.penWidth, 2);
  }
  const std::vector<Primitive> steps = surface.Drawn(Kind::kLineTo);
  // Two line segments for each of the bins 2 to 300 give 598 per curve, so curve c occupies the
  // indices from c * 598 to c * 598 + 597.
  ASSERT_EQ(static_cast<int>(steps.size()), (n + 1) * 2 * 299);
  for (int c = 0; c <= n; ++c) {
    const Primitive& first = steps[c * 598];
    EXPECT_EQ(first.x1, 1000) << c;  // slanted segment from the corner
    EXPECT_EQ(first.y1, 2100) << c;
    EXPECT_DOUBLE_EQ(first.x2, 1022.5) << c;
    // The central peak of 3.0 corresponds to the full 2000 units of height. For direction 0, bin 2
    // holds 0.018, which is 12 units, so the curve goes to y = 2088.
    EXPECT_DOUBLE_EQ(first.y2, 2100.0 - s.fluence[c][2] * 2000.0 / 3.0) << c;
    const Primitive& last = steps[c * 598 + 597];
    EXPECT_DOUBLE_EQ(last.x1, 1000.0 + 15 * 299 + 7.5);
    // Bin k is drawn from 1000 + 15 * (k - 1) + 7.5 to 15 units further on. Bin 300 therefore ends
    // at 5507.5, half a bin beyond the frame's right edge.
    EXPECT_DOUBLE_EQ(last.x2, 1000.0 + 15 * 300 + 7.5);
    EXPECT_DOUBLE_EQ(last.y2, 2100.0 - s.fluence[c][300] * 2000.0 / 3.0);
  }
  double highest = 2100;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(steps[i].colour, ui::kBrightRed);
    ASSERT_EQ(steps[i].penWidth, 2);
    // The first 598 segments are the central curve. A y of 100 there would mean a fluence equal to
    // the peak, which in this spectrum bin 1 alone has.
    if (i < 598) {
      ASSERT_NE(steps[i].y2, 100.0);  // bin 1 holds the peak, and is never drawn
    }
    highest = std::min(highest, steps[i].y2);
  }
  // Directions stronger than the central one run above the frame, unclipped.
  if (n > 0) {
    // With n = 3, direction 1 already gets 5.4 in bin 300, which is 3600 units of height, so y is
    // -1500.
    EXPECT_LT(highest, 100.0);
  }

  // The frame is the last primitive, so its black lines lie on top of the grid and the curves.
  const Primitive frame = ps.back();
  EXPECT_EQ(frame.kind, Kind::kRectangle);
  EXPECT_EQ(frame.colour, ui::kBlack);
  EXPECT_EQ((std::vector<double>{frame.x1, frame.y1, frame.x2, frame.y2}),
            (std::vector<double>{1000, 100, 5500, 2100}));
}

// Works in centimetres across and millimetres up, so the vertical scale is negative. The circles
// and the lines between them must follow the index order of the arrays.
TEST_P(PreviewByDirections, FilterPlotHasCirclesJoinedInFileOrder) {
  const int n = GetParam();
  const SpectrumSet s = MadeSpectrum(n);
  RecordingSurface surface(330, 375);
  SetFilterPlotCoordinates(surface);
  // The 20 cm by 80 mm frame inside margins of 46, 12, 12 and 52 pixels.
  EXPECT_DOUBLE_EQ(surface.scaleX, (330.0 - 58.0) / 20.0);
  // For this surface the scales are 272 / 20 = 13.6 pixels per cm and -311 / 80, about -3.89
  // pixels per mm. Left and top then lie outside the frame by the margins converted to these
  // units.
  EXPECT_DOUBLE_EQ(surface.scaleY, -(375.0 - 64.0) / 80.0);
  EXPECT_DOUBLE_EQ(surface.left, -46.0 / surface.scaleX);
  EXPECT_DOUBLE_EQ(surface.top, 80.0 + 12.0 / -surface.scaleY);

  DrawFilterPreview(surface, s);
  ASSERT_EQ(surface.primitives.front().kind, Kind::kClear);
  int verticals = 0, horizontals = 0;
  for (const Primitive& p : surface.Drawn(Kind::kLine)) {
    EXPECT_EQ(p.colour, ui::kGrey);
    if (p.x1 == p.x2) {
      ++verticals;
      EXPECT_EQ(p.y1, 0);
      EXPECT_EQ(p.y2, 80);
    } else {
      ++horizontals;
      EXPECT_EQ(p.x1, 0);
      EXPECT_EQ(p.x2, 20);
    }
  }
  // One line per centimetre from 0 to 20 and one per 10 mm from 0 to 80, the edges included, which
  // makes 21 and 9.
  EXPECT_EQ(verticals, 21);
  EXPECT_EQ(horizontals, 9);
  const std::vector<Primitive> texts = surface.Drawn(Kind::kText);
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts.back().text, "Direction (distance from center at SAD)");
  std::vector<std::string> labels;
  for (const Primitive& t : texts) labels.push_back(t.text);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"80", "60", "40", "20", "0", "mm", "Al", "0", "5", "10",
                                      "15 cm", "Direction (distance from center at SAD)"}));

  const std::vector<Primitive> circles = surface.Drawn(Kind::kCircle);
  ASSERT_EQ(static_cast<int>(circles.size()), n + 1);
  for (int c = 0; c <= n; ++c) {
    EXPECT_DOUBLE_EQ(circles[c].x1, s.offAxisPosition[c]);
    EXPECT_DOUBLE_EQ(circles[c].y1, s.filterPathMm[c]);
    // For a circle, x2 holds the radius, here 0.15 in units of the horizontal axis.
    EXPECT_DOUBLE_EQ(circles[c].x2, 0.15);
    EXPECT_EQ(circles[c].colour, ui::kBrightRed);
    EXPECT_EQ(circles[c].penWidth, 2);
  }
  const std::vector<Primitive> joins = surface.Drawn(Kind::kLineTo);
  ASSERT_EQ(static_cast<int>(joins.size()), n);  // N = 0: no joining line
  for (int c = 1; c <= n; ++c) {
    // Join c - 1 runs from the circle before to circle c. Sorting the points by position would go
    // unnoticed with this spectrum, whose positions rise, but not with the swapped ends checked
    // here.
    EXPECT_DOUBLE_EQ(joins[c - 1].x1, s.offAxisPosition[c - 1]);
    EXPECT_DOUBLE_EQ(joins[c - 1].y1, s.filterPathMm[c - 1]);
    EXPECT_DOUBLE_EQ(joins[c - 1].x2, s.offAxisPosition[c]);
    EXPECT_DOUBLE_EQ(joins[c - 1].y2, s.filterPathMm[c]);
  }
  const Primitive frame = surface.SinceLastClear().back();
  EXPECT_EQ(frame.kind, Kind::kRectangle);
  EXPECT_EQ((std::vector<double>{frame.x1, frame.y1, frame.x2, frame.y2}),
            (std::vector<double>{0, 0, 20, 80}));
}

// 0 is the single direction, with one curve and no joining line; 3 is a small set; 25 has curves
// far above the frame.
INSTANTIATE_TEST_SUITE_P(Directions, PreviewByDirections, ::testing::Values(0, 3, 25));

// A profile wider than 20 cm or longer than 80 mm widens the frame to hold it: every circle lies
// inside the frame, every text starts inside the surface, and the unit and the path labels
// stay in the margin left of the axis.
TEST(SpectrumPreview, FilterPlotScalesToTheProfilesExtent) {
  // The expected frames fit a rounding up to steps of 5 cm and 20 mm that does not go below 20 cm
  // by 80 mm: 24 cm gives 25, 60 mm stays at 80, 130 mm gives 140. The first case fills the
  // smallest frame exactly.
  const struct {
    double widest;
    double longest;
    double frameWidth;
    double frameHeight;
  } cases[] = {{20, 80, 20, 80}, {24, 60, 25, 80}, {19.5, 130, 20, 140}, {38, 95, 40, 100}};
  for (const auto& c : cases) {
    SpectrumSet s = MadeSpectrum(25);
    for (int d = 0; d <= 25; ++d) {
      s.offAxisPosition[d] = c.widest * d / 25.0;
      // Rises with the square of the direction from 3 mm at the centre to exactly c.longest at
      // direction 25, so the last point is the one that decides the frame.
      s.filterPathMm[d] = 3.0 + (c.longest - 3.0) * d * d / 625.0;
    }
    RecordingSurface surface(336, 400);
    // The coordinates are not set beforehand: DrawFilterPreview() itself has to choose a scale
    // that fits the profile, and the two functions below read that scale from the surface.
    DrawFilterPreview(surface, s);
    const Primitive frame = surface.SinceLastClear().back();
    ASSERT_EQ(frame.kind, Kind::kRectangle);
    EXPECT_EQ((std::vector<double>{frame.x1, frame.y1, frame.x2, frame.y2}),
              (std::vector<double>{0, 0, c.frameWidth, c.frameHeight}))
        << c.widest << " cm, " << c.longest << " mm";
    const auto pixelX = [&](double x) { return (x - surface.left) * surface.scaleX; };
    const auto pixelY = [&](double y) { return (y - surface.top) * surface.scaleY; };
    for (const Primitive& circle : surface.Drawn(Kind::kCircle)) {
      EXPECT_GE(circle.x1, 0);
      EXPECT_LE(circle.x1, c.frameWidth);
      EXPECT_LE(circle.y1, c.frameHeight);
      EXPECT_GE(pixelX(circle.x1 - circle.x2), 0);  // the whole circle on the surface
      EXPECT_LE(pixelX(circle.x1 + circle.x2), 336);
      // The radius is in horizontal units, so its height in pixels is also found with scaleX;
      // multiplying by scaleY would give a different and negative length.
      EXPECT_GE(pixelY(circle.y1) - circle.x2 * surface.scaleX, 0);
    }
    for (const Primitive& t : surface.Drawn(Kind::kText)) {
      EXPECT_GE(pixelX(t.x1), 0) << t.text;
      EXPECT_GE(pixelY(t.y1), 0) << t.text;
      EXPECT_LE(pixelY(t.y1), 400 - 16) << t.text;  // a whole line of text fits below it
      if (t.text == "mm" || t.text == "Al") {
        EXPECT_LE(pixelX(t.x1), 4) << t.text;
      }
    }
    // The axis stays at pixel 46 in all four cases. The labels left of it have a fixed size in
    // pixels, so their margin must not shrink with the scale.
    EXPECT_DOUBLE_EQ(pixelX(0), 46);
  }
}

TEST(SpectrumPreview, NoPositiveCentralFluenceDrawsGridAndFrameButNoCurves) {
  SpectrumSet s = MadeSpectrum(2);
  // The curves are scaled by this value, so with 0 there is no scale to draw them in.
  s.centralPeak = 0.0;
  RecordingSurface surface;
  DrawSpectrumPreview(surface, s);
  const std::vector<Primitive> ps = surface.SinceLastClear();
  // The same 14 + 9 grid lines and 14 texts as with curves: the missing peak affects the curves
  // alone.
  EXPECT_EQ(Count(ps, Kind::kLine), 23);
  EXPECT_EQ(Count(ps, Kind::kText), 14);
  EXPECT_EQ(Count(ps, Kind::kLineTo), 0);
  EXPECT_EQ(ps.back().kind, Kind::kRectangle);
}

// ---- Input boxes --------------------------------------------------------------------------

TEST(BoxNumber, TakesTheLeadingNumberAfterRemovingBlanks) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"10", 10},
      {"10 cm", 10},
      {"10cm", 10},
      {"abc", 0},
      {"", 0},
      {" 1 0 ", 10},
      {"1\t2\n3", 123},
      {"-3.5", -3.5},
      {"+2", 2},
      {".5", 0.5},
      {"5.", 5},
      {"1.5e2", 150},
      {"2E-1x", 0.2},
      {"1e", 1},
      {"1e+", 1},
      {"1.2.3", 1.2},
      {".", 0},
      {"-", 0},
      {"e5", 0},
      {"0.99", 0.99},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"100000000", 1e8},
      // As a Japanese input method types them: full-width digits, point, signs and exponent,
      // the ideographic space, the minus sign.
      {"３２", 32},
      {"－１．５", -1.5},
      {"＋２", 2},
      {"１ｅ３", 1000},
      {"２Ｅ－１", 0.2},
      {"３２　ｃｍ", 32},
      {"−2", -2},
      {"1０", 10},
      {"一〇", 0},
      {"３２cm", 32},
  };
  // Exact equality is intended. It also holds for the infinities, and it demands that "2E-1x"
  // gives the same double as the literal 0.2.
  for (const auto& c : cases) EXPECT_EQ(BoxNumber(c.text), c.value) << '"' << c.text << '"';
}

// The length limit of 25 counts bytes of UTF-8, not characters: 25 letters pass, while a name of
// ten Japanese characters is refused. Blanks inside a name are allowed, but tabs and line breaks
// are not.
TEST(ResultName, EmptyNamesPathSeparatorsAndOverlongNamesAreRefused) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"s120", true},
      {"", false},       // ".dose" alone would be a hidden file
      {".s120", false},  // so would ".s120.dose"
      {std::string(25, 'a'), true},
      {std::string(26, 'a'), false},
      {"結果１２３４５６７８", false},  // 27 bytes in UTF-8
      {"a/b", false},
      {"../s120", false},
      {"a\\b", false},
      {"a\nb", false},  // a line break would shift the lines of joken.dat
      {"a\tb", false},
      {"run 1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultNameAccepted(c.name), c.accepted) << c.name;
}

// The drive is a directory here, and the working directory lies on it when the drive's path is a
// parent in whole components. "/wo" begins the text "/work/run" but is no parent of it, so the
// drive itself is returned; a trailing slash makes no difference.
TEST(CurrentDirectoryOfDrive, IsTheWorkingDirectoryWhenItLiesOnTheDrive) {
  EXPECT_EQ(CurrentDirectoryOfDrive("/", "/work/run"), "/work/run");
  EXPECT_EQ(CurrentDirectoryOfDrive("/work", "/work/run"), "/work/run");
  EXPECT_EQ(CurrentDirectoryOfDrive("/work/", "/work/run"), "/work/run");
  EXPECT_EQ(CurrentDirectoryOfDrive("/work/run", "/work/run"), "/work/run");
  EXPECT_EQ(CurrentDirectoryOfDrive("/media/usb", "/work/run"), "/media/usb");
  EXPECT_EQ(CurrentDirectoryOfDrive("/wo", "/work/run"), "/wo");
}

// ---- The screen ---------------------------------------------------------------------------

class SetupScreenTest : public ::testing::Test {
 protected:
  // The screen is built with its controls and two callbacks that write to the same log, so the log
  // shows the order of what it does across dialogs, windows and engine. engineStarts_ is read at
  // each call, which lets a test make the engine fail later.
  SetupScreenTest()
      : ui_(&log_),
        screen_(ui_.Controls(), {dir_.path(),
                                 [this](const std::string& name) {
                                   log_.push_back("start engine " + name);
                                   return engineStarts_;
                                 },
                                 [this] { log_.push_back("show Form1"); }}) {
    ui_.drive1.drive = "/";
    testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(4, "120 kV, comma, inside"));
    testing::WriteFile(dir_.path() / "N0.CSV", testing::SpectrumCsv(0, "one direction"));
    // Announces three directions but gives two positions, so its comment can be shown while
    // loading it fails.
    testing::WriteFile(dir_.path() / "bad.csv", "a comment\n3\nlabel,1,2\n");
    // The drive and the files must be in place before this, because entering the screen fills the
    // lists from the directory.
    screen_.EnterFromStart();
    ui_.window.Show();
    // Drops what entering and showing wrote, so a test's log starts with its own actions.
    log_.clear();
  }

  // The recording list raises no event by itself, so the screen is told of the click by hand, as
  // the real window would do.
  void Select(const std::string& name) {
    ui_.file1.Select(name);
    screen_.FileClicked();
  }
  void Load(const std::string& name) {
    Select(name);
    screen_.LoadClicked();
  }
  std::filesystem::path Joken() const { return dir_.path() / "joken.dat"; }
  // The complete list of messages with a single warning in it; comparing with it also rules out
  // further messages.
  std::vector<Message> Warnings(const std::string& text) const {
    return {{Message::Kind::kWarning, text}};
  }
  // The order is that of SetupValues, not of the boxes' numbers: distance, rotation width, axial
  // width, diameter, histories. Reading the boxes through BoxNumber() means that the unit in
  // "54.25 cm" is dropped as in a run.
  SetupValues BoxValues() {
    return {BoxNumber(ui_.text2.text), BoxNumber(ui_.text3.text), BoxNumber(ui_.text4.text),
            BoxNumber(ui_.text1.text), BoxNumber(ui_.text5.text)};
  }

  testing::ScratchDirectory dir_;
  EventLog log_;
  testing::RecordingSetupControls ui_;
  // Declared before screen_, like the log and the controls, so that what the screen's callbacks
  // and controls refer to is built before it and destroyed after it.
  bool engineStarts_ = true;
  SetupScreen screen_;
};

// Entering selects no file, so both buttons stay disabled: loading needs a click on a file, and
// starting needs a loaded one.
TEST_F(SetupScreenTest, EntryPointsTheListsAtTheWorkingDirectory) {
  EXPECT_EQ(ui_.dir1.path, dir_.path().string());
  EXPECT_EQ(ui_.file1.path, dir_.path().string());
  EXPECT_EQ(ui_.file1.selected, "");
  EXPECT_EQ(ui_.text5.text, "100000000");
  EXPECT_FALSE(ui_.command1.enabled);
  EXPECT_FALSE(ui_.command3.enabled);
}

TEST_F(SetupScreenTest, AFolderWithoutSpectraPointsAtTheInstalledSamples) {
  EXPECT_EQ(ui_.text6.text, "");
  for (const char* name : {"s120.csv", "N0.CSV", "bad.csv"}) {
    std::filesystem::remove(dir_.path() / name);
  }
  // The files are removed behind the screen's back, so it has to be told to read the directory
  // again.
  screen_.DirectoryChanged();
  EXPECT_NE(ui_.text6.text.find("kelvane --prepare"), std::string::npos) << ui_.text6.text;
  EXPECT_NE(ui_.text6.text.find("spectra"), std::string::npos) << ui_.text6.text;
  // Once a spectrum is there, the pointer goes.
  testing::WriteFile(dir_.path() / "s80.csv", testing::SpectrumCsv(4, "80 kV"));
  screen_.DirectoryChanged();
  EXPECT_EQ(ui_.text6.text, "");
}

TEST_F(SetupScreenTest, FileClickShowsTheWholeCommentAndEnablesOnlyTheLoadButton) {
  Select("s120.csv");
  // The commas belong to the comment, so it must not be cut off at the first one as if it were a
  // table cell.
  EXPECT_EQ(ui_.text6.text, "120 kV, comma, inside");
  EXPECT_TRUE(ui_.command1.enabled);
  EXPECT_FALSE(ui_.command3.enabled);
  EXPECT_FALSE(screen_.SpectrumLoaded());
}

TEST_F(SetupScreenTest, LoadWithoutSelectionWarnsAndChangesNothing) {
  Select("s120.csv");
  // Leaves the state that the load has to refuse: a file was clicked before, but the list no
  // longer has a selection.
  screen_.DirectoryChanged();  // the list reloads with no file selected
  // The number of primitives recorded so far serves as the mark for "nothing was drawn", since
  // even a clear adds one.
  const std::size_t drawn = ui_.picture3.primitives.size();
  screen_.LoadClicked();
  EXPECT_EQ(ui_.dialogs.messages, Warnings(kNoFileSelected));
  EXPECT_FALSE(ui_.command3.enabled);
  EXPECT_EQ(ui_.picture3.primitives.size(), drawn);
  EXPECT_EQ(ui_.text7.text, "");
}

TEST_F(SetupScreenTest, LoadDrawsBothPlotsNamesTheResultAndEnablesStart) {
  const struct {
    const char* file;
    const char* resultName;
    int directions;
  } cases[] = {{"s120.csv", "s120", 5}, {"N0.CSV", "N0", 1}};
  for (const auto& c : cases) {
    Load(c.file);
    EXPECT_TRUE(ui_.dialogs.messages.empty());
    // The suffix is dropped without regard to case: "N0.CSV" gives "N0". The name from the first
    // round was the screen's own, so the second load may replace it.
    EXPECT_EQ(ui_.text7.text, c.resultName);
    EXPECT_TRUE(ui_.command3.enabled);
    // The second round must find 1 direction and not 5 + 1, so a load has to clear the plots
    // before it draws.
    EXPECT_EQ(static_cast<int>(ui_.picture3.Drawn(Kind::kPoint).size()), c.directions);
    EXPECT_EQ(static_cast<int>(ui_.picture4.Drawn(Kind::kCircle).size()), c.directions);
    EXPECT_EQ(screen_.Spectrum().lastDirection, c.directions - 1);
  }
}

TEST_F(SetupScreenTest, FailedLoadNamesTheFileAndKeepsThePreviousSpectrum) {
  Load("s120.csv");
  // A copy, because a reference would follow the screen's spectrum and compare it with itself.
  const SpectrumSet before = screen_.Spectrum();
  Select("bad.csv");
  // Taken after the click on "bad.csv", which already blanks the plots. From here on the failed
  // load may draw nothing more.
  const std::size_t drawn3 = ui_.picture3.primitives.size(),
                    drawn4 = ui_.picture4.primitives.size();
  screen_.LoadClicked();
  ASSERT_EQ(ui_.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui_.dialogs.messages[0].kind, Message::Kind::kWarning);
  EXPECT_NE(ui_.dialogs.messages[0].text.find("bad.csv"), std::string::npos);
  EXPECT_EQ(screen_.Spectrum().comment, before.comment);
  EXPECT_EQ(screen_.Spectrum().fluence, before.fluence);
  EXPECT_EQ(screen_.LoadedFileName(), "s120.csv");
  EXPECT_EQ(ui_.picture3.primitives.size(), drawn3);
  EXPECT_EQ(ui_.picture4.primitives.size(), drawn4);
  EXPECT_FALSE(ui_.command3.enabled);  // the screen no longer shows the loaded spectrum
}

TEST_F(SetupScreenTest, FailedFirstLoadDoesNotEnableStart) {
  Load("bad.csv");
  EXPECT_FALSE(ui_.command3.enabled);
  EXPECT_FALSE(screen_.SpectrumLoaded());
  // The handler is called directly, past the disabled button, so it has to check for a loaded
  // spectrum itself.
  screen_.StartClicked();  // even if clicked, nothing is written
  EXPECT_FALSE(std::filesystem::exists(Joken()));
}

TEST_F(SetupScreenTest, StartWritesTheConditionsStartsTheEngineAndReturns) {
  Load("s120.csv");
  // Nine digits and a value with its unit, so the file must hold neither a rounded count nor the
  // box's raw text.
  ui_.text5.text = "123456789";
  ui_.text2.text = "54.25 cm";
  log_.clear();
  screen_.StartClicked();
  EXPECT_EQ(testing::ReadFile(Joken()),
            FormatRunConditions("s120.csv", "s120", BoxValues(), screen_.Spectrum()));
  // The start screen is shown before this one is hidden, so at no moment is the program left
  // without a window. The wait box comes after the engine has been started.
  EXPECT_EQ(log_, (EventLog{"process events", "start engine s120",
                            "information: " + PleaseWaitText("s120"), "show Form1", "hide Form4"}));
  // The wait box says where the engine is waiting for the user.
  EXPECT_EQ(PleaseWaitText("s120").rfind(kPleaseWait, 0), 0u);
  // The text names the terminal window by the title that the launch plan gives it, "Halvrun1 - "
  // and the run's name. The two must be changed together.
  EXPECT_NE(PleaseWaitText("s120").find("「Halvrun1 - s120」で Enter キーを待っています"),
            std::string::npos);
}

// The limits are inclusive: 10 and 1 pass, 9.9 and 0.99 do not. Text without a number reads as 0
// and is refused by the same limits.
TEST_F(SetupScreenTest, BeamWidthChecks) {
  const struct {
    const char* rotation;  // Text3
    const char* axial;     // Text4
    const char* box;       // the box named by the refusal; null when accepted
  } cases[] = {
      {"10", "1", nullptr},      {"9.9", "1", "回転方向"}, {"10", "0.99", "体軸方向"},
      {"10 cm", "1cm", nullptr}, {"abc", "1", "回転方向"}, {"40", "abc", "体軸方向"},
      {"40", "", "体軸方向"},    {"9", "0.5", "体軸方向"},  // the axial box is tested first
  };
  Load("s120.csv");
  for (const auto& c : cases) {
    // Removing the file each time ties its existence to this round's start. No result file ever
    // appears here, as the engine is a callback, so the accepted rounds are not asked about
    // replacing one.
    std::filesystem::remove(Joken());
    ui_.dialogs.messages.clear();
    log_.clear();
    ui_.text3.text = c.rotation;
    ui_.text4.text = c.axial;
    screen_.StartClicked();
    EXPECT_EQ(std::filesystem::exists(Joken()), c.box == nullptr) << c.rotation << " / " << c.axial;
    ASSERT_EQ(ui_.dialogs.messages.size(), 1u);
    const Message& shown = ui_.dialogs.messages[0];
    if (c.box == nullptr) {
      EXPECT_EQ(shown, (Message{Message::Kind::kInformation, PleaseWaitText("s120")}));
      continue;
    }
    // The fixed report first, then the box and what it allows.
    EXPECT_EQ(shown.kind, Message::Kind::kWarning);
    // rfind() with position 0 can match at the very beginning or not at all, so this checks what
    // the message starts with.
    EXPECT_EQ(shown.text.rfind(std::string(kInputErrorReport) + "\n「" + c.box + "」: ", 0), 0u)
        << shown.text;
    // The std::string on one side makes this a comparison of the texts and not of two pointers.
    EXPECT_NE(shown.text.find(c.box == std::string("回転方向") ? "10 cm 以上 999.9 cm 以下"
                                                               : "1 cm 以上 999.9 cm 以下"),
              std::string::npos)
        << shown.text;
    // The single entry is the warning itself; an engine start or a change of windows would have
    // added more.
    EXPECT_EQ(log_.size(), 1u) << "no engine is started";
  }
}

// A run typed in full-width forms is the run of their ASCII forms.
TEST_F(SetupScreenTest, FullWidthNumbersRunAsTheirAsciiForms) {
  Load("s120.csv");
  ui_.text1.text = "３２";
  ui_.text2.text = "５４．１";
  ui_.text3.text = "４０ｃｍ";
  ui_.text4.text = "　１０";
  ui_.text5.text = "１ｅ６";
  screen_.StartClicked();
  EXPECT_TRUE(ui_.dialogs.messages.size() == 1 &&
              ui_.dialogs.messages[0].kind == Message::Kind::kInformation)
      << (ui_.dialogs.messages.empty() ? "" : ui_.dialogs.messages[0].text);
  // The expected values are written out here instead of coming from BoxValues(), which would read
  // the boxes with the same function that is being checked.
  EXPECT_EQ(testing::ReadFile(Joken()),
            FormatRunConditions("s120.csv", "s120", {54.1, 40, 10, 32, 1e6}, screen_.Spectrum()));
}

// Every value the engine would refuse is refused before anything is written or started, with
// the box at fault named beside the fixed report, the values it allows and what it holds.
TEST_F(SetupScreenTest, RefusedInputNamesTheBoxAndLeavesAnEarlierJokenDatUntouched) {
  // The values are indices into the array of boxes in the loop below, so both must keep the same
  // order.
  enum Box { kName, kHistories, kDistance, kDiameter };
  const struct {
    Box box;
    std::string text;
    const char* boxName;
    // A piece of the message, not the whole of it. The names therefore need several entries to
    // cover the limit, the count and the reason.
    const char* allowed;
  } cases[] = {
      {kName, "../elsewhere", "結果保存ファイル名", "「.」で始まる名前は隠しファイル"},
      {kName, "a\\b", "結果保存ファイル名", "「/」「\\」はフォルダーの区切りなので"},
      {kName, "a\tb", "結果保存ファイル名", "制御文字は、名前には使えません"},
      {kName, std::string(26, 'x'), "結果保存ファイル名",
       "長すぎます: 入力は 26 文字、UTF-8 で 26 バイトです。"},
      // Nine kanji are 27 bytes: the limit and the count are told in characters.
      {kName, "頭部標準撮影条件一", "結果保存ファイル名",
       "半角英数字なら 25 文字、漢字・かなは 8 文字まで（UTF-8 で 25 バイトまで）"},
      {kName, "頭部標準撮影条件一", "結果保存ファイル名",
       "長すぎます: 入力は 9 文字、UTF-8 で 27 バイトです。"},
      {kName, "", "結果保存ファイル名", "名前が入力されていません。"},
      {kHistories, "1e39", "ヒストリー数", "1 以上で"},
      {kHistories, "", "ヒストリー数", "1 以上で"},
      {kHistories, "0.4", "ヒストリー数", "1 以上で"},
      {kHistories, "1e12", "ヒストリー数", "2147483647 ヒストリー以下"},
      {kDistance, "-1e300", "焦点 - 回転中心間距離", "999.9 cm 以下"},
      {kDistance, "1e300", "焦点 - 回転中心間距離", "999.9 cm 以下"},
      {kDistance, "abc", "焦点 - 回転中心間距離", "ファントムの半径 15 cm より大きく"},
      {kDistance, "10", "焦点 - 回転中心間距離", "ファントムの半径 15 cm より大きく"},
      {kDiameter, "-5", "直径", "0.1 cm 以上 999.9 cm 以下"},
      {kDiameter, "0", "直径", "0.1 cm 以上 999.9 cm 以下"},
      {kDiameter, "1000", "直径", "0.1 cm 以上 999.9 cm 以下"},
  };
  Load("s120.csv");
  for (const auto& c : cases) {
    // Known content in the file shows more than its absence would: a refused start must neither
    // rewrite nor delete it.
    testing::WriteFile(Joken(), "earlier");
    ui_.dialogs.messages.clear();
    log_.clear();
    // The four boxes get acceptable values again before one is spoilt, so the refusal can be due
    // to that box alone. The diameter of 30 is where the 15 cm radius in the distance messages
    // comes from.
    ui_.text7.text = "s120";
    ui_.text5.text = "1000";
    ui_.text2.text = "60";
    ui_.text1.text = "30";
    testing::RecordingTextBox* boxes[] = {&ui_.text7, &ui_.text5, &ui_.text2, &ui_.text1};
    boxes[c.box]->text = c.text;
    // With a diameter of 1000 the radius of 500 cm also exceeds the distance of 60 cm. The report
    // must still name the diameter, the box that was typed wrongly.
    screen_.StartClicked();
    ASSERT_EQ(ui_.dialogs.messages.size(), 1u) << c.text;
    const Message& shown = ui_.dialogs.messages[0];
    EXPECT_EQ(shown.kind, Message::Kind::kWarning);
    EXPECT_EQ(shown.text.rfind(std::string(kInputErrorReport) + "\n「" + c.boxName + "」: ", 0), 0u)
        << shown.text;
    EXPECT_NE(shown.text.find(c.allowed), std::string::npos) << shown.text;
    // The input is quoted in escaped form, so a tab in a name is visible in the message and cannot
    // disturb its layout.
    EXPECT_NE(shown.text.find("（入力: " + EscapedText(c.text) + "）"), std::string::npos)
        << shown.text;
    EXPECT_TRUE(IsValidUtf8(shown.text)) << shown.text;
    EXPECT_EQ(testing::ReadFile(Joken()), "earlier") << c.text;
    EXPECT_EQ(log_.size(), 1u) << "no engine is started for " << c.text;
    EXPECT_TRUE(ui_.window.visible);
  }
}

// A run may not silently replace an earlier result of the same name: the user is asked, and
// only a Yes writes joken.dat and starts the engine.
TEST_F(SetupScreenTest, AnExistingResultIsReplacedOnlyWhenTheUserSaysYes) {
  Load("s120.csv");
  testing::WriteFile(dir_.path() / "s120.dose", "a result of 1e6 histories");
  // No comes first: it must leave everything as it was, and the same screen must then accept a
  // Yes.
  for (const bool yes : {false, true}) {
    std::filesystem::remove(Joken());
    log_.clear();
    ui_.dialogs.answer = yes;
    screen_.StartClicked();
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.front(), "question: " + ReplaceQuestion("s120"));
    EXPECT_EQ(std::filesystem::exists(Joken()), yes);
    EXPECT_EQ(log_.size(), yes ? 6u : 1u);  // question, events, engine, wait, start screen, hide
    EXPECT_EQ(ui_.window.visible, !yes);
    // The accepted start has hidden the window. Setting the flag directly restores it without
    // writing to the log.
    ui_.window.visible = true;
  }
  // Yes permits the replacement but does not carry it out: the screen leaves the old result alone,
  // and the callback in the engine's place writes none.
  EXPECT_EQ(testing::ReadFile(dir_.path() / "s120.dose"), "a result of 1e6 histories");
  EXPECT_NE(ReplaceQuestion("s120").find("「s120.dose」はすでにあります"), std::string::npos);

  // Another name asks nothing.
  ui_.text7.text = "s120_new";
  log_.clear();
  screen_.StartClicked();
  EXPECT_EQ(log_.front(), "process events");
}

// A file's bytes and name reach a message box quoted in valid UTF-8 (other bytes as \xNN), so
// that the box's fixed text reads as it is.
TEST_F(SetupScreenTest, MessagesQuoteFilesAndNamesInValidUtf8) {
  const struct {
    std::string file;
    std::string text;       // the file's content; a FIFO when empty
    // Null marks the files that are already refused at the click, where a load is not attempted.
    const char* fixedText;  // where a load, not the click, fails
    const char* quoted;
  } cases[] = {
      {"cell.csv", "a comment\n4\nlabel,\x8C\x8B,1,2,3,4\n", "スペクトルファイルを読み込めません\n",
       "cell.csv:3: column 2: expected the off-axis position of direction 0, found \"\\x8C\\x8B\""},
      {"\x8C\x8B\x89\xCA.csv", "a comment\n3\nlabel,1,2\n", "スペクトルファイルを読み込めません\n",
       "\\x8C\\x8B\\x89\\xCA.csv:3: column 4: expected the off-axis position of direction 2"},
      // Neither hangs nor loads: the click on it is refused.
      {"fifo.csv", "", nullptr, "fifo.csv: cannot read the file: it is not a regular file"},
      {"\x8C\x8B.csv", "", nullptr,
       "\\x8C\\x8B.csv: cannot read the file: it is not a regular file"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = dir_.path() / c.file;
    if (c.text.empty()) {
      // Opening a FIFO for reading waits until something writes to it, so the screen has to look
      // at the kind of file before it opens it.
      testing::MakeSpecialFile(path, testing::SpecialFile::kFifo);
    } else {
      testing::WriteFile(path, c.text);
    }
    const testing::FifoUnblocker unblocker(path);
    ui_.dialogs.messages.clear();
    // An earlier round may have left the button enabled. Cleared here, it shows what this click
    // alone decides.
    ui_.command1.enabled = false;
    Select(c.file);
    EXPECT_EQ(ui_.command1.enabled, c.fixedText != nullptr) << c.quoted;
    // The first two files have a readable comment, so the click succeeds and the fault further
    // down is found by the load.
    if (c.fixedText != nullptr) screen_.LoadClicked();
    ASSERT_EQ(ui_.dialogs.messages.size(), 1u) << c.quoted;
    const std::string& message = ui_.dialogs.messages[0].text;
    EXPECT_TRUE(IsValidUtf8(message)) << message;
    // For a refusal at the click the expected beginning is empty, which matches anything; those
    // messages are judged by the quoted part below.
    EXPECT_EQ(message.rfind(c.fixedText != nullptr ? c.fixedText : "", 0), 0u) << message;
    EXPECT_NE(message.find(c.quoted), std::string::npos) << message;
    EXPECT_FALSE(screen_.SpectrumLoaded());
  }
}

TEST_F(SetupScreenTest, EngineThatCannotStartIsReportedAfterJokenDatIsRewritten) {
  Load("s120.csv");
  testing::WriteFile(Joken(), "earlier");
  engineStarts_ = false;
  log_.clear();
  screen_.StartClicked();
  // The conditions are written before the engine is started, so they are the new ones even though
  // the start fails. The log ends with the warning: no wait box, and the windows stay as they are.
  EXPECT_EQ(log_, (EventLog{"process events", "start engine s120",
                            std::string("warning: ") + kEngineNotStarted}));
  EXPECT_EQ(testing::ReadFile(Joken()),
            FormatRunConditions("s120.csv", "s120", BoxValues(), screen_.Spectrum()));
  EXPECT_TRUE(ui_.window.visible);
}

TEST_F(SetupScreenTest, UnwritableJokenDatIsReportedAndNoEngineStarts) {
  Load("s120.csv");
  // A directory cannot be opened for writing as a file, which makes the write fail whatever rights
  // the user has.
  std::filesystem::create_directory(Joken());  // a directory where the file should go
  log_.clear();
  screen_.StartClicked();
  // The warning stands alone, without "process events" before it, so the failure ends the start
  // before the part that leads to the engine.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind(std::string("warning: ") + kConditionsNotWritten + "\n", 0), 0u)
      << log_[0];
}

// The comment, the plots, the result name and the run describe one file: a click on a file
// that is not the loaded one blanks the plots and the name and disables the start button until
// that file is loaded in turn.
TEST_F(SetupScreenTest, ClickOnAnotherFileClearsWhatBelongedToTheLoadedOne) {
  testing::WriteFile(dir_.path() / "s80.csv", testing::SpectrumCsv(4, "80 kV", 80.0));
  Load("s120.csv");
  // Clicking the loaded file again must not count as a change, or a stray click would force the
  // user to load it once more.
  Select("s120.csv");  // the loaded file itself: nothing changes
  EXPECT_TRUE(ui_.command3.enabled);
  EXPECT_FALSE(ui_.picture3.ClearedAndEmpty());
  EXPECT_EQ(ui_.text7.text, "s120");

  Select("s80.csv");
  EXPECT_EQ(ui_.text6.text, "80 kV");
  EXPECT_TRUE(ui_.picture3.ClearedAndEmpty());
  EXPECT_TRUE(ui_.picture4.ClearedAndEmpty());
  EXPECT_EQ(ui_.text7.text, "");
  EXPECT_FALSE(ui_.command3.enabled);
  EXPECT_FALSE(screen_.ReadyToStart());
  log_.clear();
  screen_.StartClicked();  // a start that slipped through runs nothing
  // An empty log also means no warning and no question: with nothing loaded for the shown file,
  // the start is ignored silently.
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(std::filesystem::exists(Joken()));

  // The selection is still on "s80.csv", so loading now is enough to bring the plots, the name and
  // the start button back together.
  screen_.LoadClicked();
  EXPECT_EQ(ui_.text7.text, "s80");
  screen_.StartClicked();
  EXPECT_EQ(testing::ReadFile(Joken()),
            FormatRunConditions("s80.csv", "s80", BoxValues(), screen_.Spectrum()));
}

// A name the user typed belongs to the user, not to the file: another file's click and load
// keep it, and the run is written under it.
TEST_F(SetupScreenTest, ATypedResultNameSurvivesAChangeOfSpectrum) {
  testing::WriteFile(dir_.path() / "s80.csv", testing::SpectrumCsv(4, "80 kV", 80.0));
  Load("s120.csv");
  // Set without an event, so the screen can tell a typed name from its own just by what the box
  // holds: this differs from the "s120" it put there.
  ui_.text7.text = "patient 7";
  Select("s80.csv");
  EXPECT_EQ(ui_.text7.text, "patient 7");
  EXPECT_FALSE(ui_.command3.enabled);
  screen_.LoadClicked();
  EXPECT_EQ(ui_.text7.text, "patient 7");
  screen_.StartClicked();
  EXPECT_EQ(testing::ReadFile(Joken()),
            FormatRunConditions("s80.csv", "patient 7", BoxValues(), screen_.Spectrum()));
  // Emptied, the box takes the next file's name again.
  ui_.text7.text = "";
  Load("s120.csv");
  EXPECT_EQ(ui_.text7.text, "s120");
}

TEST_F(SetupScreenTest, BackShowsTheStartScreenAndKeepsTheContents) {
  // Going back leaves the controls as they are. It is the next entry from the start screen that
  // resets them.
  Load("s120.csv");
  log_.clear();
  screen_.BackClicked();
  EXPECT_EQ(log_, (EventLog{"show Form1", "hide Form4"}));
  EXPECT_TRUE(ui_.command3.enabled);
  EXPECT_EQ(ui_.text7.text, "s120");
}

// Keeps the remembered values in a map that outlives the screens, in place of a settings file.
class MapMemory : public SetupMemory {
 public:
  std::optional<std::string> Recall(const std::string& key) const override {
    const auto found = values.find(key);
    // A key that was not stored gives no value, which is different from a stored empty text: the
    // first lets the box take its default.
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Remember(const std::string& key, const std::string& value) override { values[key] = value; }
  std::map<std::string, std::string> values;
};

// The boxes keep what was typed across visits (the start screen's entry) and program starts (a
// new screen on the same memory); what was never typed has its default.
TEST_F(SetupScreenTest, TypedValuesComeBackOnTheNextVisitAndTheNextProgramStart) {
  MapMemory memory;
  // Makes each screen on its own set of controls but on the one shared memory. The screen is held
  // by a pointer so that the test can end its life in the middle.
  const auto makeScreen = [&](testing::RecordingSetupControls& ui) {
    ui.drive1.drive = "/";
    return std::make_unique<SetupScreen>(
        ui.Controls(),
        SetupServices{
            dir_.path(), [](const std::string&) { return true; }, [] {}, {}, {}, &memory});
  };
  testing::RecordingSetupControls first(&log_);
  auto screen = makeScreen(first);
  screen->EnterFromStart();
  // The memory is still empty, so the first visit shows the defaults and no result name.
  EXPECT_EQ(first.text1.text, kDefaultPhantomDiameter);
  EXPECT_EQ(first.text5.text, kDefaultHistoryCount);
  EXPECT_EQ(first.text7.text, "");

  first.file1.Select("s120.csv");
  screen->FileClicked();
  screen->LoadClicked();
  first.text1.text = "16";
  first.text2.text = "54.1";
  first.text3.text = "32";
  first.text4.text = "４";  // kept as typed
  first.text5.text = "2e7";
  // Leaving stores the boxes and entering reads them back, so this pair of calls is a complete
  // round through the memory.
  screen->BackClicked();
  screen->EnterFromStart();
  const auto expectTyped = [](const testing::RecordingSetupControls& ui, const char* name) {
    EXPECT_EQ(ui.text1.text, "16");
    EXPECT_EQ(ui.text2.text, "54.1");
    EXPECT_EQ(ui.text3.text, "32");
    EXPECT_EQ(ui.text4.text, "４");
    EXPECT_EQ(ui.text5.text, "2e7");
    EXPECT_EQ(ui.text7.text, name);
  };
  // The loaded file's name was the screen's, not typed: it is not kept.
  expectTyped(first, "");
  EXPECT_FALSE(first.command3.enabled);

  first.text7.text = "my run";
  screen->BackClicked();
  // The first screen is gone and the second gets fresh controls, so nothing but the memory can
  // carry the values over.
  screen.reset();
  testing::RecordingSetupControls second(&log_);
  auto restarted = makeScreen(second);
  restarted->EnterFromStart();
  expectTyped(second, "my run");
}

// The advanced boxes: blank boxes leave the engine its defaults; others become its options, or
// a refusal that names the box, before anything is written or started.
TEST_F(SetupScreenTest, AdvancedBoxesBecomeTheEnginesOptions) {
  testing::RecordingTextBox threads, seed, target;
  // Until this call the screen has no advanced boxes; from here on StartClicked() reads these
  // three.
  screen_.SetAdvancedBoxes(threads, seed, target);
  std::vector<std::string> started;
  SetupScreen& screen = screen_;
  Load("s120.csv");
  const struct {
    const char* threads;
    const char* seed;
    const char* target;
    // The options as the engine receives them: in plain ASCII digits and without blanks, so "１６"
    // becomes "16" and " ７ " becomes "7".
    std::vector<std::string> arguments;  // empty with `refused`
    const char* refused;
  } cases[] = {
      {"", "", "", {}, nullptr},
      {"8",
       "4095",
       "0.5",
       {"--threads", "8", "--seed", "4095", "--target-uncertainty", "0.5"},
       nullptr},
      {"１６",
       " ７ ",
       "２",
       {"--threads", "16", "--seed", "7", "--target-uncertainty", "2"},
       nullptr},
      {"0", "", "", {}, "「スレッド数」: 1 から 4096 の整数"},
      {"4097", "", "", {}, "「スレッド数」: 1 から 4096 の整数"},
      {"2.5", "", "", {}, "「スレッド数」: 1 から 4096 の整数"},
      {"", "4096", "", {}, "「乱数の種」: 0 から 4095 の整数"},
      {"", "-1", "", {}, "「乱数の種」: 0 から 4095 の整数"},
      {"", "", "0", {}, "「目標不確かさ」: 0 % より大きく 100 % 以下の値"},
      {"", "", "abc", {}, "「目標不確かさ」: 0 % より大きく 100 % 以下の値"},
      {"", "", "101", {}, "「目標不確かさ」: 0 % より大きく 100 % 以下の値"},
  };
  for (const auto& c : cases) {
    threads.text = c.threads;
    seed.text = c.seed;
    target.text = c.target;
    // The file from an accepted round would otherwise still be there when a refused round checks
    // that none was written.
    std::filesystem::remove(Joken());
    ui_.dialogs.messages.clear();
    log_.clear();
    screen.StartClicked();
    if (c.refused) {
      // The refusals cover both sides of the ranges: 0 and 4097 threads, seeds -1 and 4096,
      // uncertainties 0 and 101. The fraction 2.5 is refused because threads must be whole.
      ASSERT_EQ(ui_.dialogs.messages.size(), 1u) << c.refused;
      EXPECT_EQ(ui_.dialogs.messages[0].kind, Message::Kind::kWarning);
      EXPECT_NE(ui_.dialogs.messages[0].text.find(c.refused), std::string::npos)
          << ui_.dialogs.messages[0].text;
      EXPECT_FALSE(std::filesystem::exists(Joken()));
      EXPECT_EQ(std::count(log_.begin(), log_.end(), "start engine s120"), 0);
    } else {
      EXPECT_EQ(std::count(log_.begin(), log_.end(), "start engine s120"), 1) << c.threads;
      EXPECT_EQ(screen.EngineArguments(), c.arguments);
    }
  }
}

// The launch plan gives the engine its options after its own name, as they stand.
TEST(EngineOptions, FollowTheEngineInTheTerminalsCommandLine) {
  testing::ScratchDirectory dir;
  std::filesystem::create_directories(dir.path() / "bin");
  for (const char* program : {"Halvrun1", "xterm"}) {
    testing::WriteFile(dir.path() / "bin" / program, "#!/bin/sh\n");
    std::filesystem::permissions(dir.path() / "bin" / program, std::filesystem::perms::owner_all);
  }
  // No directory beside the front end is given, so engine and terminal are both found through the
  // search path. The last member holds the engine's options.
  EngineSearch search{{}, (dir.path() / "bin").string(), dir.path(), {}, {}, {"--seed", "3"}};
  const std::optional<ProcessStart> plan = PlanEngineStart(search, "s120");
  ASSERT_TRUE(plan.has_value());
  ASSERT_GE(plan->arguments.size(), 4u);
  // Just the last four arguments are compared, because xterm gets its title, size and font in
  // front of them. Everything after "-e" belongs to the command that the terminal runs, so the
  // options must follow the engine.
  const std::vector<std::string> tail(plan->arguments.end() - 4, plan->arguments.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-e", (dir.path() / "bin" / "Halvrun1").string(),
                                            "--seed", "3"}));
}

// The spectrum dialog's form as the generator's command line, or a refusal naming the box.
TEST(SpectrumDialog, FormBecomesTheGeneratorsArgumentsOrARefusal) {
  const std::filesystem::path dir = "/work dir";
  SpectrumForm form;
  std::string refusal;
  // The untouched form is valid and names its file after voltage and bowtie. The blank in the
  // directory needs no quoting, as the path is one argument of its own.
  EXPECT_EQ(SpectrumArguments(form, dir, refusal),
            (std::vector<std::string>{"--kv", "120", "--al", "10.68", "--cu", "0", "--bowtie",
                                      "body", "-o", "/work dir/s120_body.csv"}));
  form.tubeVoltage = "１００";
  // Switches the filter from a given thickness to a given half-value layer: "--hvl" takes the
  // place of "--al", and the two are not passed together.
  form.byHalfValueLayer = true;
  form.halfValueLayerMm = "６．９";
  form.copperMm = "0.1";
  form.bowtie = "head";
  form.fileName = "頭部 100kV";
  EXPECT_EQ(SpectrumArguments(form, dir, refusal),
            (std::vector<std::string>{"--kv", "100", "--hvl", "6.9", "--cu", "0.1", "--bowtie",
                                      "head", "-o", "/work dir/頭部 100kV.csv"}));
  // A suffix that is already there, in capitals too, is kept; the name without one above had
  // ".csv" added.
  form.fileName = "Mine.CSV";
  EXPECT_EQ(SpectrumFileName(form), "Mine.CSV");

  const struct {
    // A plain function pointer suffices, since the lambdas below capture nothing.
    void (*spoil)(SpectrumForm&);
    const char* box;
  } refusals[] = {
      {[](SpectrumForm& f) { f.tubeVoltage = "150"; }, "「管電圧」: 30 kV 以上 140 kV 以下"},
      {[](SpectrumForm& f) { f.tubeVoltage = "abc"; }, "「管電圧」"},
      {[](SpectrumForm& f) { f.aluminiumMm = "-1"; }, "「アルミニウム付加フィルタ」"},
      {[](SpectrumForm& f) { f.byHalfValueLayer = true, f.halfValueLayerMm = "0"; }, "「半価層」"},
      {[](SpectrumForm& f) { f.copperMm = "-0.1"; }, "「銅付加フィルタ」"},
      {[](SpectrumForm& f) { f.fileName = "../x"; }, "「ファイル名」"},
      {[](SpectrumForm& f) { f.fileName = std::string(26, 'a'); }, "「ファイル名」"},
  };
  for (const auto& r : refusals) {
    // A new form for each round, with valid defaults, so the one field that is spoilt is the cause
    // of the refusal.
    SpectrumForm spoilt;
    r.spoil(spoilt);
    refusal.clear();
    EXPECT_FALSE(SpectrumArguments(spoilt, dir, refusal).has_value()) << r.box;
    // The message begins with the same fixed report as the set-up screen's refusals, and the name
    // of the box follows somewhere after it.
    EXPECT_EQ(refusal.rfind(kInputErrorReport, 0), 0u) << refusal;
    EXPECT_NE(refusal.find(r.box), std::string::npos) << refusal;
  }
}

// "作成" runs the generator with the form's command line; a file it made is listed, selected
// and loaded, and the run is named after it. A failing generator is reported with its first
// line, an existing file is replaced only on Yes.
TEST_F(SetupScreenTest, MadeSpectrumIsListedSelectedAndLoaded) {
  std::vector<std::vector<std::string>> runs;
  const SpectrumGenerator generator = [&](const std::vector<std::string>& arguments,
                                          std::ostream& out, std::ostream&) {
    runs.push_back(arguments);
    testing::WriteFile(arguments.back(), testing::SpectrumCsv(6, "made here", 90.0));
    out << "wrote it\n";
    return 0;
  };
  SpectrumForm form;
  form.tubeVoltage = "90";
  form.bowtie = "flat";
  // Sends the directory list somewhere else, so that showing the new file has to bring it back to
  // the working directory before the file can be selected.
  ui_.dir1.path = "/";  // the lists elsewhere
  const std::optional<std::string> made =
      MakeSpectrumFile(form, dir_.path(), generator, ui_.dialogs);
  ASSERT_EQ(made, "s90_flat.csv");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].back(), (dir_.path() / "s90_flat.csv").string());
  // Does in one call what the user would do by hand: go to the directory, click the file and load
  // it. The expectations below are those of a normal load.
  screen_.ShowMadeSpectrum(*made);
  EXPECT_EQ(ui_.dir1.path, dir_.path().string());
  EXPECT_EQ(ui_.file1.selected, "s90_flat.csv");
  EXPECT_EQ(ui_.text6.text, "made here");
  EXPECT_TRUE(screen_.ReadyToStart());
  EXPECT_EQ(screen_.LoadedFileName(), "s90_flat.csv");
  EXPECT_EQ(ui_.text7.text, "s90_flat");
  EXPECT_TRUE(ui_.dialogs.messages.empty());

  // Made again: the user is asked first, and No leaves the file alone.
  EXPECT_FALSE(MakeSpectrumFile(form, dir_.path(), generator, ui_.dialogs).has_value());
  EXPECT_EQ(runs.size(), 1u);
  ASSERT_EQ(ui_.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui_.dialogs.messages[0].kind, Message::Kind::kQuestion);

  ui_.dialogs.messages.clear();
  const SpectrumGenerator failing = [](const std::vector<std::string>&, std::ostream&,
                                       std::ostream& err) {
    // Two lines, of which the message may show the first; the usage text is of no help to someone
    // who filled in a dialog.
    err << "kelvane-spectrum: tasmip.csv: no such file\nusage: ...\n";
    return 1;
  };
  // Another name, so that no question about an existing file comes before the failure.
  form.fileName = "other";
  EXPECT_FALSE(MakeSpectrumFile(form, dir_.path(), failing, ui_.dialogs).has_value());
  ASSERT_EQ(ui_.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui_.dialogs.messages[0].text,
            "スペクトルファイルを作成できません。\nkelvane-spectrum: tasmip.csv: no such file");
}

// ---- Finding the engine -------------------------------------------------------------------

class EnginePlanTest : public ::testing::Test {
 protected:
  EnginePlanTest() {
    for (const char* d : {"app", "bin1", "bin2", "work"})
      std::filesystem::create_directory(dir_.path() / d);
  }
  // Writes a small script and sets its rights, so a test can also place a file of the right name
  // that is not executable.
  std::filesystem::path Make(const std::string& relative, bool executable = true) {
    const std::filesystem::path p = dir_.path() / relative;
    testing::WriteFile(p, "#!/bin/sh\n");
    std::filesystem::permissions(
        p, executable ? std::filesystem::perms::owner_all
                      : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return p;
  }
  EngineSearch Search() const {
    // The search path has an empty entry between its two directories. The search has to get past
    // it, since some tests find their program in bin2.
    return {dir_.path() / "app",
            (dir_.path() / "bin1").string() + "::" + (dir_.path() / "bin2").string(),
            dir_.path() / "work",
            ScreenArea{0, 0, 1366, 768},
            {}};
  }
  testing::ScratchDirectory dir_;
};

// Shows both preferences at once: the engine beside the front end wins over the one on the path,
// and x-terminal-emulator wins over the xterm in the same directory. A terminal not known to be
// xterm gets a title and the command, but no xterm options for size or font.
TEST_F(EnginePlanTest, PrefersTheEngineBesideTheFrontEndAndTheDebianTerminal) {
  const auto beside = Make("app/Halvrun1");
  Make("bin1/Halvrun1");
  Make("bin2/xterm");
  const auto debian = Make("bin2/x-terminal-emulator");
  EXPECT_EQ(PlanEngineStart(Search(), "s120"),
            (ProcessStart{debian.string(),
                          {"-T", "Halvrun1 - s120", "-e", beside.string()},
                          dir_.path() / "work"}));
}

TEST_F(EnginePlanTest, FallsBackToPathAndXterm) {
  // A file that cannot be executed is passed over, although it lies in the preferred place.
  Make("app/Halvrun1", false);  // not executable
  const auto onPath = Make("bin2/Halvrun1");
  const auto xterm = Make("bin1/xterm");
  // The place centres the window on the 1366 by 768 screen: offsets of 127 and 13 correspond to a
  // window of 1112 by 742 pixels, as (1366 - 1112) / 2 = 127 and (768 - 742) / 2 = 13.
  EXPECT_EQ(PlanEngineStart(Search(), "s120"),
            (ProcessStart{xterm.string(),
                          {"-T", "Halvrun1 - s120", "-geometry", "100x32+127+13", "-fa",
                           "Monospace", "-fs", "11", "-e", onPath.string()},
                          dir_.path() / "work"}));
}

TEST_F(EnginePlanTest, NothingToStartWithoutEngineOrTerminal) {
  Make("bin1/xterm");
  // First a terminal without an engine, then an engine without a terminal; either one alone gives
  // no plan.
  EXPECT_EQ(PlanEngineStart(Search(), "s120"), std::nullopt);
  std::filesystem::remove(dir_.path() / "bin1/xterm");
  Make("app/Halvrun1");
  EXPECT_EQ(PlanEngineStart(Search(), "s120"), std::nullopt);

  int starts = 0;
  const auto launch =
      MakeEngineLauncher(Search(), [&](const ProcessStart&) { return ++starts, true; });
  EXPECT_FALSE(launch("s120"));
  // Without a plan the launcher answers false by itself and does not call the starter.
  EXPECT_EQ(starts, 0);
}

TEST_F(EnginePlanTest, LauncherReportsTheStartersAnswer) {
  Make("app/Halvrun1");
  Make("bin1/xterm");
  std::vector<ProcessStart> started;
  // Caught by reference, so the answer can change between two launches of the same launcher.
  bool answer = false;
  const auto launch = MakeEngineLauncher(Search(), [&](const ProcessStart& p) {
    started.push_back(p);
    return answer;
  });
  EXPECT_FALSE(launch("s120"));
  answer = true;
  EXPECT_TRUE(launch("run 2"));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].arguments.front(), "-T");
  // The blank in the run's name stays inside the title, which is passed as a single argument.
  EXPECT_EQ(started[1].arguments[1], "Halvrun1 - run 2");
  EXPECT_EQ(started[1].arguments.back(), (dir_.path() / "app/Halvrun1").string());
}

// Debian's x-terminal-emulator that is xterm underneath gets xterm's size, font and place; a
// name that looks like an option stays inside the title; an unknown screen leaves the place to
// the window manager.
TEST_F(EnginePlanTest, XtermBehindTheAlternativesLinkGetsItsSizeAndTitle) {
  const auto engine = Make("app/Halvrun1");
  const auto xterm = Make("bin2/xterm");
  // The link has to be followed to learn that xterm is behind it, but the plan still names the
  // link as the program.
  std::filesystem::create_symlink(xterm, dir_.path() / "bin1/x-terminal-emulator");
  EngineSearch search = Search();
  // This screen does not begin at (0, 0), so its corner is added to the centred place: 100 + (1920
  // - 1112) / 2 = 504 and 50 + (1040 - 742) / 2 = 199.
  search.screen = {100, 50, 1920, 1040};
  const auto plan = PlanEngineStart(search, "-e");
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->program, (dir_.path() / "bin1/x-terminal-emulator").string());
  EXPECT_EQ(plan->arguments,
            (std::vector<std::string>{"-T", "Halvrun1 - -e", "-geometry", "100x32+504+199", "-fa",
                                      "Monospace", "-fs", "11", "-e", engine.string()}));
  search.screen = {};
  // Argument 3 is the value after "-geometry", behind "-T" and the title. With an empty screen
  // area it holds the size without an offset.
  EXPECT_EQ(PlanEngineStart(search, "s120")->arguments[3], "100x32");
}

}  // namespace
}  // namespace kelvane::frontend
