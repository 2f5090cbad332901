// The printed dosimetry report: three A4 pages drawn with Qt's PDF writer, four with a protocol.
//
//   page 1: run conditions and the run's records (run_records.h), the indices table, the axial
//           and sagittal maps of the total dose with their colour bar, and the dose profiles
//           f(z) along the axis;
//   page 2: the radial profiles of the central slice, h(L), and the integrals over lengths L;
//   page 3, with scan series, doses in mGy or a wide beam's IEC CTDI100: the protocol;
//   last:   how the dose, the indices and their uncertainty were computed.
//
// The maps colour the dose on an automatic scale, white at no dose to red at the largest total
// dose of every ring and slice they draw (the centre's too); the page says so and prints it.
// The pictures along the axis reach the phantom's ends. Curves carry their +-1 sigma band when
// the run's side file gave one.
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
// for the result file's grid), within the phantom's length, by the section's diameter, at the
// largest scale that fits, centred in this rectangle.
PageRect SagittalMapArea();

// The report as the bytes of a PDF file. Needs a QGuiApplication (an offscreen one will do).
std::string RenderReportPdf(const Report& report);

}  // namespace kelvane::report
