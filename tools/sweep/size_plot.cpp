/*
 * Paints two stacked panels into an image in memory, f(D) above and its ratio to the fit below,
 * and returns the PNG bytes. FrameFor scales the axes once from the points, and the grid, band,
 * fit and marks all convert through that one PlotFrame, so they agree. The order of painting is
 * the order of the layers: band, grid, boxes, fit, marks, legend. A spectrum's place in order of
 * first appearance gives its colour, its sideways offset and its legend row.
 */
#include "tools/sweep/size_plot.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane::sweep {
namespace {

// Colours that stay apart for readers with a red-green deficiency (Okabe and Ito).
const QColor kSpectrumColours[] = {QColor(0, 114, 178),   QColor(213, 94, 0),  QColor(0, 158, 115),
                                   QColor(204, 121, 167), QColor(230, 159, 0), QColor(86, 180, 233),
                                   QColor(0, 0, 0)};

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// Sizes are in pixels, not points, so the text fits the fixed pixel layout whatever resolution Qt
// assumes.
QFont Font(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The flat cap ends a line at its coordinates. Qt's default square cap would lengthen it by half
// its width at each end, 1.25 pixels for an error bar of width 2.5.
QPen Pen(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(colour, width, style);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

// The frame of one panel: its grid lines, ticks and their labels, with `yText` of a value.
template <class YPixel, class YText>
void DrawPanel(QPainter& painter, const PlotFrame& frame, double top, double height, double low,
               double high, double step, YPixel&& yPixel, YText&& yText) {
  painter.setFont(Font(20));
  // FrameFor makes xMax a multiple of 5, so the last grid line falls on the right edge of the box.
  for (double x = 0; x <= frame.xMax + 1e-9; x += 5) {
    const double px = frame.X(x);
    painter.setPen(Pen(QColor(232, 232, 232), 1));
    painter.drawLine(QPointF(px, top), QPointF(px, top + height));
    painter.setPen(Pen(Qt::black, 2));
    painter.drawLine(QPointF(px, top + height), QPointF(px, top + height + 8));
    painter.drawText(QRectF(px - 40, top + height + 10, 80, 28), Qt::AlignHCenter,
                     Text(CGeneral(x, 3)));
  }
  // Counting with k keeps the rounding errors of the step from adding up. The slack is needed: 0.8
  // + 4 x 0.1 comes out just above 1.2, and without it the top line and its label would be lost.
  for (int k = 0; low + k * step <= high + 1e-9; ++k) {
    const double y = low + k * step;
    const double py = yPixel(y);
    painter.setPen(Pen(QColor(232, 232, 232), 1));
    painter.drawLine(QPointF(frame.left, py), QPointF(frame.left + frame.width, py));
    painter.setPen(Pen(Qt::black, 2));
    painter.drawLine(QPointF(frame.left - 8, py), QPointF(frame.left, py));
    // The label's box ends 14 pixels left of the axis, which clears the 8-pixel tick.
    painter.drawText(QRectF(frame.left - 90, py - 14, 76, 28), Qt::AlignRight | Qt::AlignVCenter,
                     Text(yText(y)));
  }
}

// Moves the origin beside the axis and turns it, so that the 600-pixel side of the text box runs
// up the page, centred on `centre`. Without the restore, everything painted later would be turned
// as well.
void DrawYTitle(QPainter& painter, const PlotFrame& frame, double centre, const QString& text) {
  painter.save();
  painter.setPen(Qt::black);
  painter.setFont(Font(21));
  painter.translate(frame.left - 96, centre);
  painter.rotate(-90);
  painter.drawText(QRectF(-300, -17, 600, 34), Qt::AlignHCenter, text);
  painter.restore();
}

// A mark with its 1 sigma bar, from `low` to `high` in pixels.
void DrawMark(QPainter& painter, const QColor& colour, QPointF at, std::optional<QPointF> low,
              std::optional<QPointF> high) {
  // An estimate without a sigma gets a bare mark. The bar goes first, so the mark covers its
  // middle.
  if (low && high) {
    painter.setPen(Pen(colour, 2.5));
    painter.drawLine(*low, *high);
    painter.drawLine(*low - QPointF(6, 0), *low + QPointF(6, 0));
    painter.drawLine(*high - QPointF(6, 0), *high + QPointF(6, 0));
  }
  // The white rim keeps overlapping marks apart.
  painter.setPen(Pen(Qt::white, 1.5));
  painter.setBrush(colour);
  painter.drawEllipse(at, 6.5, 6.5);
}

}  // namespace

// Centred on the true diameter: three spectra get -0.35, 0 and 0.35 cm, a single one 0. `count`
// must be at least 1, since count - 1 is unsigned.
double MarkOffsetCm(std::size_t which, std::size_t count) {
  return 0.35 * (static_cast<double>(which) - 0.5 * static_cast<double>(count - 1));
}

// The ratio limits start at 1, so the line of perfect agreement stays on the axis. An empty list
// gives the smallest frame: 50 cm, 3.5 and 0.8 to 1.2.
PlotFrame FrameFor(const std::vector<SizePoint>& points) {
  double largestD = 0, largestF = 0;
  double lowest = 1, highest = 1;
  for (const SizePoint& p : points) {
    largestD = std::max(largestD, p.diameterCm);
    largestF = std::max(largestF, p.factor.value + p.factor.sigma.value_or(0));
    lowest = std::min(lowest, p.ratio.value - p.ratio.sigma.value_or(0));
    highest = std::max(highest, p.ratio.value + p.ratio.sigma.value_or(0));
  }
  PlotFrame frame;
  // The 2 cm of room holds marks set beside their diameter: 48 cm still gives an axis of 50, while
  // 50 cm gives 55.
  frame.xMax = std::max(50.0, 5 * std::ceil((largestD + 2) / 5));
  // From D = 5 cm the fit's band reaches 3.704 x 0.83 x 1.1 = 3.39.
  frame.yMax = std::max(3.5, 0.5 * std::ceil(largestF * 1.05 / 0.5));
  // The band of +-10 % and the ratios, in steps of 0.1 with room around them.
  frame.ratioLow = std::min(0.8, std::floor((lowest - 0.03) * 10) / 10);
  // Rounded outward to a tenth, the grid step: a highest ratio of 1.25 gives 1.28 and then 1.3.
  frame.ratioHigh = std::max(1.2, std::ceil((highest + 0.03) * 10) / 10);
  return frame;
}

std::string DrawSizePlot(const std::vector<SizePoint>& points, const std::string& conditions) {
  QImage image(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
  // A new QImage holds undefined pixels until it is filled.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const PlotFrame frame = FrameFor(points);
  const QRectF upper(frame.left, frame.top, frame.width, frame.height);
  const QRectF lower(frame.left, frame.ratioTop, frame.width, frame.ratioHeight);
  // xMax is at least 50, so this is 5 cm, the diameter from which FrameFor's least yMax has room
  // for the band.
  const double fitFrom = std::min(5.0, frame.xMax);
  const QColor bandColour(215, 215, 215);
  const QColor fitColour(60, 60, 60);

  painter.setPen(Qt::black);
  painter.setFont(Font(27, true));
  painter.drawText(QRectF(0, 14, kPlotWidth, 40), Qt::AlignHCenter,
                   QStringLiteral("Size-specific conversion factor f(D) = D_L(0) in water / "
                                  "CTDIvol (32 cm PMMA)"));
  painter.setFont(Font(19));
  painter.drawText(QRectF(0, 56, kPlotWidth, 30), Qt::AlignHCenter, Text(conditions));

  // The TG-204 band and fit in the upper panel, the band about 1 in the lower one.
  QPolygonF band;
  QPainterPath fit;
  const int steps = 200;
  for (int i = 0; i <= steps; ++i) {
    const double d = fitFrom + (frame.xMax - fitFrom) * i / steps;
    // No clipping is set yet, so the min is what keeps the upper edge inside the panel.
    band << QPointF(frame.X(d), frame.Y(std::min(frame.yMax, Tg204Factor(d) * (1 + kTg204Spread))));
    const QPointF at(frame.X(d), frame.Y(Tg204Factor(d)));
    // A QPainterPath starts at (0, 0); without the move a stray line would run in from the image's
    // corner.
    if (i == 0) {
      fit.moveTo(at);
    } else {
      fit.lineTo(at);
    }
  }
  // The lower edge runs back from right to left, so that the outline closes without crossing
  // itself.
  for (int i = steps; i >= 0; --i) {
    const double d = fitFrom + (frame.xMax - fitFrom) * i / steps;
    band << QPointF(frame.X(d), frame.Y(Tg204Factor(d) * (1 - kTg204Spread)));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(bandColour);
  painter.drawPolygon(band);
  painter.drawRect(QRectF(QPointF(frame.X(fitFrom), frame.RatioY(1 + kTg204Spread)),
                          QPointF(frame.X(frame.xMax), frame.RatioY(1 - kTg204Spread))));

  DrawPanel(
      painter, frame, frame.top, frame.height, 0, frame.yMax, 0.5,
      [&](double y) { return frame.Y(y); }, [](double y) { return CFixed(y, 1); });
  DrawPanel(
      painter, frame, frame.ratioTop, frame.ratioHeight, frame.ratioLow, frame.ratioHigh, 0.1,
      [&](double y) { return frame.RatioY(y); }, [](double y) { return CFixed(y, 1); });
  // The brush still holds the band's colour, and the two boxes would otherwise be filled over the
  // grid.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(Pen(Qt::black, 2));
  painter.drawRect(upper);
  painter.drawRect(lower);
  // The band was drawn before the grid lines; the fit goes over them.
  painter.setPen(Pen(fitColour, 3, Qt::DashLine));
  painter.drawPath(fit);
  painter.drawLine(QPointF(frame.X(fitFrom), frame.RatioY(1)),
                   QPointF(frame.X(frame.xMax), frame.RatioY(1)));

  painter.setPen(Qt::black);
  painter.setFont(Font(22));
  painter.drawText(QRectF(frame.left, lower.bottom() + 46, frame.width, 34), Qt::AlignHCenter,
                   QStringLiteral("effective diameter D (cm)"));
  DrawYTitle(painter, frame, upper.center().y(), QStringLiteral("f(D) = SSDE / CTDIvol"));
  DrawYTitle(painter, frame, lower.center().y(), QStringLiteral("f / TG-204 fit"));

  // The points, spectrum by spectrum, with their error bars, in both panels.
  std::vector<std::string> spectra;
  for (const SizePoint& p : points) {
    if (std::find(spectra.begin(), spectra.end(), p.spectrum) == spectra.end())
      spectra.push_back(p.spectrum);
  }
  for (const SizePoint& p : points) {
    // Found every time, since the loop above collected each point's name.
    const auto which = static_cast<std::size_t>(
        std::find(spectra.begin(), spectra.end(), p.spectrum) - spectra.begin());
    const QColor colour = kSpectrumColours[which % std::size(kSpectrumColours)];
    const double x = frame.X(p.diameterCm + MarkOffsetCm(which, spectra.size()));
    // The pixel of value + sign x sigma, or nothing without a sigma, which DrawMark takes as no
    // bar.
    const auto bar = [&](const report::Estimate& e, auto&& pixel, double sign) {
      return e.sigma ? std::optional<QPointF>(QPointF(x, pixel(e.value + sign * *e.sigma)))
                     : std::nullopt;
    };
    const auto f = [&](double v) { return frame.Y(v); };
    const auto r = [&](double v) { return frame.RatioY(v); };
    // Each mark is clipped to its own panel, so a long bar cannot run into the other one.
    painter.setClipRect(upper);
    DrawMark(painter, colour, QPointF(x, f(p.factor.value)), bar(p.factor, f, -1),
             bar(p.factor, f, 1));
    painter.setClipRect(lower);
    DrawMark(painter, colour, QPointF(x, r(p.ratio.value)), bar(p.ratio, r, -1),
             bar(p.ratio, r, 1));
  }
  // The clip is still the lower panel, which would hide the legend in the upper one.
  painter.setClipping(false);

  // The legend, in the upper right corner, where the falling fit leaves room.
  painter.setFont(Font(20));
  const int rows = static_cast<int>(spectra.size()) + 2;
  const double rowHeight = 32;
  // One row per spectrum and two for the fit and the band: three spectra give 5 x 32 + 16 = 176
  // pixels.
  const QRectF legend(upper.right() - 610, upper.top() + 14, 596, rows * rowHeight + 16);
  painter.setPen(Pen(QColor(150, 150, 150), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(legend);
  double y = legend.top() + 8 + rowHeight / 2;
  const double markX = legend.left() + 30;
  const double textX = legend.left() + 64;
  // Moves `y` on to the next row, so each row's symbol must be drawn before its label.
  const auto label = [&](const QString& text) {
    painter.setPen(Qt::black);
    painter.drawText(QRectF(textX, y - rowHeight / 2, legend.right() - textX - 6, rowHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
    y += rowHeight;
  };
  painter.setPen(Pen(fitColour, 3, Qt::DashLine));
  painter.drawLine(QPointF(markX - 20, y), QPointF(markX + 20, y));
  label(QStringLiteral("AAPM TG-204 fit, 3.704369 exp(-0.03671937 D)"));
  painter.setPen(Qt::NoPen);
  painter.setBrush(bandColour);
  painter.drawRect(QRectF(markX - 20, y - 9, 40, 18));
  label(QStringLiteral("the fit ") + QChar(0x00B1) + QStringLiteral(" 10 %"));
  for (std::size_t i = 0; i < spectra.size(); ++i) {
    const QColor colour = kSpectrumColours[i % std::size(kSpectrumColours)];
    DrawMark(painter, colour, QPointF(markX, y), QPointF(markX, y + 12), QPointF(markX, y - 12));
    label(Text(spectra[i]) + QStringLiteral(", Kelvane, ") + QChar(0x00B1) + QStringLiteral(" 1 ") +
          QChar(0x03C3));
  }
  // The painter has to let go of the image before it is encoded.
  painter.end();

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw RunError("the plot could not be encoded as PNG");
  // The length is passed because PNG data contains zero bytes.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace kelvane::sweep
