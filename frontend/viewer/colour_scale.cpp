#include "frontend/viewer/colour_scale.h"

#include <algorithm>
#include <cmath>

#include "formats/text/number_format.h"
#include "frontend/viewer/number_text.h"

namespace kelvane::frontend {
namespace {

// matplotlib's viridis at 0, 1/8, ..., 1; the map between them is linear.
constexpr std::array<ui::Rgb, 9> kViridis = {{
    {68, 1, 84},
    {72, 40, 120},
    {62, 73, 137},
    {49, 104, 142},
    {38, 130, 142},
    {31, 158, 137},
    {53, 183, 121},
    {110, 206, 88},
    {253, 231, 37},
}};

ui::Rgb Perceptual(double t) {
  if (!(t > 0)) t = 0;  // also a t that is not a number
  if (t > 1) t = 1;
  const double at = t * (kViridis.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(at), kViridis.size() - 2);
  const double f = at - static_cast<double>(i);
  const auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  const ui::Rgb& a = kViridis[i];
  const ui::Rgb& b = kViridis[i + 1];
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

}  // namespace

ui::Rgb DoseColour(double p) {
  return ScaleColour(p, 100.0, ColourMap::kWhiteToRed);
}

ui::Rgb ScaleColour(double percent, double top, ColourMap map) {
  if (map == ColourMap::kPerceptual) return Perceptual(percent / top);
  double g = std::floor((top - percent) * 255.0 / top);
  if (!(g >= 0)) g = 0;  // also a dose that is not a number
  if (g > 255) g = 255;
  const int level = static_cast<int>(g);
  return {255, level, level};
}

ui::Rgb LevelColour(int level, ColourMap map) {
  if (map == ColourMap::kPerceptual) return Perceptual(level / 255.0);
  return {255, 255 - level, 255 - level};
}

double AutomaticTop(const LoadedDoseGrid& grid, int rings) {
  // Every ring counts, the noisy ones near the axis too: a dose beyond the top would be drawn in
  // the top's colour as if it were the top.
  const int last = std::min(rings, grid.Grid().Rings());
  double largest = 0;
  for (int c = 0; c <= 2; ++c) {
    for (int s = 1; s <= grid.Grid().SliceCount(); ++s) {
      for (int r = 1; r <= last; ++r) largest = std::max(largest, 100.0 * grid.At(c, s, r));
    }
  }
  if (!(largest > 0) || !std::isfinite(largest)) return 100.0;
  const double decade = std::pow(10.0, std::floor(std::log10(largest)));
  for (double m : {1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0}) {
    // A little slack for the decade's rounding: 60 % is its own top, not 70 %.
    if (m * decade >= largest * (1 - 1e-12)) return m * decade;
  }
  return 10.0 * decade;
}

std::array<std::string, 11> ScaleLabels(double top) {
  std::array<std::string, 11> labels;
  for (int k = 0; k <= 10; ++k) {
    // Rounded to 12 significant digits, so that 3 x 1.2 reads "3.6", not "3.5999999999".
    double value = top * k / 10.0;
    ParseCNumber(FormatExponent(value, 11), value);
    labels[static_cast<std::size_t>(k)] = NumberText(value);
  }
  return labels;
}

}  // namespace kelvane::frontend
