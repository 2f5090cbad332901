// Doses on a tally grid, as the readers of results hold them: relative to the air kerma at the
// rotation centre (1.0 = 100 %), or any other per-cell quantity on the same cells (a sigma).
#pragma once

#include <cstddef>
#include <vector>

#include "formats/grid/dose_grid.h"

namespace kelvane {

// Indexed (component 0..2, slice 0..SliceCount(), ring 0..Rings()) with component 0 = total,
// 1 = primary, 2 = scattered. Slice 0 and ring 0 are never filled and read as 0, so that slices
// and rings are counted from 1 as everywhere else.
class DoseMap {
 public:
  DoseMap() : DoseMap(DoseGrid()) {}
  explicit DoseMap(const DoseGrid& grid)
      : grid_(grid),
        values_(3 * static_cast<std::size_t>(grid.SliceCount() + 1) *
                    static_cast<std::size_t>(grid.Rings() + 1),
                0.0) {}

  const DoseGrid& Grid() const { return grid_; }

  double& At(int component, int slice, int ring) { return values_[Index(component, slice, ring)]; }
  double At(int component, int slice, int ring) const {
    return values_[Index(component, slice, ring)];
  }

 private:
  std::size_t Index(int component, int slice, int ring) const {
    return (static_cast<std::size_t>(component) * static_cast<std::size_t>(grid_.SliceCount() + 1) +
            static_cast<std::size_t>(slice)) *
               static_cast<std::size_t>(grid_.Rings() + 1) +
           static_cast<std::size_t>(ring);
  }
  DoseGrid grid_;
  std::vector<double> values_;
};

}  // namespace kelvane
