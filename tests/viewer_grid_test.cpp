// The viewer on grids other than the result file's: phantoms longer and wider than 40 cm, rings
// and slices of other widths, slices folded by |z| or along both halves. Every cell of the
// fixtures differs from every other, and neighbouring cells differ in colour, so that a picture
// or a read-out taken from the wrong cell shows.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/viewer/number_text.h"
#include "frontend/viewer/viewer.h"
#include "tests/viewer_test_support.h"

namespace kelvane::frontend {
namespace {

using testing::GridCellPercent;
using testing::NamedMap;
using testing::Primitive;
using testing::RecordingSurface;
using testing::ViewerRig;
using Kind = Primitive::Kind;
using Layout = DoseGrid::Slices;

// One grid and what the viewer is expected to make of it. The pixel figures are written out by
// hand rather than asked of the viewer, so a wrong scale there cannot also bend the expectation.
struct GridCase {
  const char* name;
  DoseGrid grid;
  double diameter;     // cm
  double radialScale;  // pixels per mm across the axis
  double axialScale;   // pixels per mm along it
  int rings;           // rings drawn
  double halfLength;   // pixels from the central plane to the grid's ends
  // The slice chosen as soon as the grid is shown: the one that starts at or spans the central
  // plane. With slices along both halves that lies mid-grid: 26 of 50 begins at 0 mm, and 23 of 45
  // runs from -5 to 5.
  int firstSlice;
  // The range as text4 shows it on loading, with padding blanks. After a click or Enter the same
  // range is expected without them, "0 - 5" instead of " 0 -  5".
  const char* firstRange;
};

// In these cases the scale is 1 pixel per mm until the phantom outgrows the picture. A half length
// above 200 mm is squeezed into 200 pixels, and the radius of 250 mm into 170. For example, 60
// folded slices of 0.5 cm reach 300 mm, which gives 200.0 / 300 pixels per mm and a halfLength of
// 200.
const GridCase kCases[] = {
    {"60 cm long", DoseGrid(150, 0.1, 60, 0.5, Layout::kFoldedByAbsoluteZ), 30, 1, 200.0 / 300, 150,
     200, 1, " 0 -  5"},
    {"50 cm along z", DoseGrid(160, 0.1, 50, 1.0, Layout::kBothHalves), 32, 1, 200.0 / 250, 160,
     200, 26, " 0 -  10"},
    {"coarse 2 mm", DoseGrid(80, 0.2, 75, 0.2, Layout::kFoldedByAbsoluteZ), 32, 1, 1, 80, 150, 1,
     " 0 -  2"},
    {"50 cm across", DoseGrid(250, 0.1, 40, 0.5, Layout::kFoldedByAbsoluteZ), 50, 170.0 / 250, 1,
     250, 200, 1, " 0 -  5"},
    {"odd slices along z", DoseGrid(75, 0.2, 45, 1.0, Layout::kBothHalves), 30, 1, 200.0 / 225, 75,
     200, 23, "-5 -  5"},
};

// Finds a case by its text, compared as strings and not as pointers. A misspelt name in a test's
// table throws instead of quietly testing another grid. The reference points into kCases and so
// stays valid for the whole run.
const GridCase& Case(const char* name) {
  for (const GridCase& c : kCases) {
    if (std::string(c.name) == name) return c;
  }
  throw std::invalid_argument(name);
}

// Width of one ring on the screen; the factor 10 turns the grid's cm into mm. The rings of 0.1 cm
// in "50 cm across" are 0.68 pixels wide, so edges are compared as doubles and not as whole
// pixels.
double RingPixels(const GridCase& c) {
  return 10 * c.grid.RingWidth() * c.radialScale;
}
double SlicePixels(const GridCase& c) {
  return 10 * c.grid.SliceWidth() * c.axialScale;
}
double Percent(const GridCase& c, int component, int slice, int ring) {
  return GridCellPercent(c.grid, component, slice, ring);
}

// The axial pictures of `slice`: the outline just outside the phantom's surface, then each ring
// in its cell's colour, its pen covering the ring from its inner edge to a pixel beyond.
void ExpectAxial(ViewerRig& rig, const GridCase& c, int slice) {
  struct {
    RecordingSurface* surface;
    int component;
  } const axial[] = {{&rig.picture1, 1}, {&rig.picture2, 2}, {&rig.picture3, 0}};
  // The pictures show components 1, 2 and 0 in that order, 0 being the total. A swapped pair would
  // show in the ring colours.
  for (const auto& a : axial) {
    const auto circles = a.surface->Drawn(Kind::kCircle);
    ASSERT_EQ(circles.size(), 1u + c.rings) << c.name;
    // Half the diameter in mm is 5 times the diameter in cm: 30 cm at scale 1 gives 150, and the
    // outline stands at 151.
    EXPECT_NEAR(circles[0].x2, 5 * c.diameter * c.radialScale + 1, 1e-9) << c.name;
    for (int j = 1; j <= c.rings; ++j) {
      // The outline takes index 0, so ring j is found at index j without an offset.
      const Primitive& ring = circles[static_cast<std::size_t>(j)];
      // A ring is a circle stroked with a wide pen, so its painted band runs half a pen width to
      // either side of the radius in x2. The outer edge must be exact, while the inner one may
      // reach further in than the ring's own inner edge but must leave no gap.
      const double half = ring.penWidth / 2.0;
      EXPECT_NEAR(ring.x2 + half, j * RingPixels(c) + 1, 1e-9) << c.name << " ring " << j;
      EXPECT_LE(ring.x2 - half, (j - 1) * RingPixels(c) + 1e-9) << c.name << " ring " << j;
      ASSERT_EQ(ring.colour, DoseColour(Percent(c, a.component, slice, j)))
          << c.name << " ring " << j << " of slice " << slice;
    }
  }
}

// The profile of `slice`: each curve's every vertex at its ring's outer edge, at its cell's dose.
void ExpectProfile(ViewerRig& rig, const GridCase& c, int slice) {
  std::vector<Primitive> vertices;
  for (const Primitive& p : rig.picture5.SinceLastClear()) {
    // The pen width of 2 picks the dose curves out of everything else drawn on the profile, such
    // as the grey uncertainty band.
    if ((p.kind == Kind::kPoint || p.kind == Kind::kLineTo) && p.penWidth == 2)
      vertices.push_back(p);
  }
  // Three components on each side of the axis make six curves, each with one vertex for every
  // ring.
  ASSERT_EQ(vertices.size(), 6u * c.rings) << c.name;
  const int components[] = {2, 1, 0};
  for (std::size_t curve = 0; curve < 6; ++curve) {
    const double side = curve < 3 ? 1 : -1;
    for (int j = 1; j <= c.rings; ++j) {
      // Curves come one after another and each runs outwards from ring 1, on the left side too.
      // The first three lie right of the axis, the next three mirror them, and both sets go
      // through components 2, 1, 0.
      const Primitive& p = vertices[curve * c.rings + static_cast<std::size_t>(j - 1)];
      // A curve may open with a point, whose place is in x1 and y1, and go on with lines, whose
      // new vertex is their end in x2 and y2.
      const double x = p.kind == Kind::kPoint ? p.x1 : p.x2;
      const double y = p.kind == Kind::kPoint ? p.y1 : p.y2;
      EXPECT_NEAR(x, side * j * RingPixels(c), 1e-9) << c.name << " ring " << j;
      // The dose axis has 2 pixels per percent.
      ASSERT_DOUBLE_EQ(y, 2 * Percent(c, components[curve % 3], slice, j))
          << c.name << " ring " << j << " of slice " << slice;
    }
  }
}

TEST(ViewerGrid, PicturesScaledToTheGridFromTheirOwnCells) {
  for (const GridCase& c : kCases) {
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    EXPECT_EQ(rig.state->selectedSlice, c.firstSlice) << c.name;
    EXPECT_EQ(rig.text4.text, c.firstRange) << c.name;
    ExpectAxial(rig, c, c.firstSlice);
    ExpectProfile(rig, c, c.firstSlice);

    // The sagittal picture: a strip for each cell along its slice's z, at its ring's r, on both
    // sides of the axis, and for a folded grid on both sides of the central plane too.
    const bool folded = c.grid.Folded();
    const auto strips = rig.picture6.Drawn(Kind::kLine);
    // A folded cell stands for both z and -z, so it is drawn four times: two sides of the axis by
    // two sides of the central plane. An unfolded cell has its own z and needs two strips.
    const std::size_t perCell = folded ? 4 : 2;
    ASSERT_EQ(strips.size(), perCell * c.grid.SliceCount() * c.rings) << c.name;
    for (int k = 1; k <= c.grid.SliceCount(); ++k) {
      // Folded slices count outwards from the central plane, the others from the negative end.
      // Slice 23 of "odd slices along z" starts at -200 + 22 * 8.89 = -4.44 pixels, which is -5
      // mm.
      const double from = (folded ? 0 : -c.halfLength) + (k - 1) * SlicePixels(c);
      const double to = from + SlicePixels(c);
      for (int j = 1; j <= c.rings; ++j) {
        // Strips are expected slice by slice, within a slice ring by ring, and within a ring all
        // copies together. A change of the drawing order breaks this index even if the picture
        // looks the same.
        const std::size_t cell = static_cast<std::size_t>((k - 1) * c.rings + (j - 1)) * perCell;
        for (std::size_t i = 0; i < perCell; ++i) {
          const Primitive& p = strips[cell + i];
          // The first two copies lie at the slice's own z, the last two at its mirror image. Both
          // ends change sign, so a mirrored strip runs from the central plane outwards as well.
          const double mirror = i < 2 ? 1 : -1;
          const double half = p.penWidth / 2.0;
          EXPECT_NEAR(p.x1, mirror * from, 1e-9) << c.name << " slice " << k;
          EXPECT_NEAR(p.x2, mirror * to, 1e-9) << c.name << " slice " << k;
          EXPECT_EQ(p.y1, p.y2);
          // The absolute value lets one check serve strips above and below the axis.
          EXPECT_NEAR(std::fabs(p.y1) + half, j * RingPixels(c) + 0.5, 1e-9) << c.name;
          EXPECT_LE(std::fabs(p.y1) - half, (j - 1) * RingPixels(c) + 0.5 + 1e-9) << c.name;
          ASSERT_EQ(p.colour, DoseColour(Percent(c, 0, k, j)))
              << c.name << " slice " << k << " ring " << j;
        }
      }
    }
    const auto frame = rig.picture6.Drawn(Kind::kRectangle);
    ASSERT_EQ(frame.size(), 1u);
    // The frame stands one pixel outside the grid on every side, at the same radius as the axial
    // outline. For "60 cm long" its corners are (-201, 151) and (201, -151).
    const double r = 5 * c.diameter * c.radialScale + 1;
    EXPECT_EQ(std::vector<double>({frame[0].x1, frame[0].y1, frame[0].x2, frame[0].y2}),
              std::vector<double>({-c.halfLength - 1, r, c.halfLength + 1, -r}))
        << c.name;

    // The ticks stand 100 mm from the centre on the grid's scale.
    const auto& tick = dynamic_cast<testing::RecordingOverlayLine&>(rig.viewer->Line(14));
    EXPECT_NEAR(tick.x1, 100 * c.radialScale, 1e-9) << c.name;
    const auto& zTick = dynamic_cast<testing::RecordingOverlayLine&>(rig.viewer->Line(12));
    EXPECT_NEAR(zTick.x1, 100 * c.axialScale, 1e-9) << c.name;
  }
}

TEST(ViewerGrid, AClickOnTheSagittalPictureChoosesTheSliceByTheGridsEdges) {
  struct {
    const char* grid;
    double x;
    const char* position;  // text6 under the pointer, mm
    int slice;
    const char* range;
  } const clicks[] = {
      {"60 cm long", -150, "-225", 46, "225 - 230"},
      {"60 cm long", 200, "300", 60, "295 - 300"},
      {"60 cm long", 1, "1.5", 1, "0 - 5"},
      {"50 cm along z", -200, "-250", 1, "-250 - -240"},
      {"50 cm along z", -4, "-5", 25, "-10 - 0"},
      {"50 cm along z", 0, "0", 26, "0 - 10"},
      {"50 cm along z", 199.9, "249.9", 50, "240 - 250"},
      {"coarse 2 mm", 37, "37", 19, "36 - 38"},
      {"coarse 2 mm", -150, "-150", 75, "148 - 150"},
      {"50 cm across", -37, "-37", 8, "35 - 40"},
      {"odd slices along z", 200, "225", 45, "215 - 225"},
      {"odd slices along z", -1, "-1.1", 23, "-5 - 5"},
  };
  for (const auto& click : clicks) {
    const GridCase& c = Case(click.grid);
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    // The probe is set at the outer edge of ring 3 before the slice changes, so that text3 below
    // can only be right if the choice of a slice refreshes the read-outs.
    rig.viewer->ProbeAtRadius(RingPixels(c) * 3, 0, ProbeTest::kXOnly);
    rig.viewer->ShowAxialPosition(click.x);
    EXPECT_EQ(rig.text6.text, click.position) << c.name << " at " << click.x;
    rig.viewer->SelectAxialPlane(click.x);
    EXPECT_EQ(rig.state->selectedSlice, click.slice) << c.name << " at " << click.x;
    EXPECT_EQ(rig.text4.text, click.range) << c.name << " at " << click.x;
    ExpectAxial(rig, c, click.slice);
    ExpectProfile(rig, c, click.slice);
    // The probe's read-outs follow the new slice.
    EXPECT_EQ(rig.text3.text, FormatFixed(Percent(c, 0, click.slice, 3), 1, 1)) << c.name;
  }
  // Beyond the grid's ends nothing is chosen.
  const GridCase& c = Case("60 cm long");
  ViewerRig rig;
  rig.ShowGrid(NamedMap(c.grid), c.diameter);
  // One pixel past the halfLength of 200. The slice stays at the 1 chosen on loading.
  rig.viewer->SelectAxialPlane(201);
  EXPECT_EQ(rig.state->selectedSlice, 1);
  EXPECT_EQ(rig.text6.text, "");
}

TEST(ViewerGrid, ThePointerReadsTheCellUnderIt) {
  struct {
    const char* grid;
    double x;
    const char* radius;  // mm
    int ring;            // 0: beyond the phantom
  } const probes[] = {
      {"60 cm long", 37, "37", 37},      {"60 cm long", 150, "150", 150},
      {"60 cm long", 150.5, "", 0},      {"coarse 2 mm", 37, "37", 19},
      {"coarse 2 mm", 3, "3", 2},        {"coarse 2 mm", -3.4, "3.4", 2},
      {"coarse 2 mm", 0, "0", 1},        {"coarse 2 mm", 160, "160", 80},
      {"coarse 2 mm", 161, "", 0},       {"50 cm across", 85, "125", 125},
      {"50 cm across", -51, "75", 75},   {"50 cm across", 170, "250", 250},
      {"50 cm across", 170.5, "", 0},    {"50 cm along z", -80, "80", 80},
      {"odd slices along z", 9, "9", 5},
  };
  for (const auto& probe : probes) {
    const GridCase& c = Case(probe.grid);
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    // With the second coordinate at 0 both tests must give the same answer, outside the phantom
    // too.
    for (const ProbeTest test : {ProbeTest::kSquare, ProbeTest::kXOnly}) {
      rig.viewer->ProbeAtRadius(probe.x, 0, test);
      EXPECT_EQ(rig.text5.text, probe.radius) << c.name << " at " << probe.x;
      const int s = c.firstSlice;
      const int j = probe.ring;
      EXPECT_EQ(rig.text1.text, j == 0 ? "" : FormatFixed(Percent(c, 1, s, j), 1, 1))
          << c.name << " at " << probe.x;
      EXPECT_EQ(rig.text2.text, j == 0 ? "" : FormatFixed(Percent(c, 2, s, j), 1, 1));
      EXPECT_EQ(rig.text3.text, j == 0 ? "" : FormatFixed(Percent(c, 0, s, j), 1, 1));
    }
  }
}

TEST(ViewerGrid, KeysStepOneRingOrOneSliceOfTheGrid) {
  {
    const GridCase& c = Case("50 cm along z");
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    // The arrow moves only the position in text6, from the middle of slice 26 at 5 mm to that of
    // slice 25 at -5. The slice itself changes on Enter.
    rig.viewer->KeyPressed(ViewerKey::kDown);
    EXPECT_EQ(rig.text6.text, "-5");
    rig.viewer->KeyPressed(ViewerKey::kEnter);
    EXPECT_EQ(rig.text4.text, "-10 - 0");
    // Far more steps than there are slices: the position must stop at the middle of the last
    // slice, 245 mm, and not run past it or wrap round.
    for (int i = 0; i < 60; ++i) rig.viewer->KeyPressed(ViewerKey::kUp);
    EXPECT_EQ(rig.text6.text, "245");
    rig.viewer->KeyPressed(ViewerKey::kEnter);
    EXPECT_EQ(rig.state->selectedSlice, 50);
    for (int i = 0; i < 60; ++i) rig.viewer->KeyPressed(ViewerKey::kDown);
    EXPECT_EQ(rig.text6.text, "-245");
    rig.viewer->KeyPressed(ViewerKey::kEnter);
    EXPECT_EQ(rig.state->selectedSlice, 1);
  }
  {
    const GridCase& c = Case("60 cm long");
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    rig.viewer->KeyPressed(ViewerKey::kUp);
    EXPECT_EQ(rig.text6.text, "7.5");
    rig.viewer->KeyPressed(ViewerKey::kEnter);
    EXPECT_EQ(rig.text4.text, "5 - 10");
    // On a folded grid the position still crosses the central plane: 7.5, 2.5, then -2.5, which
    // lies in the mirrored half of slice 1.
    for (int i = 0; i < 2; ++i) rig.viewer->KeyPressed(ViewerKey::kDown);
    EXPECT_EQ(rig.text6.text, "-2.5");
    for (int i = 0; i < 70; ++i) rig.viewer->KeyPressed(ViewerKey::kUp);
    EXPECT_EQ(rig.text6.text, "297.5");
    rig.viewer->KeyPressed(ViewerKey::kEnter);
    EXPECT_EQ(rig.state->selectedSlice, 60);
  }
  {
    const GridCase& c = Case("coarse 2 mm");
    ViewerRig rig;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    rig.viewer->ProbeAtRadius(37, 0, ProbeTest::kSquare);
    // A key step lands on a ring's outer edge, not on the old radius plus a ring: from 37 mm in
    // ring 19 to 40 mm, the edge of ring 20.
    rig.viewer->KeyPressed(ViewerKey::kRight);
    EXPECT_EQ(rig.text5.text, "40");
    EXPECT_EQ(rig.text3.text, FormatFixed(Percent(c, 0, 1, 20), 1, 1));
    for (int i = 0; i < 100; ++i) rig.viewer->KeyPressed(ViewerKey::kRight);
    EXPECT_EQ(rig.text5.text, "160");
    rig.viewer->KeyPressed(ViewerKey::kLeft);
    EXPECT_EQ(rig.text3.text, FormatFixed(Percent(c, 0, 1, 79), 1, 1));
  }
}

// The profile's 1 sigma band and the read-outs' sigma, from the cells of the chosen slice of the
// grid: the band at the total dose times 1 +- its sigma at each ring's outer edge. Neighbouring
// cells' sigmas differ in the read-out's one decimal.
TEST(ViewerGrid, TheUncertaintyComesFromTheGridsCells) {
  for (const char* name : {"coarse 2 mm", "odd slices along z"}) {
    const GridCase& c = Case(name);
    DoseMap sigma(c.grid);
    for (int k = 0; k <= 2; ++k) {
      for (int s = 1; s <= c.grid.SliceCount(); ++s) {
        for (int r = 1; r <= c.grid.Rings(); ++r)
          sigma.At(k, s, r) = 1 + k + 0.1 * (s % 9) + 0.3 * (r % 7);
      }
    }
    ViewerRig rig;
    rig.state->sigmaPercent = sigma;
    rig.state->hasUncertainty = true;
    rig.ShowGrid(NamedMap(c.grid), c.diameter);
    const int slice = c.grid.SliceCount() - 1;
    // One and a half slices in from the positive end is the middle of the last slice but one: 150
    // - 3 = 147 pixels in the coarse grid, inside slice 74 from 146 to 148 mm.
    rig.viewer->SelectAxialPlane(c.halfLength - 1.5 * SlicePixels(c));
    ASSERT_EQ(rig.state->selectedSlice, slice) << name;

    std::vector<Primitive> band;
    for (const Primitive& p : rig.picture5.SinceLastClear()) {
      if ((p.kind == Kind::kPoint || p.kind == Kind::kLineTo) && p.colour == ui::kGrey)
        band.push_back(p);
    }
    ASSERT_EQ(band.size(), 4u * c.rings) << name;
    for (std::size_t curve = 0; curve < 4; ++curve) {
      const double side = curve < 2 ? 1 : -1;
      // The band's curves come as upper then lower on the right, then the same pair on the left.
      const double sign = curve % 2 == 0 ? 1 : -1;
      for (int j = 1; j <= c.rings; ++j) {
        const Primitive& p = band[curve * c.rings + static_cast<std::size_t>(j - 1)];
        const double x = p.kind == Kind::kPoint ? p.x1 : p.x2;
        const double y = p.kind == Kind::kPoint ? p.y1 : p.y2;
        EXPECT_NEAR(x, side * j * RingPixels(c), 1e-9) << name << " ring " << j;
        ASSERT_NEAR(y, 2 * Percent(c, 0, slice, j) * (1 + sign * sigma.At(0, slice, j) / 100), 1e-9)
            << name << " ring " << j;
      }
    }
    rig.viewer->ProbeAtRadius(9, 0, ProbeTest::kSquare);  // ring 5
    EXPECT_EQ(rig.uncertainty.text, UncertaintyReadout(sigma.At(1, slice, 5), sigma.At(2, slice, 5),
                                                       sigma.At(0, slice, 5)))
        << name;
  }
}

// The automatic scale reaches the largest dose of the whole grid, beyond slice 40 and ring 200.
TEST(ViewerGrid, TheAutomaticScaleCoversEveryCellOfTheGrid) {
  for (const char* name : {"60 cm long", "50 cm across"}) {
    const GridCase& c = Case(name);
    DoseMap map = NamedMap(c.grid);
    // Only component 2 is raised, in the last slice's outermost ring, and the total is left as it
    // was. A scan of the total alone, or one that stops short of slice 60 or ring 250, would miss
    // the value.
    map.At(2, c.grid.SliceCount(), c.grid.Rings()) = 1.7;
    ViewerRig rig;
    rig.ShowGrid(map, c.diameter);
    rig.viewer->SetColourScale({ScaleRange::kAutomatic, ColourMap::kWhiteToRed});
    EXPECT_EQ(rig.state->scaleTop, 180) << name;
  }
}

}  // namespace
}  // namespace kelvane::frontend
