#include "formats/run_conditions/phantom_conditions.h"

#include <cmath>

namespace kelvane {

namespace {

// The count of cells of `width` that cover `extent`, a hair of rounding (1e-9 of a cell) not
// counting as one more.
int CellsCovering(double extent, double width) {
  return static_cast<int>(std::ceil(extent / width - 1e-9));
}

}  // namespace

DoseGrid GridForPhantom(const PhantomConditions& phantom, double diameter) {
  const DoseGrid resultFileGrid;
  if (phantom.slices == resultFileGrid.SliceLayout() &&
      phantom.ringWidth == resultFileGrid.RingWidth() &&
      phantom.sliceWidth == resultFileGrid.SliceWidth() &&
      diameter <= 2.0 * resultFileGrid.Radius() && phantom.length <= resultFileGrid.Length()) {
    return resultFileGrid;
  }
  const bool folded = phantom.slices == DoseGrid::Slices::kFoldedByAbsoluteZ;
  return DoseGrid(CellsCovering(diameter / 2.0, phantom.ringWidth), phantom.ringWidth,
                  CellsCovering(folded ? phantom.length / 2.0 : phantom.length, phantom.sliceWidth),
                  phantom.sliceWidth, phantom.slices);
}

}  // namespace kelvane
