#include "frontend/setup/spectrum_preview.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "formats/text/number_format.h"

namespace kelvane::frontend {
namespace {

struct PlacedText {
  double x;
  double y;
  const char* text;
};

// The texts in the translator's language (context "SpectrumPreview"); numbers stay as they are.
void DrawTexts(ui::Surface& surface, std::initializer_list<PlacedText> texts,
               const ui::Translator& tr) {
  for (const PlacedText& t : texts) surface.Text(t.x, t.y, tr.translate("SpectrumPreview", t.text));
}

// Keeps the direction index within the bounds of the set, whatever the struct passed in holds.
int LastDirection(const SpectrumSet& spectrum) {
  return std::clamp(spectrum.lastDirection, 0, kSpectrumDirections - 1);
}

// A whole number of the axes, as the labels write it in every locale.
std::string NumberText(double value) {
  return CFixed(value, 0);
}

}  // namespace

void SetSpectrumPlotCoordinates(ui::Surface& surface) {
  surface.SetCoordinates(0.0, 0.0, surface.PixelWidth() / 6000.0, surface.PixelHeight() / 2500.0);
  surface.SetFont(kPreviewFont, kPreviewFontPoints);
}

void SetFilterPlotCoordinates(ui::Surface& surface) {
  SetFilterPlotCoordinates(surface, FilterPlotExtentOf(SpectrumSet{}));
}

FilterPlotExtent FilterPlotExtentOf(const SpectrumSet& spectrum) {
  FilterPlotExtent extent;
  const int n = LastDirection(spectrum);
  double widest = 0.0, longest = 0.0;
  for (int c = 0; c <= n; ++c) {
    if (std::isfinite(spectrum.offAxisPosition[c]))
      widest = std::max(widest, spectrum.offAxisPosition[c]);
    if (std::isfinite(spectrum.filterPathMm[c]))
      longest = std::max(longest, spectrum.filterPathMm[c]);
  }
  // Past the default square, the next whole 5 cm and 20 mm, so that the tick labels stay round.
  if (widest > extent.positionCm) extent.positionCm = 5.0 * std::ceil(widest / 5.0);
  if (longest > extent.pathMm) extent.pathMm = 20.0 * std::ceil(longest / 20.0);
  return extent;
}

void SetFilterPlotCoordinates(ui::Surface& surface, const FilterPlotExtent& extent) {
  const double scaleX =
      (surface.PixelWidth() - kFilterPlotLeftMargin - kFilterPlotRightMargin) / extent.positionCm;
  const double scaleY =
      (surface.PixelHeight() - kFilterPlotTopMargin - kFilterPlotBottomMargin) / extent.pathMm;
  surface.SetCoordinates(-kFilterPlotLeftMargin / scaleX,
                         extent.pathMm + kFilterPlotTopMargin / scaleY, scaleX, -scaleY);
  surface.SetFont(kPreviewFont, kPreviewFontPoints);
}

void DrawSpectrumPreview(ui::Surface& surface, const SpectrumSet& spectrum,
                         const ui::Translator& tr) {
  surface.Clear();
  surface.SetPenWidth(1);
  // Every 10 keV from 10 to 140 keV (x = 1000 + 30 E), and every tenth of the peak.
  for (int x = 1300; x <= 5200; x += 300) surface.Line(x, 100, x, 2100, ui::kGrey);
  for (int y = 300; y <= 1900; y += 200) surface.Line(1000, y, 5500, y, ui::kGrey);
  DrawTexts(surface,
            {{1000, 2120, "0"},
             {2400, 2120, "50"},
             {3800, 2120, "100"},
             {5300, 2120, "150"},
             {3350, 2250, QT_TRANSLATE_NOOP("SpectrumPreview", "Photon energy in keV")},
             {100, 500, QT_TRANSLATE_NOOP("SpectrumPreview", "Relative")},
             {100, 700, QT_TRANSLATE_NOOP("SpectrumPreview", "Photon")},
             {100, 900, QT_TRANSLATE_NOOP("SpectrumPreview", "Fluence")}},
            tr);
  // The relative fluence on the vertical axis, beside every second grid line: 1.0 at the frame's
  // top, where the central peak touches it, down to 0 at its bottom.
  DrawTexts(surface,
            {{740, 0, "1.0"},
             {740, 390, "0.8"},
             {740, 790, "0.6"},
             {740, 1190, "0.4"},
             {740, 1590, "0.2"},
             {885, 1990, "0"}},
            tr);
  surface.SetPenWidth(2);
  const double peak = spectrum.centralPeak;
  if (peak > 0.0) {
    for (int c = 0; c <= LastDirection(spectrum); ++c) {
      surface.Point(1000, 2100, ui::kBlack);
      // Bin k (0.5 k keV) is a flat top centred on x = 1000 + 15 k; bin 1 is not drawn, so the
      // curve starts with a slanted segment from the corner.
      for (int k = 2; k <= kEnergyBins; ++k) {
        const double y = 2100.0 - spectrum.fluence[c][k] * 2000.0 / peak;
        surface.LineTo(1000.0 + 15.0 * (k - 1) + 7.5, y, ui::kBrightRed);
        surface.LineTo(1000.0 + 15.0 * k + 7.5, y, ui::kBrightRed);
      }
    }
  }
  surface.Rectangle(1000, 100, 5500, 2100, ui::kBlack);
}

void DrawFilterPreview(ui::Surface& surface, const SpectrumSet& spectrum,
                       const ui::Translator& tr) {
  const FilterPlotExtent extent = FilterPlotExtentOf(spectrum);
  SetFilterPlotCoordinates(surface, extent);
  const double width = extent.positionCm;
  const double height = extent.pathMm;
  // Pixels of the surface as user coordinates, for the texts in the margins.
  const double scaleX =
      (surface.PixelWidth() - kFilterPlotLeftMargin - kFilterPlotRightMargin) / width;
  const double scaleY =
      (surface.PixelHeight() - kFilterPlotTopMargin - kFilterPlotBottomMargin) / height;
  const auto atX = [&](double pixels) { return (pixels - kFilterPlotLeftMargin) / scaleX; };
  const auto belowY = [&](double value, double pixels) { return value - pixels / scaleY; };
  // A label's top-left corner half a line above the grid line it names.
  const double halfLine = 9.0;

  surface.Clear();
  surface.SetPenWidth(1);
  for (int x = 0; x <= width; ++x) surface.Line(x, 0, x, height, ui::kGrey);
  for (double y = 0; y <= height; y += 10) surface.Line(0, y, width, y, ui::kGrey);
  // The path axis every 20 mm (40 mm and more where the profile is long, so that the unit fits
  // between the first two labels), with its unit "mm" over "Al" beside the top, in the margin.
  const double pathStep = 20.0 * std::ceil(height / 80.0);
  for (double y = height; y > 0; y -= pathStep) {
    surface.Text(atX(4), belowY(y, -halfLine), NumberText(y));
  }
  surface.Text(atX(14), belowY(0, -halfLine), "0");
  surface.Text(atX(2), belowY(height, 14), "mm");
  surface.Text(atX(4), belowY(height, 33), "Al");
  // The position axis every 5 cm (10 cm past 30 cm), the last label with its unit.
  const double positionStep = width > 30.0 ? 10.0 : 5.0;
  for (double x = 0; x + positionStep <= width; x += positionStep) {
    const bool last = x + 2 * positionStep > width;
    surface.Text(x - (x < 10 ? 4 : 8) / scaleX, belowY(0, 3),
                 last ? NumberText(x) + " cm" : NumberText(x));
  }
  // The title in a smaller face, so that it fits the plot's width whole.
  surface.SetFont(kPreviewFont, kFilterTitlePoints);
  surface.Text(atX(2), belowY(0, 26),
               tr.translate("SpectrumPreview", "Direction (distance from center at SAD)"));
  surface.SetFont(kPreviewFont, kPreviewFontPoints);

  surface.SetPenWidth(2);
  const int n = LastDirection(spectrum);
  for (int c = 0; c <= n; ++c) {
    surface.Circle(spectrum.offAxisPosition[c], spectrum.filterPathMm[c], 0.15, ui::kBrightRed);
  }
  surface.Point(spectrum.offAxisPosition[0], spectrum.filterPathMm[0], ui::kBrightRed);
  for (int c = 1; c <= n; ++c) {
    surface.LineTo(spectrum.offAxisPosition[c], spectrum.filterPathMm[c], ui::kBrightRed);
  }
  surface.Rectangle(0, 0, width, height, ui::kBlack);
}

}  // namespace kelvane::frontend
