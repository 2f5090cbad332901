// The printed dosimetry report: three A4 pages drawn with Qt's PDF writer.
//
//   page 1: run conditions, the indices table, the axial and sagittal maps of the total dose
//           with their colour bar, and the dose profiles f(z) along the axis;
//   page 2: the radial profiles of the central slice, h(L), and the integrals over lengths L;
//   page 3: how the dose, the indices and their uncertainty were computed.
//
// The maps colour the dose white (0 %) to red (100 % of the air kerma and above), as the
// viewer's default scale; the page says so. Curves carry their +-1 sigma band when the run's
// side file gave one.
#pragma once

#include <string>

#include "report/report.h"

namespace kelvane::report {

// A rectangle on a page, in mm from the page's top-left corner.
struct PageRect {
  double left, top, width, height;
};
inline constexpr double kPageWidthMm = 210;
inline constexpr double kPageHeightMm = 297;

// Where page 1 draws the axial map: the phantom's disc fills this square, its centre at the
// square's centre and its surface kPhantomDiscFraction of the half side from it.
PageRect AxialMapArea();
inline constexpr double kPhantomDiscFraction = 0.92;
// Where page 1 draws the sagittal map: z from one end of the grid to the other (-200 to 200 mm
// for the result file's grid) by the section's diameter, at the largest scale that fits, centred
// in this rectangle.
PageRect SagittalMapArea();

// The report as the bytes of a PDF file. Needs a QGuiApplication (an offscreen one will do).
std::string RenderReportPdf(const Report& report);

}  // namespace kelvane::report
