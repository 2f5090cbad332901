/*
 * Validates the dimensions of a cylindrical grid, rings about the z axis by slices along it, and
 * maps positions to its cells. The constructor throws on unusable dimensions, so Locate can
 * multiply by the stored reciprocals and test only the position. Cell numbers start at 1 in both
 * directions.
 */
#include "formats/grid/dose_grid.h"

#include <cmath>
#include <stdexcept>

#include "formats/constants.h"
#include "formats/text/number_format.h"

namespace kelvane {

DoseGrid::DoseGrid(int rings, double ringWidth, int slices, double sliceWidth, Slices layout)
    : layout_(layout) {
  // The negated comparison also catches NaN; infinity passes it and needs the second test.
  if (!(ringWidth > 0.0) || !std::isfinite(ringWidth))
    throw std::invalid_argument("a ring width above 0 cm, not " + CGeneral(ringWidth));
  if (!(sliceWidth > 0.0) || !std::isfinite(sliceWidth))
    throw std::invalid_argument("a slice thickness above 0 cm, not " + CGeneral(sliceWidth));
  if (rings < 1) throw std::invalid_argument("at least one ring, not " + std::to_string(rings));
  if (slices < 1) throw std::invalid_argument("at least one slice, not " + std::to_string(slices));
  // Multiplied in double because the int product could overflow first: 100000 x 100000 is 1e10.
  if (static_cast<double>(rings) * slices > static_cast<double>(kMaxCells))
    throw std::invalid_argument("a grid of at most " + std::to_string(kMaxCells) + " cells, not " +
                                std::to_string(rings) + " x " + std::to_string(slices));
  rings_ = rings;
  slices_ = slices;
  ringWidth_ = ringWidth;
  sliceWidth_ = sliceWidth;
  inverseRingWidth_ = 1.0 / ringWidth;
  inverseSliceWidth_ = 1.0 / sliceWidth;
}

// Ring 2 of width 0.1 cm in a 0.5 cm slice gives (0.04 - 0.01) x kPi x 0.5, about 0.047 cm3.
float DoseGrid::RingVolume(int ring) const {
  const auto width = static_cast<float>(ringWidth_);
  const float outer = width * static_cast<float>(ring);
  const float inner = outer - width;
  return (outer * outer - inner * inner) * kPi * static_cast<float>(sliceWidth_);
}

bool DoseGrid::Locate(double x, double y, double z, int& slice, int& ring) const {
  // Compare before truncating: a position beyond the grid (or not a number) must never reach
  // the integer conversion.
  const double slicePosition = Folded() ? std::fabs(z) * inverseSliceWidth_
                                        : (z + 0.5 * slices_ * sliceWidth_) * inverseSliceWidth_;
  // With 40 unfolded slices of 0.5 cm, z = -10 gives position 0, slice 1; z = 10 gives 40 and is
  // outside. On false, slice and ring stay unwritten.
  if (!(slicePosition >= 0.0 && slicePosition < slices_)) return false;
  const double ringPosition = std::sqrt(x * x + y * y) * inverseRingWidth_;
  if (!(ringPosition < rings_)) return false;
  slice = static_cast<int>(slicePosition) + 1;
  ring = static_cast<int>(ringPosition) + 1;
  return true;
}

bool DoseGrid::FitsResultFile() const {
  return *this == DoseGrid();
}

std::string DoseGrid::Describe() const {
  return std::to_string(rings_) + " rings of " + CGeneral(ringWidth_) + " cm x " +
         std::to_string(slices_) + " slices of " + CGeneral(sliceWidth_) + " cm" +
         (Folded() ? " by |z|" : " along z");
}

}  // namespace kelvane
