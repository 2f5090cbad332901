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

// The PNG file's bytes; `conditions` is the line under the title. Throws RunError when Qt cannot
// encode the image.
std::string DrawSizePlot(const std::vector<SizePoint>& points, const std::string& conditions);

}  // namespace kelvane::sweep
