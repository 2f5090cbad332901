/*
 * Lays out the finished report as an A4 PDF of three or four pages and returns its bytes.
 * RenderReportPdf opens one QPainter on an in-memory writer, wraps it in a Page that turns
 * millimetres into device dots, and calls the page functions in order with a new page between
 * them. These place headings, tables, maps and plots, mostly at fixed heights, and read the report
 * without changing it. Pen, brush, font and clip live in the shared painter, so a helper can leave
 * its last settings behind and callers set their own before drawing.
 */
#include "report/pdf/report_pdf.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane::report {

namespace {

// Shared by the PDF writer's resolution and Page's conversion from mm; the two must agree or the
// whole layout scales.
constexpr int kDotsPerInch = 300;
constexpr double kMargin = 15;  // mm
// Where page 1's column of the run's records starts.
constexpr double kRunColumn = 112;  // mm
// The fourth page, the protocol's, is there for a report that quotes scan series, doses in mGy or
// a wide beam's CTDI100 by the reference width; otherwise the protocol's paragraphs (the approach
// to equilibrium, a wide beam's warning) close the method's page.
bool HasProtocolPage(const Report& report) {
  const ProtocolAnalysis& protocol = report.protocol;
  // The page count, the method's page number, the place of the protocol's paragraphs and the pages
  // drawn all depend on this one answer, so a new condition belongs here and not in the callers.
  return !protocol.series.empty() || protocol.absolute || protocol.wideBeam;
}
int PageCount(const Report& report) {
  return HasProtocolPage(report) ? 4 : 3;
}
// The results come before the method: the protocol's page is page 3 when there is one, and the
// method's page the last.
int MethodPage(const Report& report) {
  return PageCount(report);
}
const char* const kFontFamily = "DejaVu Sans";

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// The colour of a dose on a scale whose top is `top` per cent: white at 0, red at the top.
QColor DoseColour(double percent, double top) {
  // Clamped before the conversion, so that any dose (however large) gives a level of 0..255.
  const double level = std::clamp(std::floor((top - percent) * 255 / top), 0.0, 255.0);
  // Green and blue fall together while red stays full: with a top of 200, a dose of 50 gives
  // floor(150 x 255 / 200) = 191, and a dose above the top gives 0. The top must not be 0.
  const int g = static_cast<int>(level);
  return QColor(255, g, g);
}

// A step between 1, 2 and 5 times a power of ten that gives about `count` intervals.
double NiceStep(double range, int count) {
  // The range must be positive for the logarithm. A range of 130 in 5 intervals gives raw = 26 and
  // power = 10; 10 and 20 are too small, so the step is 50. For raw = 70 no factor is enough and
  // the step is 100. Rounding up keeps the number of intervals at or below `count`.
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

// A curve of a plot, with its +-1 sigma band when `lower` and `upper` are filled.
struct Curve {
  QString label;
  QColor colour;
  Qt::PenStyle style = Qt::SolidLine;
  std::vector<QPointF> points;
  // Either both empty or both as long as `points`: DrawPlot tests `lower` and then indexes the two
  // by point.
  std::vector<double> lower, upper;  // y of the band at each point
};

struct PlotAxes {
  // Each maximum must lie above its minimum, as the mapping divides by the difference and the tick
  // step takes its logarithm.
  double xMin, xMax, yMin, yMax;
  QString title, xTitle, yTitle;
};

// Where a plot's legend sits inside its frame, clear of the curves.
enum class Legend { kTopRight, kTopLeft, kBottomRight };

// Draws on one page, in mm from the page's top-left corner.
class Page {
 public:
  explicit Page(QPainter& painter) : painter_(painter) {}

  double Mm(double mm) const { return mm * kDotsPerInch / 25.4; }
  QPointF At(double x, double y) const { return QPointF(Mm(x), Mm(y)); }
  QRectF Rect(const PageRect& r) const {
    return QRectF(Mm(r.left), Mm(r.top), Mm(r.width), Mm(r.height));
  }

  void SetFont(double points, bool bold = false) {
    QFont font(kFontFamily);
    font.setPointSizeF(points);
    font.setBold(bold);
    painter_.setFont(font);
  }
  void SetPen(const QColor& colour, double widthMm = 0.25, Qt::PenStyle style = Qt::SolidLine) {
    // Text takes its colour from this pen as well, so callers set it before writing too. Flat caps
    // end a line exactly at its end points.
    painter_.setPen(QPen(colour, Mm(widthMm), style, Qt::FlatCap, Qt::MiterJoin));
  }
  // Text with its baseline's left end at (x, y) mm.
  void Write(double x, double y, const QString& text) { painter_.drawText(At(x, y), text); }
  // Text in a box, wrapped; returns the height it took, in mm.
  double WriteWrapped(double x, double y, double width, const QString& text) {
    // The box is a whole page high so that its bottom does not bound an ordinary paragraph; `used`
    // receives the height really taken. Callers add that to their y to stack paragraphs, and no
    // page break happens here.
    const QRectF box(At(x, y), QSizeF(Mm(width), Mm(kPageHeightMm)));
    QRectF used;
    painter_.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text, &used);
    return used.height() * 25.4 / kDotsPerInch;
  }
  void WriteAligned(const QRectF& box, int flags, const QString& text) {
    painter_.drawText(box, flags, text);
  }

  QPainter& painter() { return painter_; }

 private:
  QPainter& painter_;
};

void Footer(Page& page, const Report& report, int number) {
  page.SetFont(7.5);
  page.SetPen(Qt::darkGray);
  page.Write(kMargin, kPageHeightMm - 10,
             Text("Kelvane " + ReportVersion() + " dosimetry report of " +
                  report.input.resultPath.filename().string() + "   page " +
                  std::to_string(number) + " of " + std::to_string(PageCount(report))));
}

void Heading(Page& page, double y, const QString& text) {
  page.SetFont(10.5, true);
  page.SetPen(Qt::black);
  page.Write(kMargin, y, text);
}

// Frame, ticks with labels, grid and axis titles of a plot area; returns the mapping from data
// to device coordinates.
struct Mapping {
  QRectF area;
  PlotAxes axes;
  QPointF operator()(double x, double y) const {
    // Data y grows upwards and device y downwards, so y is measured back from the area's bottom
    // edge. Values outside the axes map outside the area; DrawPlot clips them.
    return QPointF(area.left() + (x - axes.xMin) / (axes.xMax - axes.xMin) * area.width(),
                   area.bottom() - (y - axes.yMin) / (axes.yMax - axes.yMin) * area.height());
  }
};

Mapping DrawAxes(Page& page, const PageRect& where, const PlotAxes& axes, bool grid) {
  QPainter& painter = page.painter();
  const QRectF area = page.Rect(where);
  const Mapping map{area, axes};
  page.SetFont(7);
  // Metrics are taken for the painter's device, so that widths come in the PDF's dots and can be
  // mixed with Mm().
  const QFontMetricsF metrics(painter.font(), painter.device());
  // About a tick every 8 mm across (3 to 8) and 10 mm up (2 to 5), so that labels never meet.
  const double widthMm = where.width, heightMm = where.height;
  // An area 62 mm across and 62 mm high asks for 62 / 8 = 7 intervals in x and, 62 / 10 = 6 being
  // clamped, 5 in y.
  const double xStep =
      NiceStep(axes.xMax - axes.xMin, std::clamp(static_cast<int>(widthMm / 8), 3, 8));
  const double yStep =
      NiceStep(axes.yMax - axes.yMin, std::clamp(static_cast<int>(heightMm / 10), 2, 5));
  // Starts at the first multiple of the step inside the axis: -75 with a step of 20 gives
  // ceil(-3.75) = -3, so -60. The small tolerances keep a tick at either end that rounding has
  // pushed just outside.
  for (double x = std::ceil(axes.xMin / xStep - 1e-9) * xStep; x <= axes.xMax + 1e-9 * xStep;
       x += xStep) {
    const QPointF bottom = map(x, axes.yMin);
    if (grid) {
      page.SetPen(QColor(215, 215, 215), 0.15);
      painter.drawLine(bottom, map(x, axes.yMax));
    }
    page.SetPen(Qt::black, 0.2);
    painter.drawLine(bottom, bottom + QPointF(0, page.Mm(1.2)));
    // Adding steps up from a negative start can miss zero by a rounding error, which would print
    // as a tiny number; anything that close to zero is labelled 0.
    const QString label = Text(CGeneral(std::fabs(x) < 1e-9 * xStep ? 0.0 : x));
    painter.drawText(bottom + QPointF(-metrics.horizontalAdvance(label) / 2, page.Mm(4)), label);
  }
  for (double y = std::ceil(axes.yMin / yStep - 1e-9) * yStep; y <= axes.yMax + 1e-9 * yStep;
       y += yStep) {
    const QPointF left = map(axes.xMin, y);
    if (grid) {
      page.SetPen(QColor(215, 215, 215), 0.15);
      painter.drawLine(left, map(axes.xMax, y));
    }
    page.SetPen(Qt::black, 0.2);
    painter.drawLine(left, left - QPointF(page.Mm(1.2), 0));
    const QString label = Text(CGeneral(std::fabs(y) < 1e-9 * yStep ? 0.0 : y));
    // Shifted left by its own width, so that the labels end flush beside the ticks, and down by
    // half a capital's height to centre on the tick.
    painter.drawText(
        left - QPointF(metrics.horizontalAdvance(label) + page.Mm(1.8), -metrics.capHeight() / 2),
        label);
  }
  page.SetPen(Qt::black, 0.25);
  // Without this the frame would be filled with the brush a caller left and hide what is already
  // drawn in the area.
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(area);
  page.SetFont(7.5);
  const QFontMetricsF titleMetrics(painter.font(), painter.device());
  painter.drawText(QPointF(area.center().x() - titleMetrics.horizontalAdvance(axes.xTitle) / 2,
                           area.bottom() + page.Mm(8)),
                   axes.xTitle);
  // The y title is drawn in a coordinate system of its own, moved beside the axis and turned a
  // quarter so that it reads upwards. The restore has to come before the plot's title, which uses
  // page coordinates.
  painter.save();
  painter.translate(area.left() - page.Mm(10), area.center().y());
  painter.rotate(-90);
  painter.drawText(QPointF(-titleMetrics.horizontalAdvance(axes.yTitle) / 2, 0), axes.yTitle);
  painter.restore();
  page.SetFont(8.5, true);
  painter.drawText(QPointF(area.left(), area.top() - page.Mm(2)), axes.title);
  return map;
}

void DrawPlot(Page& page, const PageRect& where, const PlotAxes& axes,
              const std::vector<Curve>& curves, Legend legend = Legend::kTopRight) {
  QPainter& painter = page.painter();
  const Mapping map = DrawAxes(page, where, axes, true);
  painter.save();
  // Confines curves and bands to the frame; the restore after the curves lifts the clip and brings
  // back the earlier font, pen and brush.
  painter.setClipRect(map.area);
  for (const Curve& curve : curves) {
    if (curve.lower.empty()) continue;
    // The outline runs along the upper edge from left to right and back along the lower edge,
    // which gives a closed shape without crossings.
    QPolygonF band;
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
      band << map(curve.points[i].x(), curve.upper[i]);
    }
    for (std::size_t i = curve.points.size(); i-- > 0;) {
      band << map(curve.points[i].x(), curve.lower[i]);
    }
    QColor fill = curve.colour;
    fill.setAlpha(70);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(band);
  }
  painter.setBrush(Qt::NoBrush);
  // A second pass, so that no curve's translucent band is painted over another curve's line.
  for (const Curve& curve : curves) {
    QPolygonF line;
    for (const QPointF& point : curve.points) line << map(point.x(), point.y());
    page.SetPen(curve.colour, 0.35, curve.style);
    painter.drawPolyline(line);
  }
  painter.restore();
  // The legend, top right inside the frame.
  page.SetFont(7);
  // The box is sized from the widest label and one row per curve, so the font has to be set before
  // measuring.
  const QFontMetricsF metrics(painter.font(), painter.device());
  double width = 0;
  for (const Curve& curve : curves) width = std::max(width, metrics.horizontalAdvance(curve.label));
  const double lineLength = page.Mm(7);
  const double row = metrics.height() * 1.15;
  const double boxWidth = width + lineLength + page.Mm(4);
  const double boxHeight = row * curves.size() + page.Mm(1);
  QPointF at(map.area.right() - boxWidth, map.area.top() + page.Mm(2));
  if (legend == Legend::kTopLeft) at.setX(map.area.left() + page.Mm(3));
  if (legend == Legend::kBottomRight) at.setY(map.area.bottom() - boxHeight - page.Mm(2));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 230));
  painter.drawRect(QRectF(at - QPointF(page.Mm(1), page.Mm(0.5)), QSizeF(boxWidth, boxHeight)));
  painter.setBrush(Qt::NoBrush);
  for (const Curve& curve : curves) {
    const double y = at.y() + row * 0.55;
    page.SetPen(curve.colour, 0.35, curve.style);
    painter.drawLine(QPointF(at.x(), y), QPointF(at.x() + lineLength, y));
    page.SetPen(Qt::black);
    painter.drawText(QPointF(at.x() + lineLength + page.Mm(1.5), y + metrics.capHeight() / 2),
                     curve.label);
    at.ry() += row;
  }
}

// A step curve over bins [edges[i], edges[i + 1]) holding values[i], with its band.
Curve StepCurve(const QString& label, const QColor& colour, Qt::PenStyle style,
                const std::vector<double>& edges, const std::vector<Estimate>& values,
                double scale) {
  Curve curve{label, colour, style, {}, {}, {}};
  // The first value speaks for all: if it has a sigma, each later one is dereferenced without a
  // test, so the values must all have one or all lack one.
  const bool band = !values.empty() && values.front().sigma.has_value();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double y = scale * values[i].value;
    const double s = band ? scale * *values[i].sigma : 0;
    // Two points per bin draw the steps: edges 0, 1, 2 with values 2 and 3 give (0, 2), (1, 2),
    // (1, 3), (2, 3). `edges` must hold one entry more than `values`.
    for (const double x : {edges[i], edges[i + 1]}) {
      curve.points.emplace_back(x, y);
      if (band) {
        curve.lower.push_back(y - s);
        curve.upper.push_back(y + s);
      }
    }
  }
  return curve;
}

// The grid's extents in mm: its radius within the phantom, and its reach either side of the
// central plane.
double MapRadiusMm(const Report& report) {
  return std::min(report.input.data.PhantomRadius(), report.input.data.dose.Grid().Radius()) * 10;
}
double HalfLengthMm(const DoseGrid& grid) {
  // Length() is the full cover in cm; times 10 for mm and halved is times 5, so 40 cm gives 200
  // mm.
  return grid.Length() * 5;
}
// How far either side of the central plane the pictures along the axis reach: the grid's reach
// within the phantom (a 15 cm phantom scored on the result file's 40 cm grid shows its 15 cm).
double AxialReachMm(const Report& report) {
  return std::min(HalfLengthMm(report.input.data.dose.Grid()),
                  report.input.data.phantomLengthCm * 5);
}

// The last ring the maps draw: the one the phantom's surface crosses, or the grid's last.
int LastMapRing(const Report& report) {
  const DoseGrid& grid = report.input.data.dose.Grid();
  const double ringMm = 10 * grid.RingWidth();
  // A radius of 75 mm on 10 mm rings gives 8, the ring that is only partly inside. The 1e-9 keeps
  // an exact multiple from rounding up into one ring too many.
  return std::clamp(static_cast<int>(std::ceil(MapRadiusMm(report) / ringMm - 1e-9)), 1,
                    grid.Rings());
}

// Whether the slice lies within the reach along the axis (a slice the phantom's end crosses
// does).
bool SliceInReach(const Report& report, int slice) {
  const DoseGrid& grid = report.input.data.dose.Grid();
  const double reach = AxialReachMm(report) + 1e-9;
  const double from = 10 * grid.SliceEdge(slice - 1), to = 10 * grid.SliceEdge(slice);
  // With folded slices of 10 mm and a reach of 75 mm, slice 8 (70 to 80 mm) still counts and slice
  // 9 does not. Along both halves the slice is tested against both ends of the range.
  return grid.Folded() ? from < reach : to > -reach && from < reach;
}

// The slice at the central plane that the axial map shows: the first of a folded grid, the one
// beside the plane on the +z side along both halves; and where it lies, for the titles.
int CentralSlice(const DoseGrid& grid) {
  // Four slices along both halves give slice 3, and five give the middle slice, also 3. The map
  // shows one slice, unlike CentralSlices, which averages the two beside the plane when the count
  // is even.
  return grid.Folded() ? 1 : std::min(grid.SliceCount() / 2 + 1, grid.SliceCount());
}
std::string CentralSliceText(const DoseGrid& grid) {
  if (grid.Folded()) return "central slice |z| < " + CGeneral(10 * grid.SliceEdge(1)) + " mm";
  const int slice = CentralSlice(grid);
  return "central slice " + CGeneral(10 * grid.SliceEdge(slice - 1)) + " < z < " +
         CGeneral(10 * grid.SliceEdge(slice)) + " mm";
}

// A profile along the axis, from one end of the grid to the other: a folded grid's slices
// mirrored about the central plane, a grid along both halves as its slices lie.
Curve AxialCurve(const QString& label, const QColor& colour, Qt::PenStyle style,
                 const std::vector<Estimate>& bySlice, const DoseGrid& grid) {
  const int slices = std::min(static_cast<int>(bySlice.size()), grid.SliceCount());
  const double sliceMm = 10 * grid.SliceWidth();
  std::vector<double> edges;
  std::vector<Estimate> values;
  // Walks from the outermost slice in to the plane. Two slices of 10 mm give the edges -20, -10
  // here and 0, 10, 20 below, with the values of slices 2, 1, 1, 2: five edges for four values, as
  // StepCurve needs.
  if (grid.Folded()) {
    for (int slice = slices; slice >= 1; --slice) {
      edges.push_back(-sliceMm * slice);
      values.push_back(bySlice[slice - 1]);
    }
  }
  const double start = grid.Folded() ? 0 : -HalfLengthMm(grid);
  for (int slice = 1; slice <= slices; ++slice) {
    edges.push_back(start + sliceMm * (slice - 1));
    values.push_back(bySlice[slice - 1]);
  }
  edges.push_back(start + sliceMm * slices);
  return StepCurve(label, colour, style, edges, values, 100);
}

double MaxWithSigma(const std::vector<Curve>& curves) {
  double top = 0;
  for (const Curve& curve : curves) {
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
      // The band's upper edge counts where there is one, so that it fits in the plot as well.
      top = std::max(top, curve.upper.empty() ? curve.points[i].y() : curve.upper[i]);
    }
  }
  // A scale of 0 would leave the y axis without a range to divide by, so 1 stands in when no dose
  // is positive.
  return top > 0 ? top : 1.0;
}

// The top of the maps' automatic scale, in per cent of K_air: the largest total dose of every
// ring and slice the maps draw (100 % when there is none).
double MapTopPercent(const Report& report) {
  const LoadedDoseGrid& dose = report.input.data.dose;
  const int lastRing = LastMapRing(report);
  double top = 0;
  // Looks at the rings and slices that the sagittal map draws, so a large dose in a cell beyond
  // the phantom's reach does not stretch the scale.
  for (int slice = 1; slice <= dose.Grid().SliceCount(); ++slice) {
    if (!SliceInReach(report, slice)) continue;
    for (int ring = 1; ring <= lastRing; ++ring) top = std::max(top, 100 * dose.At(0, slice, ring));
  }
  // An infinite maximum falls back to 100 too, since DoseColour divides by the top.
  return top > 0 && std::isfinite(top) ? top : 100.0;
}

// "value ± sigma", each with `decimals` decimals.
QString WithSigma(const Estimate& estimate, double scale, int decimals) {
  std::string text = CFixed(scale * estimate.value, decimals);
  if (estimate.sigma) text += " \u00b1 " + CFixed(scale * *estimate.sigma, decimals);
  return Text(text);
}

void DrawTable(Page& page, double top, const std::vector<double>& columnWidths,
               const std::vector<std::vector<QString>>& rows) {
  QPainter& painter = page.painter();
  // The callers that put text below a table repeat this 5.2 to find its end, so a change has to be
  // made there as well.
  const double rowHeight = 5.2;
  double y = top;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r == 0) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(235, 235, 240));
      double width = 0;
      for (const double w : columnWidths) width += w;
      painter.drawRect(QRectF(page.At(kMargin, y), QSizeF(page.Mm(width), page.Mm(rowHeight))));
      painter.setBrush(Qt::NoBrush);
    }
    page.SetFont(7.8, r == 0);
    page.SetPen(Qt::black);
    double x = kMargin;
    // No row may hold more cells than there are column widths. 1 mm is left free at each side of a
    // cell; the first column is text and sits left, the figures line up on the right.
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const QRectF box(page.At(x + 1, y), QSizeF(page.Mm(columnWidths[c] - 2), page.Mm(rowHeight)));
      page.WriteAligned(box, Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight),
                        rows[r][c]);
      x += columnWidths[c];
    }
    y += rowHeight;
    page.SetPen(QColor(180, 180, 180), 0.15);
    double width = 0;
    for (const double w : columnWidths) width += w;
    painter.drawLine(page.At(kMargin, y), page.At(kMargin + width, y));
  }
}

// A record's text for the page: its value with the file it came from, or "not known" and why.
std::string RecordText(const RunRecord& record, const std::string& value) {
  if (record.value) return value + " (" + record.source + ")";
  return record.source;
}

// The run conditions (left) and the run's records (right), then the spectrum's comment line and
// the bowtie across the page; returns where the block ends, in mm from the top.
double DrawConditions(Page& page, const Report& report) {
  const ResultHeader& header = report.input.data.header;
  const UncertaintyStatus& uncertainty = report.input.uncertainty;
  const RunRecords& records = report.input.records;
  std::string spectrum = header.spectrumName;
  while (!spectrum.empty() && spectrum.back() == ' ') spectrum.pop_back();
  // Without a side file only the result's header gives the count, to its two digits.
  std::string histories = CFixed(header.historyCount, 0) + " (the header's rounded count)";
  if (uncertainty.info) histories = std::to_string(uncertainty.info->histories);
  std::string sigma = "none: no side file beside the result";
  if (uncertainty.state == UncertaintyStatus::State::kUsed) {
    sigma = "1 sigma from " + uncertainty.path.filename().string();
  } else if (uncertainty.state == UncertaintyStatus::State::kNotUsed) {
    sigma = "none: " + uncertainty.path.filename().string() + " not read, as asked";
  }
  std::string seeds = records.seedsRecord.source;
  if (records.seedsRecord.value) {
    const std::size_t count = records.seeds.size();
    // The single stream takes precedence over the count of seeds; without it, three seeds read as
    // "a merge of 3 runs" and one as "in chunks".
    seeds = *records.seedsRecord.value +
            (records.singleStream ? ", one single stream"
             : count > 1          ? ", a merge of " + std::to_string(count) + " runs"
                                  : ", in chunks") +
            " (" + records.seedsRecord.source + ")";
  }
  const std::string left[][2] = {
      {"Spectrum file", spectrum},
      {"Focus to rotation centre", CFixed(header.focusToCentre, 1) + " cm"},
      {"Beam width, rotation plane", CFixed(header.beamWidthRotation, 1) + " cm"},
      {"Beam width on the axis, T", CFixed(header.beamWidthAxial, 1) + " cm (at the centre)"},
      {"Histories", histories},
      {"Uncertainty", sigma},
  };
  const std::string right[][2] = {
      {"Run made", RecordText(records.runDate, records.runDate.value.value_or(""))},
      {"Report made", UtcDateText(report.madeAt)},
      {"Seeds", seeds},
      {"Estimator", RecordText(records.estimator, records.estimator.value.value_or(""))},
      {"Result FNV-1a", report.input.resultHash},
  };
  constexpr double kRow = 4.0;
  constexpr double kTop = 37;
  QPainter& painter = page.painter();
  // A value too long for its column is cut with an ellipsis rather than run into the next.
  const auto write = [&](double x, double y, double width, const std::string& text) {
    // Measured at each call, because the font in force decides where the text has to be cut.
    const QFontMetricsF metrics(painter.font(), painter.device());
    page.Write(x, y, metrics.elidedText(Text(text), Qt::ElideRight, page.Mm(width)));
  };
  page.SetFont(7.8);
  page.SetPen(Qt::black);
  double y = kTop;
  for (const auto& line : left) {
    write(kMargin, y, 41, line[0]);
    write(kMargin + 42, y, kRunColumn - kMargin - 44, line[1]);
    y += kRow;
  }
  page.SetFont(10.5, true);
  page.Write(kRunColumn, 31, QStringLiteral("Run"));
  // Back to the font of the rows after the bold heading, or the right column would be set and cut
  // in the heading's size.
  page.SetFont(7.8);
  page.SetPen(Qt::black);
  double yRight = kTop;
  for (const auto& line : right) {
    write(kRunColumn, yRight, 21, line[0]);
    write(kRunColumn + 22, yRight, kPageWidthMm - kMargin - kRunColumn - 22, line[1]);
    yRight += kRow;
  }
  // Continues below the longer column: six rows of 4 mm from 37 end at 61, five end at 57, so the
  // phantom's line goes at 61.
  y = std::max(y, yRight);
  // The spectrum's comment line (up to two lines of the page) and the bowtie, across the page.
  const double valueLeft = kMargin + 42, valueWidth = kPageWidthMm - kMargin - valueLeft;
  std::string preset =
      records.preset.value ? "preset " + *records.preset.value : "preset " + records.preset.source;
  write(kMargin, y, 41, "Phantom");
  write(valueLeft, y, valueWidth,
        PhantomMaterial(report.input) + ", " + CFixed(header.phantomDiameter, 1) + " cm across, " +
            CGeneral(report.input.data.phantomLengthCm) + " cm long; " + preset);
  y += kRow;
  const std::string spectrumLine = records.spectrumComment.value
                                       ? "\u201c" + *records.spectrumComment.value +
                                             "\u201d (from " + spectrum + " beside the result)"
                                       : records.spectrumComment.source;
  page.Write(kMargin, y, QStringLiteral("Spectrum line"));
  {
    const QFontMetricsF metrics(painter.font(), painter.device());
    QString text = Text(spectrumLine);
    // Room for two lines less four wide letters: words move whole to the second line, so the first
    // is seldom full and a text of exactly two lines' width could need a third.
    const double room = 2 * page.Mm(valueWidth) - metrics.horizontalAdvance(QStringLiteral("MMMM"));
    if (metrics.horizontalAdvance(text) > room) {
      text = metrics.elidedText(text, Qt::ElideRight, room);
    }
    // WriteWrapped places the top of the text and Write its baseline; taking off the ascent puts
    // the first line level with its label.
    const double used =
        page.WriteWrapped(valueLeft, y - metrics.ascent() * 25.4 / kDotsPerInch, valueWidth, text);
    y += std::max(kRow, used + 0.8);
  }
  page.Write(kMargin, y, QStringLiteral("Bowtie (joken.dat)"));
  write(valueLeft, y, valueWidth,
        RecordText(records.bowtieRecord, records.bowtieRecord.value.value_or("")));
  return y + kRow;
}

void DrawIndices(Page& page, const Report& report, double top) {
  const DoseIndices& indices = report.analysis.indices;
  std::vector<std::vector<QString>> rows = {{"Index (per cent of K_air)", "Centre", "Periphery",
                                             "Weighted \u2153 c + \u2154 p", "Section mean"}};
  const auto add = [&](const QString& name, const std::array<Estimate, kRegions>& values,
                       double scale, int decimals) {
    std::vector<QString> row = {name};
    for (const int region : {kCentre, kPeriphery, kWeighted, kMean}) {
      row.push_back(WithSigma(values[region], scale, decimals));
    }
    rows.push_back(row);
  };
  add("CTDI100: (1/T) \u222b f dz, |z| \u2264 50 mm", indices.ctdi100, 100, 2);
  add("CTDI400: (1/T) \u222b f dz, whole phantom", indices.ctdiPhantom, 100, 2);
  add("Central slice, table at rest", indices.centralSlice, 100, 2);
  for (const LengthIndices& row : indices.lengths) {
    // The ratio's row depends on 100 mm being among the report's lengths; without it the table is
    // one row shorter. It is scaled by 1, as it is printed as a fraction and not in per cent.
    if (row.lengthMm == kChamberLengthMm) {
      add("h400(100 mm) = \u222b 100 mm / \u222b 400 mm", row.equilibrium, 1, 4);
    }
  }
  DrawTable(page, top, {58, 29, 29, 35, 29}, rows);
}

void DrawAxialMap(Page& page, const Report& report) {
  QPainter& painter = page.painter();
  const PageRect where = AxialMapArea();
  const QRectF area = page.Rect(where);
  const QPointF centre = area.center();
  const double radius = MapRadiusMm(report);
  const double scale = area.width() / 2 * kPhantomDiscFraction / radius;  // device per mm
  const LoadedDoseGrid& dose = report.input.data.dose;
  const double ringMm = 10 * dose.Grid().RingWidth();
  const int lastRing = LastMapRing(report);
  const int slice = CentralSlice(dose.Grid());
  const double top = MapTopPercent(report);
  painter.setPen(Qt::NoPen);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // From the surface inwards, each ring's disc covers the inner part of the one before.
  for (int ring = lastRing; ring >= 1; --ring) {
    painter.setBrush(DoseColour(100 * dose.At(0, slice, ring), top));
    // The outermost ring is cut at the phantom's surface: ring 8 of 10 mm rings in a radius of 75
    // mm is drawn to 75, not 80.
    const double r = std::min<double>(ring * ringMm, radius) * scale;
    painter.drawEllipse(centre, r, r);
  }
  // Switched back on for the outline and for what is drawn after it, since the hint stays with the
  // shared painter.
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  page.SetPen(Qt::black, 0.3);
  painter.drawEllipse(centre, radius * scale, radius * scale);
  // The ends of the axes are worked back from the same scale, so that the ticks fit the discs
  // drawn above: the half width comes to the radius divided by kPhantomDiscFraction.
  const PlotAxes axes{-area.width() / 2 / scale,
                      area.width() / 2 / scale,
                      -area.height() / 2 / scale,
                      area.height() / 2 / scale,
                      Text("Axial, " + CentralSliceText(dose.Grid())),
                      "x (mm)",
                      "y (mm)"};
  DrawAxes(page, where, axes, false);
}

void DrawSagittalMap(Page& page, const Report& report) {
  QPainter& painter = page.painter();
  const PageRect where = SagittalMapArea();
  const QRectF box = page.Rect(where);
  const double radius = MapRadiusMm(report);
  const LoadedDoseGrid& dose = report.input.data.dose;
  const DoseGrid& grid = dose.Grid();
  const double halfLength = HalfLengthMm(grid);
  const double reach = AxialReachMm(report);
  // One scale for both directions keeps the proportions, and the smaller one fits the box. For a
  // reach of 200 mm and a radius of 160 mm in 80 x 62 mm, the length allows 80 / 400 = 0.2 and the
  // height 62 / 320 = 0.194, so the section is drawn at 0.194.
  const double scale = std::min(box.width() / (2 * reach), box.height() / (2 * radius));
  const QRectF section(box.center().x() - reach * scale, box.center().y() - radius * scale,
                       2 * reach * scale, 2 * radius * scale);
  const double ringMm = 10 * grid.RingWidth();
  const double sliceMm = 10 * grid.SliceWidth();
  const int lastRing = LastMapRing(report);
  const double top = MapTopPercent(report);
  painter.save();
  // A slice the phantom's end crosses is drawn up to the end.
  painter.setClipRect(section);
  painter.setPen(Qt::NoPen);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    if (!SliceInReach(report, slice)) continue;
    for (int ring = 1; ring <= lastRing; ++ring) {
      painter.setBrush(DoseColour(100 * dose.At(0, slice, ring), top));
      // From the central plane (folded, drawn on both sides of it) or from the -z end.
      const double z0 = ((grid.Folded() ? 0 : -halfLength) + sliceMm * (slice - 1)) * scale;
      const double dz = sliceMm * scale;
      const double r0 = (ring - 1) * ringMm * scale;
      const double dr = (std::min<double>(ring * ringMm, radius) - (ring - 1) * ringMm) * scale;
      const QPointF c = section.center();
      // Add a hair to each cell so that neighbours meet without seams in a rendering.
      const double hair = 0.4;
      // Mirrors a folded slice: one of 10 to 20 mm is drawn there and again from -20 to -10. Along
      // both halves z0 already has its sign, and the loop stops after the first pass.
      for (const double side : {1.0, -1.0}) {
        if (side < 0 && !grid.Folded()) break;
        const double x = side > 0 ? c.x() + z0 : c.x() - z0 - dz;
        // The section cuts each ring twice, once above the axis and once below.
        painter.drawRect(QRectF(x, c.y() - r0 - dr, dz + hair, dr + hair));
        painter.drawRect(QRectF(x, c.y() + r0, dz + hair, dr + hair));
      }
    }
  }
  // Lifts the clip before the axes, whose ticks and labels lie outside the section.
  painter.restore();
  painter.setBrush(Qt::NoBrush);
  // DrawAxes takes mm, while the section was worked out in device dots.
  const PageRect sectionMm{
      section.left() * 25.4 / kDotsPerInch, section.top() * 25.4 / kDotsPerInch,
      section.width() * 25.4 / kDotsPerInch, section.height() * 25.4 / kDotsPerInch};
  DrawAxes(page, sectionMm,
           PlotAxes{-reach, reach, -radius, radius, "Sagittal plane", "z (mm)", "r (mm)"}, false);
}

// The colour bar of the maps' scale, 0 to `topPercent`, its ticks at round steps and its top
// labelled with the largest dose.
void DrawColourBar(Page& page, double left, double top, double height, double topPercent) {
  QPainter& painter = page.painter();
  const double width = 4;
  const int steps = 100;
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < steps; ++i) {
    // Each strip has the colour of its middle, the first lying at the bottom. The extra dot of
    // height reaches down into the strip already drawn, so that no gap shows between them.
    painter.setBrush(DoseColour((i + 0.5) * topPercent / steps, topPercent));
    const double y = top + height * (1 - (i + 1.0) / steps);
    painter.drawRect(QRectF(page.At(left, y), QSizeF(page.Mm(width), page.Mm(height / steps) + 1)));
  }
  painter.setBrush(Qt::NoBrush);
  page.SetPen(Qt::black, 0.2);
  painter.drawRect(QRectF(page.At(left, top), QSizeF(page.Mm(width), page.Mm(height))));
  page.SetFont(6.5);
  // A top of 115 gives a step of 50 and ticks at 0, 50 and 100. The 100 is 15 below the top, less
  // than 0.4 x 50 = 20, so it keeps its tick but loses its label; with a top of 130 it is 30 below
  // and keeps both.
  const double step = NiceStep(topPercent, 5);
  for (int i = 0; i * step <= topPercent * (1 + 1e-9); ++i) {
    const double p = i * step;
    const double y = top + height * (1 - p / topPercent);
    painter.drawLine(page.At(left + width, y), page.At(left + width + 1, y));
    // The top's own label stands for a tick that would crowd it.
    if (topPercent - p < 0.4 * step && i > 0) continue;
    page.Write(left + width + 1.5, y + 1, Text(CGeneral(p, 4)));
  }
  painter.drawLine(page.At(left + width, top), page.At(left + width + 1, top));
  page.Write(left + width + 1.5, top + 1, Text(CGeneral(topPercent, 3) + " %"));
}

void DrawPage1(Page& page, const Report& report) {
  page.SetFont(15, true);
  page.SetPen(Qt::black);
  page.Write(kMargin, 20, QStringLiteral("CT dosimetry report"));
  page.SetFont(9);
  page.Write(kMargin + 68, 20,
             Text(report.input.resultPath.filename().string() + ", computed by Kelvane " +
                  ReportVersion()));
  Heading(page, 31, QStringLiteral("Run conditions"));
  // The end height it returns is not used: the next heading stands at 82 mm, so rows added to the
  // conditions have to end above that.
  DrawConditions(page, report);
  Heading(page, 82, QStringLiteral("Dose indices"));
  DrawIndices(page, report, 84.5);
  page.SetPen(Qt::darkGray);
  page.SetFont(6.8);
  const std::optional<UncertaintyInfo>& info = report.input.uncertainty.info;
  // One index answers for all, since Evaluate gives its result a sigma just when the data holds a
  // sigma map.
  std::string note =
      report.analysis.indices.ctdi100[kCentre].sigma
          ? "Values \u00b1 1 sigma. K_air: free-in-air air kerma at the rotation centre. Method: "
            "page " +
                std::to_string(MethodPage(report)) + "."
          : "No uncertainty side file: values without sigma. K_air: free-in-air air kerma at the "
            "rotation centre. Method: page " +
                std::to_string(MethodPage(report)) + ".";
  if (info && report.analysis.indices.ctdi100[kCentre].sigma) {
    note += " Each sigma holds the air-kerma reference's " +
            CGeneral(info->referenceSigmaPercent, 3) +
            " %, common to every index of the report (it divides out of h400).";
  }
  page.WriteWrapped(kMargin, 112, kPageWidthMm - 2 * kMargin, Text(note));

  Heading(page, 124, QStringLiteral("Total dose maps"));
  DrawAxialMap(page, report);
  DrawSagittalMap(page, report);
  const PageRect sagittal = SagittalMapArea();
  const double top = MapTopPercent(report);
  DrawColourBar(page, sagittal.left + sagittal.width + 4, AxialMapArea().top, AxialMapArea().height,
                top);
  page.SetFont(6.8);
  page.SetPen(Qt::darkGray);
  const DoseGrid& grid = report.input.data.dose.Grid();
  page.WriteWrapped(
      kMargin, 203.5, kPageWidthMm - 2 * kMargin,
      Text("Colour: automatic scale, white at 0 to red at the largest total dose of the maps' "
           "rings and slices, " +
           CGeneral(top, 4) + " % of K_air. Rings of " + CGeneral(10 * grid.RingWidth()) +
           " mm, slices of " + CGeneral(10 * grid.SliceWidth()) + " mm, " +
           (grid.Folded() ? "mirrored about the central plane" : "end to end") + "."));

  const auto& profiles = report.analysis.profiles;
  std::vector<Curve> curves = {
      AxialCurve(QStringLiteral("centre"), QColor(30, 80, 200), Qt::SolidLine,
                 profiles[0].bySlice[0], grid),
      AxialCurve(QStringLiteral("periphery"), QColor(200, 40, 40), Qt::SolidLine,
                 profiles[1].bySlice[0], grid),
      AxialCurve(QStringLiteral("section mean"), QColor(40, 140, 60), Qt::DashLine,
                 profiles[2].bySlice[0], grid),
  };
  const double reach = AxialReachMm(report);
  DrawPlot(page, PageRect{kMargin + 12, 216, kPageWidthMm - 2 * kMargin - 14, 54},
           PlotAxes{-reach, reach, 0, MaxWithSigma(curves) * 1.08,
                    "Dose profile f(z) along the axis, total dose",
                    "z (mm), position along the axis", "f(z), % of K_air"},
           curves);
  Footer(page, report, 1);
}

void DrawPage2(Page& page, const Report& report) {
  const DoseAnalysis& analysis = report.analysis;
  const double radius = MapRadiusMm(report);
  const double ringMm = 10 * report.input.data.dose.Grid().RingWidth();
  std::vector<double> edges;
  // One edge more than there are rings, the last cut at the surface: 8 rings of 10 mm in a radius
  // of 75 mm give 0, 10 and so on to 70, then 75.
  for (std::size_t ring = 0; ring <= analysis.radialCentralSlice[0].size(); ++ring) {
    edges.push_back(std::min<double>(static_cast<double>(ring) * ringMm, radius));
  }
  std::vector<Curve> radial = {
      StepCurve(QStringLiteral("total"), QColor(20, 20, 20), Qt::SolidLine, edges,
                analysis.radialCentralSlice[0], 100),
      StepCurve(QStringLiteral("primary"), QColor(200, 40, 40), Qt::SolidLine, edges,
                analysis.radialCentralSlice[1], 100),
      StepCurve(QStringLiteral("scattered"), QColor(30, 80, 200), Qt::DashLine, edges,
                analysis.radialCentralSlice[2], 100),
  };
  const double width = kPageWidthMm - 2 * kMargin - 14;
  DrawPlot(page, PageRect{kMargin + 12, 22, width, 70},
           PlotAxes{0, radius, 0, MaxWithSigma(radial) * 1.25,
                    Text("Radial dose profile, " + CentralSliceText(report.input.data.dose.Grid())),
                    "r (mm), distance from the axis", "dose, % of K_air"},
           radial, Legend::kTopLeft);

  // h400(L) up to the phantom's length (beyond it the integral holds nothing more), at most 400 mm.
  const double longest = std::max(5.0, std::min(kPhantomLengthMm, 2 * AxialReachMm(report)));
  std::vector<Curve> equilibrium;
  const std::pair<Region, QColor> regions[] = {{kCentre, QColor(30, 80, 200)},
                                               {kPeriphery, QColor(200, 40, 40)},
                                               {kWeighted, QColor(40, 140, 60)}};
  // Indexed by the Region value, so the order has to follow the enum: 0 centre, 1 periphery, 2
  // weighted.
  const QString names[] = {QStringLiteral("centre"), QStringLiteral("periphery"),
                           QStringLiteral("weighted")};
  for (const auto& [region, colour] : regions) {
    Curve curve{
        names[region], colour, region == kWeighted ? Qt::DashLine : Qt::SolidLine, {}, {}, {}};
    // `longest` is at least 5 mm, so the curve has a point. Steps of 5 mm up to 400 mm make 80
    // points, and each calls EquilibriumRatio, which rebuilds the weights over L and over the
    // whole tally.
    for (double length = 5; length <= longest + 1e-9; length += 5) {
      const Estimate h = EquilibriumRatio(report.input.data, analysis, region, length);
      curve.points.emplace_back(length, h.value);
      if (h.sigma) {
        curve.lower.push_back(h.value - *h.sigma);
        curve.upper.push_back(h.value + *h.sigma);
      }
    }
    equilibrium.push_back(curve);
  }
  // The ratio ends at 1 at the full length, so a fixed top of 1.05 serves and no search for a
  // maximum is needed.
  DrawPlot(page, PageRect{kMargin + 12, 112, width, 62},
           PlotAxes{0, longest, 0, 1.05,
                    "Approach within 400 mm: h400(L) = \u222b over L / \u222b over 400 mm",
                    "L (mm), length of the integral", "h400(L)"},
           equilibrium, Legend::kBottomRight);

  Heading(page, 196, QStringLiteral("Integrals over a length L (per cent of K_air)"));
  std::vector<std::vector<QString>> rows = {{"L (mm)", "CTDI(L) centre", "periphery", "weighted",
                                             "h400(L) centre", "periphery", "weighted"}};
  for (const LengthIndices& row : analysis.indices.lengths) {
    rows.push_back({Text(CGeneral(row.lengthMm)), WithSigma(row.ctdi[kCentre], 100, 2),
                    WithSigma(row.ctdi[kPeriphery], 100, 2), WithSigma(row.ctdi[kWeighted], 100, 2),
                    WithSigma(row.equilibrium[kCentre], 1, 4),
                    WithSigma(row.equilibrium[kPeriphery], 1, 4),
                    WithSigma(row.equilibrium[kWeighted], 1, 4)});
  }
  DrawTable(page, 199, {16, 27, 27, 27, 27, 28, 28}, rows);
  page.SetFont(6.8);
  page.SetPen(Qt::darkGray);
  // Placed 2 mm below the table, which starts at 199 and takes 5.2 mm a row: eight lengths and the
  // header end at 245.8, so the note starts at 247.8. A longer list of lengths pushes it towards
  // the footer.
  page.WriteWrapped(kMargin, 201 + 5.2 * rows.size(), 180,
                    Text("CTDI(L) = (1/T) \u222b f(z) dz over |z| \u2264 L/2. " +
                         (report.input.data.phantomLengthCm < 45
                              ? "The " + CGeneral(report.input.data.phantomLengthCm) +
                                    " cm phantom truncates the scatter tails: a body phantom "
                                    "needs about 450 mm to reach equilibrium, so h400(L) is "
                                    "relative to 400 mm, not to the equilibrium of a long body."
                              : std::string("h400(L) is relative to the integral over 400 mm; the "
                                            "approach to the equilibrium dose (TG-111) is "
                                            "quoted with the protocol."))));
  Footer(page, report, 2);
}

void DrawMethodPage(Page& page, const Report& report) {
  Heading(page, 22, QStringLiteral("How the dose and its uncertainty were computed"));
  page.SetFont(8.5);
  page.SetPen(Qt::black);
  double y = 27;
  // With a protocol page, the protocol's paragraphs are printed there.
  const std::vector<std::string> protocol =
      HasProtocolPage(report) ? ProtocolParagraphs(report) : std::vector<std::string>();
  for (const std::string& paragraph : MethodParagraphs(report)) {
    // The paragraphs are matched by their whole text, so MethodParagraphs has to yield the
    // protocol's word for word for them to be left out here. Without a protocol page the list is
    // empty and all of them are printed.
    if (std::find(protocol.begin(), protocol.end(), paragraph) != protocol.end()) continue;
    y += page.WriteWrapped(kMargin, y, kPageWidthMm - 2 * kMargin, Text(paragraph)) + 3;
  }
  Footer(page, report, MethodPage(report));
}

void DrawProtocolPage(Page& page, const Report& report) {
  const ProtocolAnalysis& protocol = report.protocol;
  const DoseGrid& grid = report.input.data.dose.Grid();
  double y = 22;
  if (!protocol.series.empty()) {
    // The dose along the axis of each series at the centre and the periphery.
    static const QColor kColours[] = {QColor(30, 80, 200), QColor(200, 40, 40), QColor(40, 140, 60),
                                      QColor(150, 80, 170)};
    std::vector<Curve> curves;
    // The plot shows four series at most, one per colour, centre solid and periphery dashed; the
    // table below lists all of them.
    for (std::size_t i = 0; i < protocol.series.size() && i < 4; ++i) {
      const SeriesResult& series = protocol.series[i];
      const std::string name = std::to_string(i + 1) + ": ";
      curves.push_back(AxialCurve(Text(name + "centre"), kColours[i], Qt::SolidLine,
                                  series.profile[kCentre], grid));
      curves.push_back(AxialCurve(Text(name + "periphery"), kColours[i], Qt::DashLine,
                                  series.profile[kPeriphery], grid));
    }
    const double width = kPageWidthMm - 2 * kMargin - 14;
    const double half = AxialReachMm(report);
    DrawPlot(page, PageRect{kMargin + 12, y, width, 62},
             PlotAxes{-half, half, 0, MaxWithSigma(curves) * 1.25,
                      QStringLiteral("Dose along the axis of each scan series (superposition)"),
                      "z (mm)", "dose, % of K_air"},
             curves, Legend::kTopRight);
    // 62 mm of plot and 18 mm for its axis labels, its titles and the gap to the heading.
    y += 80;
    Heading(page, y, QStringLiteral("Scan series (per cent of K_air; DLP in % cm)"));
    const bool mgy = protocol.absolute.has_value();
    std::vector<std::vector<QString>> rows = {
        {"Series", "pitch", "CTDIvol", "DLP", "D(0) centre", "D(0) periph.", "D(0) mean"}};
    for (std::size_t i = 0; i < protocol.series.size(); ++i) {
      const SeriesResult& series = protocol.series[i];
      const ScanSeries& kind = series.series;
      const std::string label = kind.kind == ScanSeries::Kind::kHelical
                                    ? "helical, " + CGeneral(kind.scanLengthMm) + " mm"
                                    : "axial, " + std::to_string(kind.rotations) + " x " +
                                          CGeneral(kind.incrementMm) + " mm";
      rows.push_back({Text(std::to_string(i + 1) + ": " + label), Text(CGeneral(series.pitch, 4)),
                      WithSigma(series.ctdivol[kWeighted], 100, 2), WithSigma(series.dlp, 100, 1),
                      WithSigma(series.middle[kCentre], 100, 2),
                      WithSigma(series.middle[kPeriphery], 100, 2),
                      WithSigma(series.middle[kMean], 100, 2)});
      if (mgy) {
        // The same results scaled by the mGy per unit of dose, value and sigma alike, so the
        // relative sigma is that of the row above.
        const double unit = protocol.absolute->MilliGrayPerUnit();
        rows.push_back({QStringLiteral("    in mGy (DLP mGy cm)"), QString(),
                        WithSigma(series.ctdivol[kWeighted], unit, 2),
                        WithSigma(series.dlp, unit, 1), WithSigma(series.middle[kCentre], unit, 2),
                        WithSigma(series.middle[kPeriphery], unit, 2),
                        WithSigma(series.middle[kMean], unit, 2)});
      }
    }
    DrawTable(page, y + 3, {40, 14, 26, 26, 25, 25, 24}, rows);
    // Follows DrawTable's row height: two series with their mGy rows and the header are 5 rows, so
    // from 102 the text starts at 102 + 3 + 26 + 6 = 137.
    y += 3 + 5.2 * static_cast<double>(rows.size()) + 6;
  } else {
    Heading(page, y, QStringLiteral("The protocol"));
    y += 5;
  }
  page.SetFont(8.5);
  page.SetPen(Qt::black);
  for (const std::string& paragraph : ProtocolParagraphs(report)) {
    y += page.WriteWrapped(kMargin, y, kPageWidthMm - 2 * kMargin, Text(paragraph)) + 3;
  }
  Footer(page, report, 3);
}

}  // namespace

PageRect AxialMapArea() {
  // Top and height equal the sagittal area's, so the two maps stand level and the colour bar fits
  // beside both.
  return PageRect{kMargin + 12, 131, 62, 62};
}
PageRect SagittalMapArea() {
  // Starts 14 mm right of the axial area's end, which leaves room for the y labels and for the
  // title 10 mm left of the frame.
  return PageRect{kMargin + 88, 131, 80, 62};
}

std::string RenderReportPdf(const Report& report) {
  QByteArray bytes;
  {
    // Declared in the order they depend on each other, so they are destroyed painter first, then
    // writer, then buffer; the block ends before `bytes` is read.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kDotsPerInch);
    // No margins, so that the painter's origin is the corner of the sheet, which Page measures
    // from.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setTitle(Text("Dosimetry report of " + report.input.resultPath.filename().string()));
    writer.setCreator(Text("Kelvane " + ReportVersion()));
    QPainter painter;
    if (!painter.begin(&writer)) {
      throw RunError("the PDF of " + report.input.resultPath.filename().string() +
                     " could not be started (is there a QGuiApplication?)");
    }
    painter.setRenderHint(QPainter::Antialiasing);
    Page page(painter);
    DrawPage1(page, report);
    // The writer starts with its first page ready, so a new page is asked for from the second one
    // on.
    writer.newPage();
    DrawPage2(page, report);
    if (HasProtocolPage(report)) {
      writer.newPage();
      DrawProtocolPage(page, report);
    }
    writer.newPage();
    DrawMethodPage(page, report);
    // Ends the document, which completes the PDF while the writer and the buffer are still there.
    painter.end();
  }
  // The length is given explicitly because a PDF can contain zero bytes.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace kelvane::report
