// The plot of kelvane-sweep's table: f(D) with its 1 sigma error bars, one colour per spectrum,
// over the TG-204 fit and its +-10 % band, drawn with Qt into a PNG (a QGuiApplication must be
// running; no display is needed).
#pragma once

#include <string>
#include <vector>

#include "tools/sweep/size_sweep.h"

namespace kelvane::sweep {

inline constexpr int kPlotWidth = 1400;
inline constexpr int kPlotHeight = 900;

// Where the plot of `points` puts a value: the frame's box in pixels and the ranges of its axes,
// from 0 to xMax (cm) and yMax.
struct PlotFrame {
  double left = 120, top = 110, width = kPlotWidth - 170, height = kPlotHeight - 210;
  double xMax = 50;
  double yMax = 3.5;
  // The pixel of (D cm, f).
  double X(double diameterCm) const { return left + width * diameterCm / xMax; }
  double Y(double factor) const { return top + height - height * factor / yMax; }
};
PlotFrame FrameFor(const std::vector<SizePoint>& points);

// The PNG file's bytes; `conditions` is the line under the title. Throws RunError when Qt cannot
// encode the image.
std::string DrawSizePlot(const std::vector<SizePoint>& points, const std::string& conditions);

}  // namespace kelvane::sweep
