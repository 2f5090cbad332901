// The two preview plots of a loaded spectrum file on the set-up screen.
#pragma once

#include "formats/run_conditions/run_conditions_writer.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// Text face and size of both preview surfaces.
inline constexpr const char* kPreviewFont = "Times New Roman";
inline constexpr double kPreviewFontPoints = 14.25;

// User coordinates of the spectrum plot: left 0, top 0, 6000 wide, 2500 high (y downward).
void SetSpectrumPlotCoordinates(ui::Surface& surface);
// User coordinates of the filtration plot: left -1.8, top 82, 22 wide, -90 high (y upward).
void SetFilterPlotCoordinates(ui::Surface& surface);

// Every direction's spectrum as a step curve scaled to the central direction's peak, over a
// 10 keV grid. When the central direction has no positive fluence the scale is undefined: the
// grid, labels and frame are drawn and the curves are left out.
void DrawSpectrumPreview(ui::Surface& surface, const SpectrumSet& spectrum);

// The filtration path of each direction against its off-axis position: circles joined in file
// order, over a 1 cm by 10 mm grid.
void DrawFilterPreview(ui::Surface& surface, const SpectrumSet& spectrum);

}  // namespace kelvane::frontend
