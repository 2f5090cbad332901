// A loaded spectrum file: per direction across the fan, the ray's off-axis position, its
// filtration path and its spectrum in 300 energy bins. Read by formats/spectrum/spectrum_file.h,
// shown by the set-up screen and written into joken.dat by the run conditions writer.
#pragma once

#include <array>
#include <string>

#include "formats/constants.h"

namespace kelvane {

inline constexpr int kSpectrumDirections = 26;  // directions 0..25

// A loaded spectrum file (directions 0..lastDirection, bins 1..300).
struct SpectrumSet {
  std::string comment;
  int lastDirection = 0;
  std::array<double, kSpectrumDirections> offAxisPosition{};  // cm at the rotation centre
  std::array<double, kSpectrumDirections> filterPathMm{};     // mm of aluminium
  std::array<std::array<double, kEnergyBins + 1>, kSpectrumDirections>
      fluence{};  // [c][k], k = 1..300
  double centralPeak = 0.0;
};

}  // namespace kelvane
