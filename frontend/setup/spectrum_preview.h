// The two preview plots of a loaded spectrum file on the set-up screen.
#pragma once

#include "formats/run_conditions/run_conditions_writer.h"
#include "frontend/translator.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// Text face and size of both preview surfaces.
inline constexpr const char* kPreviewFont = "Times New Roman";
inline constexpr double kPreviewFontPoints = 14.25;

// User coordinates of the spectrum plot: left 0, top 0, 6000 wide, 2500 high (y downward).
void SetSpectrumPlotCoordinates(ui::Surface& surface);
// The filtration plot's frame: 0 to `positionCm` across, 0 to `pathMm` up; 20 cm by 80 mm unless
// the profile reaches further.
struct FilterPlotExtent {
  double positionCm = 20.0;
  double pathMm = 80.0;
};
// The extent that holds every direction of the profile: past 20 cm or 80 mm, the next whole
// 5 cm or 20 mm.
FilterPlotExtent FilterPlotExtentOf(const SpectrumSet& spectrum);

// Margins of the filtration plot's frame, in pixels of the surface: room for the path labels
// and the unit at the left, the position labels and the title below.
inline constexpr double kFilterPlotLeftMargin = 46;
inline constexpr double kFilterPlotRightMargin = 12;
inline constexpr double kFilterPlotTopMargin = 12;
inline constexpr double kFilterPlotBottomMargin = 52;
// The size of the plot's title, "Direction (distance from center at SAD)".
inline constexpr double kFilterTitlePoints = 12;

// User coordinates of the filtration plot: cm across, mm of aluminium up, with the frame of
// `extent` inside the margins (the default extent without one).
void SetFilterPlotCoordinates(ui::Surface& surface);
void SetFilterPlotCoordinates(ui::Surface& surface, const FilterPlotExtent& extent);

// Every direction's spectrum as a step curve scaled to the central direction's peak, over a
// 10 keV grid. When the central direction has no positive fluence the scale is undefined: the
// grid, labels and frame are drawn and the curves are left out.
void DrawSpectrumPreview(ui::Surface& surface, const SpectrumSet& spectrum,
                         const ui::Translator& tr = ui::SourceLanguage());

// The filtration path of each direction against its off-axis position: circles joined in file
// order, over a 1 cm by 10 mm grid scaled to the profile's extent, so that every direction lies
// inside the frame; the labels, the unit "mm Al" and the title lie in the margins, clear of the
// axes.
void DrawFilterPreview(ui::Surface& surface, const SpectrumSet& spectrum,
                       const ui::Translator& tr = ui::SourceLanguage());

}  // namespace kelvane::frontend
