// The phantom of a run beyond what joken.dat holds: its length, its material and the data file
// that describes it, and the tally grid. joken.dat keeps the diameter (line 6); a run without
// these conditions is the 40 cm tissue phantom on the result file's grid.
#pragma once

#include <string>

#include "formats/grid/dose_grid.h"

namespace kelvane {

struct PhantomConditions {
  std::string preset;                         // the preset's name, empty for conditions set by hand
  double length = 40.0;                       // cm, 1 to 200
  std::string materialFile = "ICRUSoft.dat";  // the phantom material's interaction data
  double ringWidth = 0.1;                     // cm
  double sliceWidth = 0.5;                    // cm
  DoseGrid::Slices slices = DoseGrid::Slices::kFoldedByAbsoluteZ;

  friend bool operator==(const PhantomConditions&, const PhantomConditions&) = default;
};

// The tally grid of a phantom `diameter` cm across: the result file's grid whenever the phantom
// fits it (at most 40 cm across and 40 cm long, the default widths, folded), otherwise rings and
// slices of the given widths up to the phantom's surface and ends (the last ones rounded up).
// Throws std::invalid_argument as DoseGrid does.
DoseGrid GridForPhantom(const PhantomConditions& phantom, double diameter);

}  // namespace kelvane
