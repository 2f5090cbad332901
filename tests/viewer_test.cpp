// The viewer's screen steps, dose maps and pointer read-outs, against recording controls.
#include "frontend/viewer/viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/viewer/number_text.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_test_support.h"

namespace kelvane::frontend {
namespace {

using testing::CellPercent;
using testing::NamedGrid;
using testing::Primitive;
using testing::RecordingOverlayLine;
using testing::RecordingSurface;
using testing::ViewerRig;
using Kind = Primitive::Kind;

RecordingOverlayLine& Overlay(ViewerRig& rig, int number) {
  return dynamic_cast<RecordingOverlayLine&>(rig.viewer->Line(number));
}

std::vector<Primitive> Circles(const RecordingSurface& s) {
  return s.Drawn(Kind::kCircle);
}

TEST(DoseColour, FallsFromWhiteToPureRed) {
  struct {
    double percent;
    int greenBlue;
  } const cases[] = {{0, 255}, {50, 127}, {99.9, 0}, {100, 0}, {120, 0}, {10, 229}, {-5, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(DoseColour(c.percent), (ui::Rgb{255, c.greenBlue, c.greenBlue})) << c.percent;
  }
}

TEST(ViewerScreenLoad, SetsUpSurfacesDrawsTheScaleAndHidesEveryOverlayLine) {
  ViewerRig rig;
  struct {
    RecordingSurface* surface;
    double left, top, scaleX, scaleY;
  } const coordinates[] = {
      {&rig.picture1, -178, -178, 1, 1}, {&rig.picture2, -178, -178, 1, 1},
      {&rig.picture3, -178, -178, 1, 1}, {&rig.picture6, -206, -178, 1, 1},
      {&rig.picture5, -178, 220, 1, -1}, {&rig.picture7, 0, 262, 6.9, -1},
  };
  for (const auto& c : coordinates) {
    EXPECT_EQ(c.surface->left, c.left);
    EXPECT_EQ(c.surface->top, c.top);
    EXPECT_DOUBLE_EQ(c.surface->scaleX, c.scaleX);
    EXPECT_EQ(c.surface->scaleY, c.scaleY);
  }

  // Colour scale: 256 levels from white at 0 to red at 255, then eleven ticks every 25.5.
  const auto bar = rig.picture7.Drawn(Kind::kLine);
  ASSERT_EQ(bar.size(), 256u + 11u);
  for (int i = 0; i <= 255; ++i) {
    const Primitive& p = bar[static_cast<std::size_t>(i)];
    EXPECT_EQ(std::vector<double>({p.x1, p.y1, p.x2, p.y2}),
              std::vector<double>({0, 1.0 * i, 5, 1.0 * i}));
    EXPECT_EQ(p.colour, (ui::Rgb{255, 255 - i, 255 - i}));
  }
  for (int k = 0; k <= 10; ++k) {
    const Primitive& p = bar[256 + static_cast<std::size_t>(k)];
    EXPECT_EQ(std::vector<double>({p.x1, p.y1, p.x2, p.y2}),
              std::vector<double>({4, 25.5 * k, 6, 25.5 * k}));
    EXPECT_EQ(p.colour, ui::kBlack);
  }

  // Overlay lines: where they lie, their colour, all hidden.
  struct {
    RecordingSurface* surface;
    std::vector<int> numbers;
  } const owners[] = {
      {&rig.picture1, {4, 5, 13, 14, 17, 18, 27}},
      {&rig.picture2, {6, 7, 19, 20, 21, 22, 28}},
      {&rig.picture3, {8, 9, 23, 24, 25, 26, 29}},
      {&rig.picture6, {2, 3, 11, 12, 15, 16, 10}},
      {&rig.picture5, {30}},
  };
  for (const auto& owner : owners) {
    ASSERT_EQ(owner.surface->overlays.size(), owner.numbers.size());
    for (std::size_t i = 0; i < owner.numbers.size(); ++i) {
      EXPECT_EQ(owner.surface->overlays[i].get(), &rig.viewer->Line(owner.numbers[i]));
    }
  }
  struct {
    int number;
    double x1, y1, x2, y2;
    bool blue;
  } const lines[] = {
      {4, -170, 0, 170, 0, false},  {5, 0, -170, 0, 170, false},    {13, -100, -5, -100, 5, false},
      {14, 100, -5, 100, 5, false}, {17, -5, -100, 5, -100, false}, {18, -5, 100, 5, 100, false},
      {26, -5, 100, 5, 100, false}, {2, -206, 0, 210, 0, false},    {3, 0, -160, 0, 166, false},
      {10, 0, -160, 0, 166, true},  {11, -100, -5, -100, 5, false}, {16, -5, 100, 5, 100, false},
      {27, 0, -170, 0, 170, true},  {29, 0, -170, 0, 170, true},    {30, 0, 200, 0, 0, true},
  };
  for (const auto& l : lines) {
    const RecordingOverlayLine& line = Overlay(rig, l.number);
    EXPECT_EQ(std::vector<double>({line.x1, line.y1, line.x2, line.y2}),
              std::vector<double>({l.x1, l.y1, l.x2, l.y2}))
        << "Line" << l.number;
    EXPECT_EQ(line.colour, l.blue ? ui::kBlue : ui::kBlack) << "Line" << l.number;
  }
  for (int n = 2; n <= 30; ++n) EXPECT_FALSE(Overlay(rig, n).visible) << "Line" << n;
  EXPECT_EQ(rig.state->dataShown, 0);
  // The bar's labels.
  const char* labels[] = {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
  for (std::size_t k = 0; k < 11; ++k) EXPECT_EQ(rig.scaleLabels[k].text, labels[k]);
}

TEST(DrawLoadedResult, DrawsEveryRingOfThePhantomAndShowsTheAxes) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 30);  // R = 150

  // Axial images: the outline at R + 1, then rings 1..150 of slice 1 in their component's colours.
  struct {
    RecordingSurface* surface;
    int component;
  } const axial[] = {{&rig.picture1, 1}, {&rig.picture2, 2}, {&rig.picture3, 0}};
  for (const auto& a : axial) {
    const auto circles = Circles(*a.surface);
    ASSERT_EQ(circles.size(), 151u);
    EXPECT_EQ(circles[0].x2, 151);
    EXPECT_EQ(circles[0].colour, ui::kBlack);
    for (int j = 1; j <= 150; ++j) {
      const Primitive& ring = circles[static_cast<std::size_t>(j)];
      EXPECT_EQ(ring.x2, j);
      EXPECT_EQ(ring.colour, DoseColour(CellPercent(a.component, 1, j)));
    }
    for (const Primitive& p : circles) {
      EXPECT_EQ(p.penWidth, 2);
      EXPECT_EQ(p.x1, 0);
      EXPECT_EQ(p.y1, 0);
    }
  }

  // Sagittal image: four mirrored 5-mm strips per slice and ring, then the frame.
  const auto segments = rig.picture6.Drawn(Kind::kLine);
  ASSERT_EQ(segments.size(), 4u * 40u * 150u);
  const Primitive* slice8ring37 = &segments[(7 * 150 + 36) * 4];
  const std::vector<std::vector<double>> strips = {
      {35, 37, 40, 37}, {35, -37, 40, -37}, {-35, 37, -40, 37}, {-35, -37, -40, -37}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Primitive& p = slice8ring37[i];
    EXPECT_EQ(std::vector<double>({p.x1, p.y1, p.x2, p.y2}), strips[i]);
    EXPECT_EQ(p.colour, DoseColour(CellPercent(0, 8, 37)));
    EXPECT_EQ(p.penWidth, 1);
  }
  const auto frame = rig.picture6.Drawn(Kind::kRectangle);
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_EQ(std::vector<double>({frame[0].x1, frame[0].y1, frame[0].x2, frame[0].y2}),
            std::vector<double>({-201, 151, 201, -151}));

  EXPECT_EQ(rig.text4.text, " 0 -  5");
  EXPECT_EQ(rig.state->selectedSlice, 1);
  EXPECT_EQ(rig.state->dataShown, 1);
  for (int n = 2; n <= 26; ++n) EXPECT_TRUE(Overlay(rig, n).visible) << "Line" << n;
  for (int n = 27; n <= 30; ++n) EXPECT_FALSE(Overlay(rig, n).visible) << "Line" << n;
  for (const auto* label : {&rig.label32, &rig.label33, &rig.label35, &rig.label36, &rig.keysHint})
    EXPECT_TRUE(label->visible);
  // Each picture is cleared before it is drawn; the header panel keeps the file's conditions.
  for (const RecordingSurface* s :
       {&rig.picture1, &rig.picture2, &rig.picture3, &rig.picture5, &rig.picture6}) {
    ASSERT_FALSE(s->primitives.empty());
    EXPECT_EQ(s->primitives.front().kind, Kind::kClear);
  }
  EXPECT_TRUE(rig.picture4.primitives.empty());
}

// Whether every text of the profile lies on its surface (x from -178, y from 220 down) and no
// two overlap, by the surface's own measure of the texts.
::testing::AssertionResult ProfileTextsFit(RecordingSurface& s) {
  struct Box {
    std::string text;
    double left, right, top, bottom;
  };
  std::vector<Box> boxes;
  for (const Primitive& p : s.Drawn(Kind::kText)) {
    // The primitive keeps its font's name and size: measure it in that size.
    const double points = std::stod(p.font.substr(p.font.rfind(' ') + 1));
    s.SetFont("Times New Roman", points);
    // The line's height, less the blank above and below the letters.
    const double height = s.TextHeight();
    boxes.push_back(
        {p.text, p.x1, p.x1 + s.TextWidth(p.text), p.y1 - 0.2 * height, p.y1 - 0.8 * height});
  }
  s.SetFont("Times New Roman", 14.25);
  const double right = -178 + s.PixelWidth(), bottom = 220 - s.PixelHeight();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    if (a.left < -178 || a.right > right || a.top > 220 || a.bottom < bottom)
      return ::testing::AssertionFailure() << "\"" << a.text << "\" leaves the surface";
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      if (a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top) {
        return ::testing::AssertionFailure() << "\"" << a.text << "\" at " << a.left
                                             << " overlaps \"" << b.text << "\" at " << b.left;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every phantom's profile has its numbers, titles and legend on the surface and apart, and a
// legend naming each curve beside a line of its colour.
TEST(DrawProfile, LabelsFitAndTheLegendNamesEachCurve) {
  for (const double diameter : {32.0, 16.0, 30.0, 30.5, 34.0, 20.0, 10.0, 2.0}) {
    ViewerRig rig;
    rig.ShowGrid(NamedGrid(), diameter);
    EXPECT_TRUE(ProfileTextsFit(rig.picture5)) << diameter;
    const auto drawn = rig.picture5.SinceLastClear();
    for (const auto& [name, colour] :
         {std::pair{"Primary", ui::kBrightRed}, std::pair{"Scattered", ui::kBlue},
          std::pair{"Total", ui::kBlack}}) {
      const auto text = std::find_if(drawn.begin(), drawn.end(), [&](const Primitive& p) {
        return p.kind == Kind::kText && p.text == name;
      });
      ASSERT_NE(text, drawn.end()) << name << " at " << diameter;
      const Primitive& swatch = *(text - 1);
      EXPECT_EQ(swatch.kind, Kind::kLine) << name;
      EXPECT_EQ(swatch.colour, colour) << name;
      EXPECT_LT(swatch.x2, text->x1) << name;
      EXPECT_LT(text->x1 - swatch.x2, 5) << name;
    }
    // The radius's title is there once, beside the dose's or on its own.
    int radiusTitles = 0;
    for (const Primitive& p : rig.picture5.Drawn(Kind::kText))
      radiusTitles += p.text.find("(mm)") != std::string::npos;
    EXPECT_EQ(radiusTitles, 1) << diameter;
  }
}

TEST(DrawProfile, FrameGridLabelsAndCurves) {
  struct {
    double diameter;
    int rings;
    std::string radiusText;
  } const cases[] = {{30, 150, " 150"}, {30.5, 152, " 152.5"}};
  for (const auto& c : cases) {
    ViewerRig rig;
    rig.ShowGrid(NamedGrid(), c.diameter);
    const double r = 5 * c.diameter;
    EXPECT_EQ(Circles(rig.picture1)[0].x2, r + 1);
    EXPECT_EQ(Circles(rig.picture1).size(), 1u + c.rings);

    const auto drawn = rig.picture5.SinceLastClear();
    // Frame with a 1-pixel pen first, with a 2-pixel pen last.
    ASSERT_EQ(drawn.front().kind, Kind::kRectangle);
    EXPECT_EQ(std::vector<double>(
                  {drawn.front().x1, drawn.front().y1, drawn.front().x2, drawn.front().y2}),
              std::vector<double>({-r, 0, r, 200}));
    EXPECT_EQ(drawn.front().penWidth, 1);
    ASSERT_EQ(drawn.back().kind, Kind::kRectangle);
    EXPECT_EQ(drawn.back().penWidth, 2);

    std::vector<double> greyX, greyY;
    int blackLines = 0;
    for (const Primitive& p : rig.picture5.Drawn(Kind::kLine)) {
      if (p.y1 == p.y2 && p.x2 - p.x1 == 14) continue;  // a line of the legend
      if (p.colour == ui::kGrey && p.x1 == p.x2) greyX.push_back(p.x1);
      if (p.colour == ui::kGrey && p.y1 == p.y2) greyY.push_back(p.y1);
      if (p.colour == ui::kBlack) ++blackLines;
      EXPECT_EQ(p.penWidth, 1);
    }
    std::vector<double> expectedX;
    for (int x = 0; x <= 150; x += 10) expectedX.insert(expectedX.end(), {1.0 * x, -1.0 * x});
    EXPECT_EQ(greyX, expectedX);
    EXPECT_EQ(greyY, (std::vector<double>{20, 40, 60, 80, 100, 120, 140, 160, 180}));
    EXPECT_EQ(blackLines, 2);  // the centre line and the 50 % line

    std::vector<std::string> texts;
    for (const Primitive& p : rig.picture5.Drawn(Kind::kText)) {
      if (p.y1 == -5 || p.y1 == 220)
        texts.push_back(p.text + " @ " + std::to_string(p.x1 - r) + ", " + std::to_string(p.y1));
    }
    const auto at = [r](const std::string& text, double x, double y) {
      return text + " @ " + std::to_string(x - r) + ", " + std::to_string(y);
    };
    // The numbers and the dose's title where the design has them; the right end's number moved
    // in where it is too wide for the surface. (Where the radius's title and the legend go is
    // checked above, by whether they fit.)
    const double rightNumber = std::min(r - 20, 178 - rig.picture5.TextWidth(c.radiusText));
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [](const std::string& t) {
                                 return t.find("(mm) @") != std::string::npos ||
                                        t.find("Primary") == 0 || t.find("Scattered") == 0 ||
                                        t.find("Total") == 0;
                               }),
                texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{at("0", -3, -5), at(c.radiusText, rightNumber, -5),
                                        at(c.radiusText, -r - 10, -5), at("Dose (%)", -r, 220)}));
    for (const Primitive& p : rig.picture5.Drawn(Kind::kText)) {
      if (p.text == "Dose (%)" || p.text == "Radius (mm)") {
        EXPECT_EQ(p.font, "Times New Roman 14.25");
      }
    }

    EXPECT_TRUE(ProfileTextsFit(rig.picture5));
    // Curves: scattered, primary, total on the right, then the same on the left.
    const auto starts = rig.picture5.Drawn(Kind::kPoint);
    const auto segments = rig.picture5.Drawn(Kind::kLineTo);
    ASSERT_EQ(starts.size(), 6u);
    ASSERT_EQ(segments.size(), 6u * (c.rings - 1));
    const int order[] = {2, 1, 0};
    const ui::Rgb colours[] = {ui::kBlue, ui::kBrightRed, ui::kBlack};
    for (std::size_t curve = 0; curve < 6; ++curve) {
      const int component = order[curve % 3];
      const double side = curve < 3 ? 1 : -1;
      EXPECT_EQ(starts[curve].x1, side);
      EXPECT_DOUBLE_EQ(starts[curve].y1, 2 * CellPercent(component, 1, 1));
      EXPECT_EQ(starts[curve].colour, colours[curve % 3]);
      EXPECT_EQ(starts[curve].penWidth, 2);
      const Primitive& last = segments[(curve + 1) * (c.rings - 1) - 1];
      EXPECT_EQ(last.x2, side * c.rings);
      EXPECT_DOUBLE_EQ(last.y2, 2 * CellPercent(component, 1, c.rings));
      EXPECT_EQ(last.colour, colours[curve % 3]);
    }
  }
}

TEST(DrawLoadedResult, WiderPhantomThanTheGridStopsAtRing200) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 50);  // R = 250
  EXPECT_EQ(Circles(rig.picture3).size(), 201u);
  EXPECT_EQ(Circles(rig.picture3).front().x2, 251);
  EXPECT_EQ(Circles(rig.picture3).back().x2, 200);
  EXPECT_EQ(rig.picture6.Drawn(Kind::kLine).size(), 4u * 40u * 200u);
  EXPECT_EQ(rig.picture5.Drawn(Kind::kLineTo).back().x2, -200);

  rig.viewer->ProbeAtRadius(200, 0, ProbeTest::kSquare);
  EXPECT_EQ(rig.text3.text, FormatFixed(CellPercent(0, 1, 200), 1, 1));
  rig.viewer->ProbeAtRadius(230, 0,
                            ProbeTest::kXOnly);  // inside the stated phantom, beyond the grid
  EXPECT_EQ(rig.text3.text, "");
  EXPECT_FALSE(Overlay(rig, 30).visible);
}

// A header diameter far beyond any phantom (a damaged or hand-made file) still draws in bounded
// time: the profile's grid stops at the last ring, as the rings do.
TEST(DrawLoadedResult, AbsurdDiameterDrawsABoundedProfileGrid) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 1e300);
  int greyVerticals = 0;
  for (const Primitive& p : rig.picture5.Drawn(Kind::kLine))
    greyVerticals += p.colour == ui::kGrey && p.x1 == p.x2;
  EXPECT_EQ(greyVerticals, 2 * 21);  // 0, +-10, ..., +-200
  EXPECT_EQ(Circles(rig.picture3).size(), 201u);
}

// Slice `slice` of the named grid with doses whose read-outs ("##0.0") differ from ring to ring:
// 0.15 % a ring, in the component's band.
LoadedDoseGrid WithReadableRings(LoadedDoseGrid grid, int slice) {
  for (int c = 0; c <= 2; ++c) {
    for (int r = 1; r <= kTallyRings; ++r) grid.At(c, slice, r) = (33.0 * c + 0.15 * r) / 100;
  }
  return grid;
}

TEST(ProbeAtRadius, ReadsTheRingUnderTheCursorLine) {
  ViewerRig rig;
  const LoadedDoseGrid grid = WithReadableRings(NamedGrid(), 8);
  rig.ShowGrid(grid, 30);
  struct {
    double x, y;
    ProbeTest test;
    const char* radius;
    int ring;  // 0: outside
  } const cases[] = {
      {0, 0, ProbeTest::kSquare, "0", 1},          {37.5, 0, ProbeTest::kSquare, "37.5", 38},
      {38.5, 0, ProbeTest::kSquare, "38.5", 38},   {36.5, 0, ProbeTest::kSquare, "36.5", 36},
      {-37, 0, ProbeTest::kSquare, "37", 37},      {0.3, 0, ProbeTest::kSquare, "0.3", 1},
      {37, 140, ProbeTest::kSquare, "37", 37},     {37, 160, ProbeTest::kSquare, "", 0},
      {150, -150, ProbeTest::kSquare, "150", 150}, {150.5, 0, ProbeTest::kSquare, "", 0},
      {37, -20, ProbeTest::kXOnly, "37", 37},      {37, 160, ProbeTest::kXOnly, "37", 37},
      {-151, 0, ProbeTest::kXOnly, "", 0},
  };
  rig.state->selectedSlice = 8;
  for (const auto& c : cases) {
    rig.viewer->ProbeAtRadius(c.x, c.y, c.test);
    EXPECT_EQ(rig.text5.text, c.radius) << c.x << ", " << c.y;
    for (int n = 27; n <= 30; ++n) {
      const RecordingOverlayLine& line = Overlay(rig, n);
      EXPECT_EQ(line.visible, c.ring != 0) << "Line" << n << " at " << c.x << ", " << c.y;
      if (c.ring != 0) {
        EXPECT_EQ(line.x1, static_cast<float>(c.x));
        EXPECT_EQ(line.x2, static_cast<float>(c.x));
      }
    }
    if (c.ring == 0) {
      for (const auto* t : {&rig.text1, &rig.text2, &rig.text3}) EXPECT_EQ(t->text, "");
    } else {
      EXPECT_EQ(rig.text1.text, FormatFixed(100 * grid.At(1, 8, c.ring), 1, 1))
          << c.x << ", " << c.y;
      EXPECT_EQ(rig.text2.text, FormatFixed(100 * grid.At(2, 8, c.ring), 1, 1));
      EXPECT_EQ(rig.text3.text, FormatFixed(100 * grid.At(0, 8, c.ring), 1, 1));
    }
  }
  const RecordingOverlayLine& profileCursor = Overlay(rig, 30);
  rig.viewer->ProbeAtRadius(-12, 0, ProbeTest::kXOnly);
  EXPECT_EQ(
      std::vector<double>({profileCursor.x1, profileCursor.y1, profileCursor.x2, profileCursor.y2}),
      std::vector<double>({-12, 200, -12, 0}));
  EXPECT_EQ(Overlay(rig, 28).y1, -170);
  EXPECT_EQ(Overlay(rig, 28).y2, 170);

  // The read-out pattern "##0.0".
  rig.state->grid.At(1, 8, 5) = 0.1235;
  rig.state->grid.At(2, 8, 5) = 0;
  rig.state->grid.At(0, 8, 5) = 1.2;
  rig.viewer->ProbeAtRadius(5, 0, ProbeTest::kSquare);
  EXPECT_EQ(rig.text1.text, "12.4");
  EXPECT_EQ(rig.text2.text, "0.0");
  EXPECT_EQ(rig.text3.text, "120.0");
}

TEST(SelectAxialPlane, ClickOnTheSagittalImageChoosesTheSlice) {
  struct {
    double x;
    int slice;  // 0: outside, nothing selected
    const char* range;
    double marker;
  } const cases[] = {
      {-37, 8, "35 - 40", -37},      {0, 1, "0 - 5", 1},
      {4.99, 1, "0 - 5", 4.99f},     {5, 2, "5 - 10", 5},
      {204, 0, " 0 -  5", 0},        {200, 40, "195 - 200", 200},
      {-200, 40, "195 - 200", -200}, {199.9, 40, "195 - 200", 199.9f},
  };
  for (const auto& c : cases) {
    ViewerRig rig;
    rig.ShowGrid(NamedGrid(), 30);
    rig.viewer->ShowAxialPosition(c.x);
    const std::size_t drawnBefore = rig.picture1.primitives.size();
    rig.viewer->SelectAxialPlane(c.x);
    const RecordingOverlayLine& marker = Overlay(rig, 10);
    EXPECT_EQ(std::vector<double>({marker.x1, marker.y1, marker.x2, marker.y2}),
              std::vector<double>({c.marker, -160, c.marker, 166}))
        << c.x;
    EXPECT_EQ(rig.text4.text, c.range) << c.x;
    if (c.slice == 0) {
      EXPECT_EQ(rig.state->selectedSlice, 1);
      EXPECT_EQ(rig.text6.text, "");
      EXPECT_EQ(rig.picture1.primitives.size(), drawnBefore);
      continue;
    }
    EXPECT_EQ(rig.state->selectedSlice, c.slice) << c.x;
    // Axial images and profile cleared and drawn again for the new slice; the sagittal image stays.
    for (auto* s : {&rig.picture1, &rig.picture2, &rig.picture3}) {
      const auto circles = Circles(*s);
      ASSERT_EQ(circles.size(), 151u);
      EXPECT_EQ(circles.back().x2, 150);
    }
    EXPECT_EQ(Circles(rig.picture2)[37].colour, DoseColour(CellPercent(2, c.slice, 37)));
    EXPECT_DOUBLE_EQ(rig.picture5.Drawn(Kind::kPoint)[0].y1, 2 * CellPercent(2, c.slice, 1));
    const auto texts = rig.picture5.Drawn(Kind::kText);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const Primitive& t) { return t.y1 == 110 && t.text == "50"; }),
              1);
    EXPECT_EQ(rig.picture6.Drawn(Kind::kLine).size(), 4u * 40u * 150u);
  }
}

TEST(ShowAxialPosition, ShowsThePositionOrTheSelectedSlice) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 30);
  rig.viewer->SelectAxialPlane(-37);
  struct {
    double x;
    const char* text;
  } const cases[] = {{-37, "-37"}, {12.5, "12.5"}, {0, "0"},
                     {200, "200"}, {-200, "-200"}, {205, "8"}};
  for (const auto& c : cases) {
    rig.viewer->ShowAxialPosition(c.x);
    EXPECT_EQ(rig.text6.text, c.text) << c.x;
  }
}

TEST(ResetViewer, BlanksTheScreenAndSilencesThePointer) {
  ViewerRig rig;
  rig.command14.enabled = true;
  rig.ShowGrid(NamedGrid(), 30);
  rig.viewer->SelectAxialPlane(-37);
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  rig.viewer->ShowAxialPosition(-37);
  const std::size_t scaleDrawn = rig.picture7.primitives.size();

  rig.viewer->ResetViewer();
  for (auto* t : {&rig.text1, &rig.text2, &rig.text3, &rig.text4, &rig.text5, &rig.text6})
    EXPECT_EQ(t->text, "");
  for (auto* s : rig.DoseSurfaces()) EXPECT_TRUE(s->ClearedAndEmpty());
  EXPECT_EQ(rig.picture7.primitives.size(), scaleDrawn);
  for (int n = 2; n <= 30; ++n) EXPECT_FALSE(Overlay(rig, n).visible) << "Line" << n;
  EXPECT_FALSE(rig.command14.enabled);
  EXPECT_EQ(rig.state->dataShown, 0);
  for (const auto* label : {&rig.label32, &rig.label33, &rig.label35, &rig.label36, &rig.keysHint})
    EXPECT_TRUE(label->visible);

  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  rig.viewer->ShowAxialPosition(10);
  rig.viewer->SelectAxialPlane(10);
  for (auto* t : {&rig.text1, &rig.text5, &rig.text6}) EXPECT_EQ(t->text, "");
  for (auto* s : rig.DoseSurfaces()) EXPECT_TRUE(s->ClearedAndEmpty());
  EXPECT_EQ(rig.state->selectedSlice, 8);
  EXPECT_FALSE(Overlay(rig, 27).visible);

  // Reset has returned the plane marker with the pictures, so that "OK" again shows it at the
  // central plane beside the pictures of slice 1.
  EXPECT_EQ(Overlay(rig, 10).x1, 0);
  rig.viewer->DrawLoadedResult();
  EXPECT_EQ(rig.state->selectedSlice, 1);
  EXPECT_EQ(Overlay(rig, 10).x1, 0);
  EXPECT_EQ(Overlay(rig, 10).x2, 0);
  EXPECT_TRUE(Overlay(rig, 10).visible);
}

// A new "OK" shows nothing of the file shown before: read-outs emptied, cursor lines hidden,
// the plane marker back at the central plane with slice 1.
TEST(DrawLoadedResult, PutsAwayTheReadOutsAndCursorsOfTheFileBefore) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 30);
  rig.viewer->SelectAxialPlane(-37);
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  rig.viewer->ShowAxialPosition(-37);
  ASSERT_NE(rig.text3.text, "");
  ASSERT_TRUE(Overlay(rig, 27).visible);

  rig.ShowGrid(NamedGrid(), 20);
  for (auto* t : {&rig.text1, &rig.text2, &rig.text3, &rig.text5, &rig.text6})
    EXPECT_EQ(t->text, "");
  EXPECT_EQ(rig.text4.text, " 0 -  5");
  for (int n = 27; n <= 30; ++n) EXPECT_FALSE(Overlay(rig, n).visible) << "Line" << n;
  EXPECT_EQ(Overlay(rig, 10).x1, 0);
  EXPECT_TRUE(Overlay(rig, 10).visible);
}

TEST(ViewerPointer, DoesNothingBeforeAResultIsShown) {
  ViewerRig rig;
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kXOnly);
  rig.viewer->ShowAxialPosition(10);
  rig.viewer->SelectAxialPlane(10);
  for (auto* t : {&rig.text1, &rig.text4, &rig.text5, &rig.text6}) EXPECT_EQ(t->text, "");
  for (auto* s : rig.DoseSurfaces()) EXPECT_TRUE(s->primitives.empty());
  for (int n = 2; n <= 30; ++n) EXPECT_FALSE(Overlay(rig, n).visible);
  EXPECT_EQ(rig.state->selectedSlice, 1);
}

TEST(ViewerOpenFromStart, BlanksTheScreenButKeepsTheLoadedResult) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 30);
  rig.viewer->SelectAxialPlane(-37);
  rig.command14.enabled = true;
  rig.file1.Select("old.dose");

  rig.viewer->OpenFromStart();
  EXPECT_EQ(rig.file1.refreshes, 1);
  EXPECT_EQ(rig.file1.FileName(), "");
  for (auto* s : rig.DoseSurfaces()) EXPECT_TRUE(s->ClearedAndEmpty());
  EXPECT_FALSE(rig.picture7.ClearedAndEmpty());
  for (auto* t : {&rig.text1, &rig.text2, &rig.text3, &rig.text4, &rig.text5, &rig.text6})
    EXPECT_EQ(t->text, "");
  for (const auto* label : {&rig.label32, &rig.label33, &rig.label35, &rig.label36, &rig.keysHint})
    EXPECT_FALSE(label->visible);
  EXPECT_FALSE(rig.command14.enabled);
  // The read-outs go on working on the grid shown before.
  EXPECT_EQ(rig.state->dataShown, 1);
  EXPECT_TRUE(Overlay(rig, 2).visible);
  rig.viewer->ProbeAtRadius(20, 0, ProbeTest::kSquare);
  EXPECT_EQ(rig.text3.text, FormatFixed(CellPercent(0, 8, 20), 1, 1));
}

// The list is read from the working directory given to the viewer, and read again when that
// directory changes, keeping the selection while the file is there.
TEST(ViewerResults, ListedFromTheWorkingDirectoryAndReadAgainWhenItChanges) {
  ViewerRig rig("/work/run");
  rig.viewer->OpenFromStart();
  EXPECT_EQ(rig.file1.path, "/work/run");
  rig.file1.listed = {"a.dose", "b.dose"};
  rig.file1.Select("b.dose");
  rig.command14.enabled = true;
  const int refreshes = rig.file1.refreshes;

  rig.file1.listed = {"a.dose", "b.dose", "new.dose"};
  rig.viewer->ResultsChanged();
  EXPECT_EQ(rig.file1.refreshes, refreshes + 1);
  EXPECT_EQ(rig.file1.FileName(), "b.dose");
  EXPECT_TRUE(rig.command14.enabled);

  rig.file1.listed = {"a.dose", "new.dose"};  // the selected file has gone
  rig.viewer->ResultsChanged();
  EXPECT_EQ(rig.file1.FileName(), "");
  EXPECT_FALSE(rig.command14.enabled);
}

// The arrow keys move the probe by 1 mm and the axial position by one slice, within the phantom
// and the 40 slices; Enter chooses the plane at that position.
TEST(ViewerKeys, ArrowsProbeAndEnterChoosesThePlane) {
  ViewerRig rig;
  rig.viewer->KeyPressed(ViewerKey::kRight);  // nothing before a result is shown
  EXPECT_EQ(rig.text5.text, "");
  rig.ShowGrid(NamedGrid(), 30);

  rig.viewer->KeyPressed(ViewerKey::kRight);
  rig.viewer->KeyPressed(ViewerKey::kRight);
  EXPECT_EQ(rig.text5.text, "2");
  EXPECT_EQ(rig.text3.text, FormatFixed(CellPercent(0, 1, 2), 1, 1));
  EXPECT_TRUE(Overlay(rig, 29).visible);
  EXPECT_EQ(Overlay(rig, 29).x1, 2);
  rig.viewer->ProbeAtRadius(-149.6, 0, ProbeTest::kSquare);  // the pointer sets where keys go on
  rig.viewer->KeyPressed(ViewerKey::kLeft);
  rig.viewer->KeyPressed(ViewerKey::kLeft);
  EXPECT_EQ(rig.text5.text, "150");  // stops at the phantom's edge

  for (int i = 0; i < 7; ++i) rig.viewer->KeyPressed(ViewerKey::kUp);
  EXPECT_EQ(rig.text6.text, "37.5");
  EXPECT_EQ(rig.state->selectedSlice, 1);  // only Enter chooses
  rig.viewer->KeyPressed(ViewerKey::kEnter);
  EXPECT_EQ(rig.state->selectedSlice, 8);
  EXPECT_EQ(rig.text4.text, "35 - 40");
  EXPECT_EQ(Overlay(rig, 10).x1, 37.5);
  for (int i = 0; i < 50; ++i) rig.viewer->KeyPressed(ViewerKey::kUp);
  rig.viewer->KeyPressed(ViewerKey::kEnter);
  EXPECT_EQ(rig.state->selectedSlice, 40);
  rig.viewer->ShowAxialPosition(-12);
  rig.viewer->KeyPressed(ViewerKey::kDown);
  EXPECT_EQ(rig.text6.text, "-17.5");
}

TEST(ViewerZoom, FitsTheScreenWithoutChangingTheProportions) {
  const struct {
    int width, height;
    double zoom;
  } cases[] = {
      {1366, 768 - 30, 0.9},  // a laptop with a panel: the 771 pixels high design shrinks
      {1366, 768, 0.94},     {1920, 1080 - 40, 1.29},             // grows on a larger screen
      {2560, 1440, 1.81},    {800, 600, 0.58},        {0, 0, 1},  // no screen known
  };
  for (const auto& c : cases) {
    const double zoom = ViewerZoom(c.width, c.height, 10, 40);
    EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.width << " x " << c.height;
    if (c.width == 0) continue;
    EXPECT_LE(kViewerDesignWidth * zoom + 10, c.width);
    EXPECT_LE(kViewerDesignHeight * zoom + 40, c.height);
  }
}

TEST(ShowResultHeader, PrintsThePanelAndEnablesOk) {
  testing::ScratchDirectory dir;
  ViewerRig rig;
  rig.file1.path = dir.path().string();
  testing::ResultFileText text;
  text.diameter = " 20.0";
  dir.Write("one.dose", text.Make(NamedGrid()));
  rig.file1.Select("one.dose");
  rig.viewer->ShowResultHeader();

  const auto lines = rig.picture4.Drawn(Kind::kText);
  ASSERT_EQ(lines.size(), 8u);  // the first of the nine lines is empty
  EXPECT_EQ(lines[0].text, " Spectrum data");
  EXPECT_EQ(lines[0].y1, Viewer::kHeaderLineHeight);
  EXPECT_EQ(lines[1].text, "    " + text.spectrum);
  EXPECT_EQ(lines[6].text, "    40.0 × 20.0 cmφ");
  EXPECT_EQ(lines[7].text, " History = 1.0E+08");
  EXPECT_EQ(lines[7].y1, 8 * Viewer::kHeaderLineHeight);
  EXPECT_EQ(lines[7].x1, 0);
  EXPECT_EQ(lines[0].font, "ＭＳ Ｐゴシック 11.25");
  EXPECT_TRUE(rig.command14.enabled);
  EXPECT_EQ(rig.state->phantomDiameter, 20);
  EXPECT_EQ(rig.state->phantomRadiusMm, 0);  // set by loading only

  // "OK" loads the file selected at the time.
  rig.viewer->LoadAndDraw();
  EXPECT_EQ(rig.state->phantomRadiusMm, 100);
  EXPECT_EQ(rig.state->grid.At(2, 40, 200),
            std::stod(testing::FortranE11(NamedGrid().At(2, 40, 200), true)));
  EXPECT_EQ(rig.dialogs.processed, 1);
  EXPECT_EQ(rig.state->dataShown, 1);
  EXPECT_EQ(Circles(rig.picture1).size(), 101u);
}

// ---- Colour scales ------------------------------------------------------------------------

TEST(ColourScale, AutomaticTopRoundsTheLargestDoseUp) {
  const struct {
    double largestPercent;
    double top;
    const char* label1;  // the label at a tenth of the top
  } cases[] =
      {
          {62.3, 70, "7"}, {60, 60, "6"},   {104, 120, "12"},    {131, 140, "14"},
          {3.2, 4, "0.4"}, {19.5, 20, "2"}, {0.45, 0.5, "0.05"}, {97.996, 100, "10"},
          {0, 100, "10"},  // a result without dose keeps the fixed top
      };
  for (const auto& c : cases) {
    LoadedDoseGrid grid;
    grid.At(2, 17, 40) = c.largestPercent / 100;
    grid.At(0, 1, 1) = c.largestPercent / 200;
    EXPECT_DOUBLE_EQ(AutomaticTop(grid, 150), c.top) << c.largestPercent;
    const auto labels = ScaleLabels(AutomaticTop(grid, 150));
    EXPECT_EQ(labels[0], "0");
    EXPECT_EQ(labels[1], c.label1) << c.largestPercent;
  }
  // Rings beyond the phantom do not count; every ring within it does, the centre's too (a centre
  // of 109 % on a bar ending at 80 would read as 80).
  LoadedDoseGrid grid;
  grid.At(0, 1, 151) = 0.9;
  grid.At(0, 1, 150) = 0.3;
  EXPECT_DOUBLE_EQ(AutomaticTop(grid, 150), 30);
  grid.At(1, 20, 5) = 0.35;
  EXPECT_DOUBLE_EQ(AutomaticTop(grid, 150), 40);
  grid.At(0, 7, 1) = 1.09;
  EXPECT_DOUBLE_EQ(AutomaticTop(grid, 150), 120);
  grid.At(1, 20, 4) = 1.4;
  EXPECT_DOUBLE_EQ(AutomaticTop(grid, 4), 140);
  EXPECT_EQ(ScaleLabels(140)[3], "42");
}

TEST(ColourScale, MapsRunFromBottomToTop) {
  // White to red on any top; DoseColour is its fixed 0..100 % form.
  EXPECT_EQ(ScaleColour(35, 70, ColourMap::kWhiteToRed), DoseColour(50));
  EXPECT_EQ(ScaleColour(70, 70, ColourMap::kWhiteToRed), (ui::Rgb{255, 0, 0}));
  EXPECT_EQ(ScaleColour(90, 70, ColourMap::kWhiteToRed), (ui::Rgb{255, 0, 0}));
  // The perceptual map: dark violet at the bottom, yellow at the top, lighter all the way up.
  EXPECT_EQ(ScaleColour(0, 70, ColourMap::kPerceptual), (ui::Rgb{68, 1, 84}));
  EXPECT_EQ(ScaleColour(70, 70, ColourMap::kPerceptual), (ui::Rgb{253, 231, 37}));
  EXPECT_EQ(ScaleColour(140, 70, ColourMap::kPerceptual), (ui::Rgb{253, 231, 37}));
  EXPECT_EQ(ScaleColour(35, 70, ColourMap::kPerceptual), (ui::Rgb{38, 130, 142}));
  double lightness = -1;
  for (int level = 0; level <= 255; ++level) {
    EXPECT_EQ(LevelColour(level, ColourMap::kWhiteToRed), (ui::Rgb{255, 255 - level, 255 - level}));
    if (level % 32 != 0 && level != 255) continue;
    const ui::Rgb c = LevelColour(level, ColourMap::kPerceptual);
    const double l = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
    EXPECT_GT(l, lightness + 10) << level;  // every eighth of the bar clearly lighter
    lightness = l;
  }
}

// The user's choice of scale redraws the bar, its labels and the pictures with it.
TEST(ColourScale, TheBarAndThePicturesFollowTheChoice) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 30);  // largest dose 97.796 % (scattered, slice 40, ring 150)
  rig.viewer->SelectAxialPlane(-37);
  LoadedDoseGrid low = NamedGrid();
  for (int c = 0; c <= 2; ++c) {
    for (int sl = 1; sl <= kTallySlices; ++sl) {
      for (int r = 1; r <= kTallyRings; ++r) low.At(c, sl, r) *= 0.5;  // at most 49 %
    }
  }
  rig.ShowGrid(low, 30);

  rig.viewer->SetColourScale({ScaleRange::kAutomatic, ColourMap::kWhiteToRed});
  EXPECT_DOUBLE_EQ(rig.state->scaleTop, 50);
  EXPECT_EQ(rig.scaleLabels[10].text, "50");
  EXPECT_EQ(rig.scaleLabels[3].text, "15");
  EXPECT_EQ(rig.picture7.Drawn(Kind::kLine)[255].colour, (ui::Rgb{255, 0, 0}));
  const auto circles = Circles(rig.picture2);
  ASSERT_EQ(circles.size(), 151u);  // cleared and drawn again
  EXPECT_EQ(circles[37].colour, ScaleColour(100 * low.At(2, 1, 37), 50, ColourMap::kWhiteToRed));
  const auto strips = rig.picture6.Drawn(Kind::kLine);
  ASSERT_EQ(strips.size(), 4u * 40u * 150u);
  EXPECT_EQ(strips[(7 * 150 + 36) * 4].colour,
            ScaleColour(100 * low.At(0, 8, 37), 50, ColourMap::kWhiteToRed));

  rig.viewer->SetColourScale({ScaleRange::kAutomatic, ColourMap::kPerceptual});
  EXPECT_EQ(rig.picture7.Drawn(Kind::kLine)[0].colour, (ui::Rgb{68, 1, 84}));
  EXPECT_EQ(rig.picture7.Drawn(Kind::kLine)[255].colour, (ui::Rgb{253, 231, 37}));
  EXPECT_EQ(Circles(rig.picture3)[150].colour,
            ScaleColour(100 * low.At(0, 1, 150), 50, ColourMap::kPerceptual));

  // Back to the fixed scale; a new result on the automatic scale takes its own top.
  rig.viewer->SetColourScale({});
  EXPECT_EQ(rig.scaleLabels[10].text, "100");
  EXPECT_EQ(Circles(rig.picture1)[10].colour, DoseColour(100 * low.At(1, 1, 10)));
  rig.viewer->SetColourScale({ScaleRange::kAutomatic, ColourMap::kWhiteToRed});
  rig.ShowGrid(NamedGrid(), 30);
  EXPECT_EQ(rig.scaleLabels[10].text, "100");
  EXPECT_EQ(rig.scaleLabels[5].text, "50");
}

// ---- Pictures against the grid, and the faults they catch --------------------------------

// Whether the three axial pictures show slice `slice` of `grid` on the fixed scale: the outline,
// then ring j of the primary dose on Picture1, of the scattered dose on Picture2 and of the total
// dose on Picture3, each in the colour of its dose.
::testing::AssertionResult AxialPicturesShow(const ViewerRig& rig, const LoadedDoseGrid& grid,
                                             int slice, int rings) {
  const struct {
    const RecordingSurface* surface;
    int component;
    const char* name;
  } pictures[] = {{&rig.picture1, 1, "Picture1"},
                  {&rig.picture2, 2, "Picture2"},
                  {&rig.picture3, 0, "Picture3"}};
  for (const auto& p : pictures) {
    const auto circles = Circles(*p.surface);
    if (circles.size() != static_cast<std::size_t>(rings) + 1)
      return ::testing::AssertionFailure() << p.name << " has " << circles.size() << " circles";
    for (int j = 1; j <= rings; ++j) {
      const ui::Rgb want = DoseColour(100 * grid.At(p.component, slice, j));
      const ui::Rgb got = circles[static_cast<std::size_t>(j)].colour;
      if (!(got == want)) {
        return ::testing::AssertionFailure()
               << p.name << " ring " << j << " of slice " << slice << ": green " << got.green
               << " instead of " << want.green;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the sagittal picture shows the total dose of every slice and ring of `grid`.
::testing::AssertionResult SagittalPictureShows(const ViewerRig& rig, const LoadedDoseGrid& grid,
                                                int rings) {
  const auto strips = rig.picture6.Drawn(Kind::kLine);
  if (strips.size() != 4u * 40u * static_cast<std::size_t>(rings))
    return ::testing::AssertionFailure() << strips.size() << " strips";
  for (int k = 1; k <= kTallySlices; ++k) {
    for (int j = 1; j <= rings; ++j) {
      const ui::Rgb want = DoseColour(100 * grid.At(0, k, j));
      for (std::size_t i = 0; i < 4; ++i) {
        const Primitive& strip = strips[((k - 1) * rings + (j - 1)) * 4 + i];
        if (!(strip.colour == want)) {
          return ::testing::AssertionFailure()
                 << "slice " << k << " ring " << j << ": green " << strip.colour.green
                 << " instead of " << want.green;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the radial profile shows slice `slice` of `grid`: for scattered, primary and total, on
// the right and then on the left, a start point at ring 1 and a segment to every further ring at
// 200 x the cell's dose (the profile's y is 0 to 200 for 0 to 100 %), in the curve's colour.
::testing::AssertionResult ProfileShows(const ViewerRig& rig, const LoadedDoseGrid& grid, int slice,
                                        int rings) {
  const auto starts = rig.picture5.Drawn(Kind::kPoint);
  const auto segments = rig.picture5.Drawn(Kind::kLineTo);
  if (starts.size() != 6u || segments.size() != 6u * static_cast<std::size_t>(rings - 1)) {
    return ::testing::AssertionFailure()
           << starts.size() << " curves of " << segments.size() << " segments";
  }
  const int order[] = {2, 1, 0};
  const ui::Rgb colours[] = {ui::kBlue, ui::kBrightRed, ui::kBlack};
  for (std::size_t curve = 0; curve < 6; ++curve) {
    const int component = order[curve % 3];
    const double side = curve < 3 ? 1 : -1;
    const auto wrong = [&](int ring, double x, double y) {
      return ::testing::AssertionFailure()
             << "component " << component << " side " << side << " ring " << ring << " of slice "
             << slice << ": (" << x << ", " << y << ") instead of (" << side * ring << ", "
             << 200 * grid.At(component, slice, ring) << ")";
    };
    const Primitive& start = starts[curve];
    if (start.x1 != side || start.y1 != 200 * grid.At(component, slice, 1) ||
        !(start.colour == colours[curve % 3]))
      return wrong(1, start.x1, start.y1);
    for (int j = 2; j <= rings; ++j) {
      const Primitive& p =
          segments[curve * static_cast<std::size_t>(rings - 1) + static_cast<std::size_t>(j - 2)];
      if (p.x2 != side * j || p.y2 != 200 * grid.At(component, slice, j) ||
          !(p.colour == colours[curve % 3]))
        return wrong(j, p.x2, p.y2);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ViewerPictures, ShowTheLoadedGridForTheChosenSlice) {
  const LoadedDoseGrid grid = NamedGrid();
  ViewerRig rig;
  rig.ShowGrid(grid, 30);
  EXPECT_TRUE(AxialPicturesShow(rig, grid, 1, 150));
  EXPECT_TRUE(SagittalPictureShows(rig, grid, 150));
  EXPECT_TRUE(ProfileShows(rig, grid, 1, 150));
  rig.viewer->SelectAxialPlane(-37);
  EXPECT_TRUE(AxialPicturesShow(rig, grid, 8, 150));
  EXPECT_TRUE(ProfileShows(rig, grid, 8, 150));
}

// Each fault is planted in the viewer's own drawing (ViewerFaults) and the checks above must
// fail on it, naming where: on a grid of distinct doses below 100 % they tell one component, one
// slice, from another.
TEST(PlantedFault, EachPictureFaultIsCaught) {
  const LoadedDoseGrid grid = NamedGrid();
  struct Case {
    const char* name;
    ViewerFaults faults;
    std::function<::testing::AssertionResult(const ViewerRig&)> check;
    const char* where;  // in the check's message
  };
  const Case cases[] = {
      {"primary and scattered swapped",
       {.primaryScatteredSwapped = true},
       [&](const ViewerRig& rig) { return AxialPicturesShow(rig, grid, 8, 150); },
       "Picture1 ring 1 "},
      {"axial pictures from slice 1",
       {.axialFromSlice1 = true},
       [&](const ViewerRig& rig) { return AxialPicturesShow(rig, grid, 8, 150); },
       "of slice 8"},
      {"profile from slice 1",
       {.profileFromSlice1 = true},
       [&](const ViewerRig& rig) { return ProfileShows(rig, grid, 8, 150); },
       "ring 1 of slice 8"},
      {"sagittal picture of the primary dose",
       {.sagittalOfPrimary = true},
       [&](const ViewerRig& rig) { return SagittalPictureShows(rig, grid, 150); },
       "slice 1 ring 1:"},
  };
  for (const Case& c : cases) {
    ViewerRig rig({}, c.faults);
    rig.ShowGrid(grid, 30);
    rig.viewer->SelectAxialPlane(-37);
    const ::testing::AssertionResult check = c.check(rig);
    EXPECT_FALSE(check) << c.name;
    EXPECT_NE(std::string(check.message()).find(c.where), std::string::npos)
        << c.name << ": " << check.message();
  }
}

// ---- Nothing of the result or plane before stays -----------------------------------------

// Doses of another result: half those of NamedGrid, so that every picture's colours differ.
LoadedDoseGrid OtherGrid() {
  LoadedDoseGrid grid = NamedGrid();
  for (int c = 0; c <= 2; ++c) {
    for (int sl = 1; sl <= kTallySlices; ++sl) {
      for (int r = 1; r <= kTallyRings; ++r) grid.At(c, sl, r) *= 0.5;
    }
  }
  return grid;
}

// Whether nothing is drawn beyond radius `r` mm on the dose pictures, and the profile holds one
// set of curves and one of each title.
::testing::AssertionResult NothingBeyond(const ViewerRig& rig, double r) {
  for (const RecordingSurface* s : {&rig.picture1, &rig.picture2, &rig.picture3}) {
    for (const Primitive& p : Circles(*s)) {
      if (p.x2 > r + 1) return ::testing::AssertionFailure() << "a circle of radius " << p.x2;
    }
  }
  for (const Primitive& p : rig.picture6.SinceLastClear()) {
    if (std::fabs(p.y1) > r + 1 || std::fabs(p.y2) > r + 1)
      return ::testing::AssertionFailure() << "a sagittal line at " << p.y1;
  }
  for (const Primitive& p : rig.picture5.SinceLastClear()) {
    const bool curveOrGrid = p.kind == Kind::kPoint || p.kind == Kind::kLineTo ||
                             p.kind == Kind::kRectangle || p.colour == ui::kGrey;
    if (curveOrGrid && (std::fabs(p.x1) > r || std::fabs(p.x2) > r))
      return ::testing::AssertionFailure() << "a profile line at " << p.x1 << " - " << p.x2;
  }
  if (rig.picture5.Drawn(Kind::kPoint).size() != 6u)
    return ::testing::AssertionFailure() << rig.picture5.Drawn(Kind::kPoint).size() << " curves";
  int titles = 0;
  for (const Primitive& p : rig.picture5.Drawn(Kind::kText))
    titles += p.text.find("Dose (%)") != std::string::npos;
  if (titles != 1) return ::testing::AssertionFailure() << titles << " dose titles";
  return ::testing::AssertionSuccess();
}

// The probe's read-outs: the primary, scattered and total dose of ring `ring` of slice `slice`.
::testing::AssertionResult ReadOutsShow(const ViewerRig& rig, const LoadedDoseGrid& grid, int slice,
                                        int ring) {
  const std::string want[] = {FormatFixed(100 * grid.At(1, slice, ring), 1, 1),
                              FormatFixed(100 * grid.At(2, slice, ring), 1, 1),
                              FormatFixed(100 * grid.At(0, slice, ring), 1, 1)};
  const std::string got[] = {rig.text1.text, rig.text2.text, rig.text3.text};
  for (int i = 0; i < 3; ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure()
             << "Text" << i + 1 << " " << got[i] << " instead of " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(DrawLoadedResult, ASmallerPhantomAfterALargerOneShowsNothingOfIt) {
  const LoadedDoseGrid small = OtherGrid();
  const auto load = [&](ViewerRig& rig) {
    rig.ShowGrid(NamedGrid(), 32);  // R = 160 mm
    rig.ShowGrid(small, 16);        // R = 80 mm
  };
  ViewerRig rig;
  load(rig);
  EXPECT_TRUE(NothingBeyond(rig, 80));
  EXPECT_TRUE(AxialPicturesShow(rig, small, 1, 80));
  EXPECT_TRUE(SagittalPictureShows(rig, small, 80));
  EXPECT_TRUE(ProfileShows(rig, small, 1, 80));
  // Where the larger phantom's ring lay, the probe reads nothing and nothing is drawn.
  rig.viewer->ProbeAtRadius(120, 0, ProbeTest::kSquare);
  EXPECT_EQ(rig.text3.text, "");

  ViewerRig planted({}, {.keepPicturesOnLoad = true});
  load(planted);
  const ::testing::AssertionResult check = NothingBeyond(planted, 80);
  EXPECT_FALSE(check);
  EXPECT_NE(std::string(check.message()).find("a circle of radius 161"), std::string::npos)
      << check.message();
}

// The pointer's positions fit their boxes: a tenth of a millimetre, whatever the pointer's
// fraction of a pixel.
TEST(ViewerPointer, PositionsAreShownToATenthOfAMillimetre) {
  ViewerRig rig;
  rig.ShowGrid(NamedGrid(), 32);
  rig.viewer->ProbeAtRadius(-157.13245, 0, ProbeTest::kXOnly);
  EXPECT_EQ(rig.text5.text, "157.1");
  rig.viewer->ShowAxialPosition(-0.6808);
  EXPECT_EQ(rig.text6.text, "-0.7");
}

TEST(SelectAxialPlane, TheProbesReadOutsFollowTheNewPlane) {
  const LoadedDoseGrid grid = NamedGrid();
  for (const ProbeTest test : {ProbeTest::kSquare, ProbeTest::kXOnly}) {
    ViewerRig rig;
    rig.ShowGrid(grid, 30);
    rig.viewer->ProbeAtRadius(50, 0, test);
    ASSERT_TRUE(ReadOutsShow(rig, grid, 1, 50));
    rig.viewer->SelectAxialPlane(-37);  // slice 8
    EXPECT_TRUE(ReadOutsShow(rig, grid, 8, 50));
    EXPECT_EQ(rig.text5.text, "50");
    // A probe put away stays away.
    rig.viewer->ProbeAtRadius(170, 0, test);
    rig.viewer->SelectAxialPlane(12);
    EXPECT_EQ(rig.text3.text, "");
    EXPECT_FALSE(Overlay(rig, 27).visible);

    ViewerRig planted({}, {.keepReadoutsOnPlaneChange = true});
    planted.ShowGrid(grid, 30);
    planted.viewer->ProbeAtRadius(50, 0, test);
    planted.viewer->SelectAxialPlane(-37);
    EXPECT_FALSE(ReadOutsShow(planted, grid, 8, 50));
  }
}

}  // namespace
}  // namespace kelvane::frontend
