/*
 * Pins how a dose grid maps a point to a slice and a ring, which grid parameters it refuses, and
 * which grid a phantom is given. Points go through Locate, which reports whether they lie inside
 * and hands back indices counted from 1. The folded layout merges z and -z into one slice, while
 * the other numbers slices along the whole length.
 */
#include "formats/grid/dose_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "formats/run_conditions/phantom_conditions.h"

namespace kelvane {
namespace {

// The result file's grid places points exactly as 2|z| and 10 r, truncated, counted from 1.
TEST(DoseGrid, ResultFileGridPlacesPointsByAbsoluteZAndRadius) {
  const DoseGrid grid;
  EXPECT_TRUE(grid.FitsResultFile());
  EXPECT_EQ(grid.Cells(), 8000u);
  struct Case {
    double x, y, z;
    bool inside;
    int slice, ring;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For the last point the radius is 5, so 10 r = 50 gives ring 51, and 2|z| = 14.5 truncates to
  // 14, giving slice 15. The outer edges at 20 are exclusive, and a NaN coordinate must count as
  // outside.
  const Case cases[] = {
      {0.0, 0.0, 0.0, true, 1, 1},    {0.05, 0.0, -0.49, true, 1, 1},
      {0.1, 0.0, 0.5, true, 2, 2},    {0.0, 19.99, -19.99, true, 40, 200},
      {0.0, 20.0, 0.0, false, 0, 0},  {0.0, 0.0, 20.0, false, 0, 0},
      {0.0, 0.0, -20.0, false, 0, 0}, {nan, 0.0, 0.0, false, 0, 0},
      {0.0, 0.0, nan, false, 0, 0},   {3.0, 4.0, 7.25, true, 15, 51},
  };
  for (const Case& c : cases) {
    int slice = 0;
    int ring = 0;
    ASSERT_EQ(grid.Locate(c.x, c.y, c.z, slice, ring), c.inside) << c.x << " " << c.y << " " << c.z;
    if (c.inside) {
      EXPECT_EQ(slice, c.slice) << c.z;
      EXPECT_EQ(ring, c.ring) << c.x << " " << c.y;
    }
  }
  EXPECT_FLOAT_EQ(grid.RingVolume(1), 0.1f * 0.1f * 3.141592f * 0.5f);
}

TEST(DoseGrid, BothHalvesCountSlicesFromTheMinusEnd) {
  const DoseGrid grid(150, 0.2, 300, 0.2, DoseGrid::Slices::kBothHalves);
  EXPECT_FALSE(grid.FitsResultFile());
  EXPECT_DOUBLE_EQ(grid.SliceEdge(0), -30.0);
  EXPECT_DOUBLE_EQ(grid.SliceEdge(300), 30.0);
  EXPECT_DOUBLE_EQ(grid.Length(), 60.0);
  EXPECT_DOUBLE_EQ(grid.Radius(), 30.0);
  int slice = 0;
  int ring = 0;
  ASSERT_TRUE(grid.Locate(0.0, 0.0, -29.99, slice, ring));
  EXPECT_EQ(slice, 1);
  ASSERT_TRUE(grid.Locate(0.0, 0.0, 0.01, slice, ring));
  // (0.01 + 30) / 0.2 = 150.05, truncated to 150 and counted from 1.
  EXPECT_EQ(slice, 151);
  EXPECT_FALSE(grid.Locate(0.0, 0.0, 30.0, slice, ring));
  EXPECT_FALSE(grid.Locate(0.0, 0.0, -30.01, slice, ring));
}

TEST(DoseGrid, RefusesGridsThatCannotBeTallied) {
  using S = DoseGrid::Slices;
  EXPECT_THROW(DoseGrid(0, 0.1, 40, 0.5, S::kFoldedByAbsoluteZ), std::invalid_argument);
  EXPECT_THROW(DoseGrid(200, 0.0, 40, 0.5, S::kFoldedByAbsoluteZ), std::invalid_argument);
  EXPECT_THROW(DoseGrid(200, 0.1, 40, -0.5, S::kBothHalves), std::invalid_argument);
  EXPECT_THROW(DoseGrid(200, 0.1, 0, 0.5, S::kBothHalves), std::invalid_argument);
  // Each count is valid alone, but 2^13 x 2^12 = 2^25 cells is too many.
  EXPECT_THROW(DoseGrid(1 << 13, 0.1, 1 << 12, 0.5, S::kBothHalves), std::invalid_argument);
}

// Every phantom that fits the result file keeps its grid (and so its bytes); any other is covered
// to its surface and ends.
TEST(DoseGrid, APhantomGetsTheResultFileGridWheneverItFits) {
  PhantomConditions phantom;
  for (const double diameter : {16.0, 32.0, 40.0})
    EXPECT_TRUE(GridForPhantom(phantom, diameter).FitsResultFile());
  phantom.length = 15.0;
  EXPECT_TRUE(GridForPhantom(phantom, 32.0).FitsResultFile());
  phantom.length = 60.0;
  const DoseGrid wide = GridForPhantom(phantom, 30.0);
  EXPECT_EQ(wide.Rings(), 150);
  // Folded slices cover half the length: 30 / 0.5 = 60.
  EXPECT_EQ(wide.SliceCount(), 60);
  phantom.length = 200.0;
  phantom.ringWidth = 0.2;
  phantom.sliceWidth = 0.2;
  phantom.slices = DoseGrid::Slices::kBothHalves;
  const DoseGrid longest = GridForPhantom(phantom, 50.0);
  EXPECT_EQ(longest.Rings(), 125);
  EXPECT_EQ(longest.SliceCount(), 1000);
  // The radius 20.05 spans 200.5 rings of 0.1, rounded up so that the surface stays inside.
  EXPECT_EQ(GridForPhantom(PhantomConditions{}, 40.1).Rings(), 201);
}

}  // namespace
}  // namespace kelvane
