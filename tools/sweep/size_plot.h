// The plot of kelvane-sweep's table: f(D) with its 1 sigma error bars, one colour per spectrum,
// over the TG-204 fit and its +-10 % band, drawn with Qt into a PNG (a QGuiApplication must be
// running; no display is needed).
#pragma once

#include <string>
#include <vector>

#include "tools/sweep/size_sweep.h"

namespace kelvane::sweep {

inline constexpr int kPlotWidth = 1400;
inline constexpr int kPlotHeight = 930;

// Where the plot of `points` puts a value. The upper panel holds f(D) from 0 to yMax, the lower
// one f(D) over the fit from ratioLow to ratioHigh, both over D from 0 to xMax (cm); the boxes
// are in pixels.
struct PlotFrame {
  double left = 120, top = 100, width = kPlotWidth - 170, height = 470;
  double ratioTop = 640, ratioHeight = 200;
  double xMax = 50;
  double yMax = 3.5;
  double ratioLow = 0.8, ratioHigh = 1.2;
  // The pixel of D (cm), of f in the upper panel and of a ratio in the lower one.
  double X(double diameterCm) const { return left + width * diameterCm / xMax; }
  double Y(double factor) const { return top + height - height * factor / yMax; }
  double RatioY(double ratio) const {
    return ratioTop + ratioHeight - ratioHeight * (ratio - ratioLow) / (ratioHigh - ratioLow);
  }
};
PlotFrame FrameFor(const std::vector<SizePoint>& points);
// Spectrum `which` of `count` is drawn this far (cm) beside its diameter, so that the spectra's
// marks at one diameter stand apart.
double MarkOffsetCm(std::size_t which, std::size_t count);

// The PNG file's bytes; `conditions` is the line under the title. Throws RunError when Qt cannot
// encode the image.
std::string DrawSizePlot(const std::vector<SizePoint>& points, const std::string& conditions);

}  // namespace kelvane::sweep
