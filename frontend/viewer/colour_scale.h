// The colour scales of the dose pictures: which dose is the top of the scale, and which colours
// run from the bottom to the top.
#pragma once

#include <array>
#include <string>

#include "formats/result/result_file.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// Where the scale ends.
enum class ScaleRange {
  kFixed,      // 0 to 100 % of the air kerma
  kAutomatic,  // 0 to the largest dose of the loaded result, rounded up to a round number
};

// The colours from the bottom of the scale to its top.
enum class ColourMap {
  kWhiteToRed,  // white, through 255 levels of pink, to pure red
  kPerceptual,  // dark violet through blue and green to yellow (viridis), even in lightness
};

struct ColourScale {
  ScaleRange range = ScaleRange::kFixed;
  ColourMap map = ColourMap::kWhiteToRed;
  friend bool operator==(const ColourScale&, const ColourScale&) = default;
};

// p in percent to red 255 and green = blue falling linearly from 255 (0 %) to 0 (100 % and more).
ui::Rgb DoseColour(double p);

// The colour of a dose of `percent` on a scale whose top is `top` percent: DoseColour's
// white-to-red with 100 replaced by `top`, or the perceptual map at percent / top; doses above
// the top take the top's colour, those below 0 the bottom's.
ui::Rgb ScaleColour(double percent, double top, ColourMap map);

// The colour of level i (0..255) of the colour bar: the colour of i / 255 of the top.
ui::Rgb LevelColour(int level, ColourMap map);

// The top of the automatic scale: the largest dose of the three components over every slice of
// the grid and its rings 1..rings, so that every ring drawn lies on the bar, rounded up to
// 1, 1.2, 1.4, 1.6, 1.8, 2, 3, ..., 9 or 10 times a power of ten, so that the bar's eleven labels
// are short numbers; 100 when the result holds no dose.
double AutomaticTop(const LoadedDoseGrid& grid, int rings);

// The eleven labels of the colour bar, from 0 at the bottom to `top`: "0", "10", ... "100" for
// the fixed scale.
std::array<std::string, 11> ScaleLabels(double top);

}  // namespace kelvane::frontend
