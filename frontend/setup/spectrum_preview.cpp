/*
 * Draws a SpectrumSet on two surfaces, one for the fluence curves and one for the filtration
 * paths. Positions are in user units, so the matching Set...Coordinates function has to run on a
 * surface before its drawing function. Both drawings clear the surface, lay down a thin grey grid
 * and labels, then add the red data with a wider pen and finish with the black frame, so that the
 * frame lies on top. Curves depend on the surface's current position, which Point sets and LineTo
 * moves on.
 */
#include "frontend/setup/spectrum_preview.h"

#include <algorithm>
#include <initializer_list>

namespace kelvane::frontend {
namespace {

struct PlacedText {
  double x;
  double y;
  const char* text;
};

void DrawTexts(ui::Surface& surface, std::initializer_list<PlacedText> texts) {
  for (const PlacedText& t : texts) surface.Text(t.x, t.y, t.text);
}

// Keeps the direction index within the bounds of the set, whatever the struct passed in holds.
int LastDirection(const SpectrumSet& spectrum) {
  return std::clamp(spectrum.lastDirection, 0, kSpectrumDirections - 1);
}

}  // namespace

void SetSpectrumPlotCoordinates(ui::Surface& surface) {
  surface.SetCoordinates(0.0, 0.0, surface.PixelWidth() / 6000.0, surface.PixelHeight() / 2500.0);
  surface.SetFont(kPreviewFont, kPreviewFontPoints);
}

void SetFilterPlotCoordinates(ui::Surface& surface) {
  // The negative scale makes y grow upward: the top edge is 82 and the bottom edge 82 - 90 = -8,
  // which leaves room below 0 for the axis texts.
  surface.SetCoordinates(-1.8, 82.0, surface.PixelWidth() / 22.0, -surface.PixelHeight() / 90.0);
  surface.SetFont(kPreviewFont, kPreviewFontPoints);
}

void DrawSpectrumPreview(ui::Surface& surface, const SpectrumSet& spectrum) {
  surface.Clear();
  surface.SetPenWidth(1);
  // Every 10 keV from 10 to 140 keV (x = 1000 + 30 E), and every tenth of the peak.
  for (int x = 1300; x <= 5200; x += 300) surface.Line(x, 100, x, 2100, ui::kGrey);
  for (int y = 300; y <= 1900; y += 200) surface.Line(1000, y, 5500, y, ui::kGrey);
  DrawTexts(surface, {{1000, 2120, "0"},
                      {2400, 2120, "50"},
                      {3800, 2120, "100"},
                      {5300, 2120, "150"},
                      {3350, 2250, "Photon energy in keV"},
                      {100, 500, "Relative"},
                      {100, 700, "Photon"},
                      {100, 900, "Fluence"}});
  // The relative fluence on the vertical axis, beside every second grid line: 1.0 at the frame's
  // top, where the central peak touches it, down to 0 at its bottom.
  DrawTexts(surface, {{740, 0, "1.0"},
                      {740, 390, "0.8"},
                      {740, 790, "0.6"},
                      {740, 1190, "0.4"},
                      {740, 1590, "0.2"},
                      {885, 1990, "0"}});
  surface.SetPenWidth(2);
  const double peak = spectrum.centralPeak;
  if (peak > 0.0) {
    for (int c = 0; c <= LastDirection(spectrum); ++c) {
      // Puts the current position back to the corner; without it a curve would start with a line
      // from the end of the previous one.
      surface.Point(1000, 2100, ui::kBlack);
      // Bin k (0.5 k keV) is a flat top centred on x = 1000 + 15 k; bin 1 is not drawn, so the
      // curve starts with a slanted segment from the corner.
      for (int k = 2; k <= kEnergyBins; ++k) {
        // The peak spans 2000 units, so half the peak gives y = 2100 - 1000 = 1100. A direction
        // with more fluence than the central peak rises above the frame's top at 100.
        const double y = 2100.0 - spectrum.fluence[c][k] * 2000.0 / peak;
        // Bin 2 runs from x = 1022.5 to 1037.5. Its right edge is the left edge of bin 3, so the
        // first LineTo of bin 3 draws the vertical step.
        surface.LineTo(1000.0 + 15.0 * (k - 1) + 7.5, y, ui::kBrightRed);
        surface.LineTo(1000.0 + 15.0 * k + 7.5, y, ui::kBrightRed);
      }
    }
  }
  surface.Rectangle(1000, 100, 5500, 2100, ui::kBlack);
}

void DrawFilterPreview(ui::Surface& surface, const SpectrumSet& spectrum) {
  surface.Clear();
  surface.SetPenWidth(1);
  for (int x = 0; x <= 20; ++x) surface.Line(x, 0, x, 80, ui::kGrey);
  for (int y = 0; y <= 80; y += 10) surface.Line(0, y, 20, y, ui::kGrey);
  // Text hangs down from its anchor, so the axis numbers are anchored 1.5 above the value they
  // mark.
  DrawTexts(surface, {{-1.5, 81.5, "80"},
                      {-1.5, 61.5, "60"},
                      {-1.5, 41.5, "40"},
                      {-1.5, 21.5, "20"},
                      {-1, 1.5, "0"},
                      {-1.8, 72, "mm"},
                      {-1.5, 68, "Al"},
                      {-0.2, -0.5, "0"},
                      {4.7, -0.5, "5"},
                      {9.5, -0.5, "10"},
                      {14.5, -0.5, "15 cm"},
                      {-0.2, -4, "Direction (distance from center at SAD)"}});
  surface.SetPenWidth(2);
  const int n = LastDirection(spectrum);
  for (int c = 0; c <= n; ++c) {
    surface.Circle(spectrum.offAxisPosition[c], spectrum.filterPathMm[c], 0.15, ui::kBrightRed);
  }
  // Starts the joining line at direction 0; with a single direction the loop below draws nothing
  // more.
  surface.Point(spectrum.offAxisPosition[0], spectrum.filterPathMm[0], ui::kBrightRed);
  for (int c = 1; c <= n; ++c) {
    surface.LineTo(spectrum.offAxisPosition[c], spectrum.filterPathMm[c], ui::kBrightRed);
  }
  surface.Rectangle(0, 0, 20, 80, ui::kBlack);
}

}  // namespace kelvane::frontend
