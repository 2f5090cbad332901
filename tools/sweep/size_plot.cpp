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

#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane::sweep {
namespace {

// Colours that stay apart for readers with a red-green deficiency (Okabe and Ito).
const QColor kSpectrumColours[] = {QColor(0, 114, 178),  QColor(213, 94, 0),
                                   QColor(0, 158, 115),  QColor(204, 121, 167),
                                   QColor(230, 159, 0),  QColor(86, 180, 233),
                                   QColor(0, 0, 0)};

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

QFont Font(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Where the axes put values: x and y of the data into pixels of the frame.
struct Frame {
  QRectF box;
  PlotFrame plot;
  QPointF At(double x, double y) const { return {plot.X(x), plot.Y(y)}; }
};

}  // namespace

PlotFrame FrameFor(const std::vector<SizePoint>& points) {
  double largestD = 0, largestF = 0;
  for (const SizePoint& p : points) {
    largestD = std::max(largestD, p.diameterCm);
    largestF = std::max(largestF, p.factor.value + p.factor.sigma.value_or(0));
  }
  PlotFrame frame;
  frame.xMax = std::max(50.0, 5 * std::ceil((largestD + 2) / 5));
  // From D = 5 cm the fit's band reaches 3.704 x 0.83 x 1.1 = 3.39.
  frame.yMax = std::max(3.5, 0.5 * std::ceil(largestF * 1.05 / 0.5));
  return frame;
}

std::string DrawSizePlot(const std::vector<SizePoint>& points, const std::string& conditions) {
  QImage image(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  Frame frame;
  frame.plot = FrameFor(points);
  frame.box = QRectF(frame.plot.left, frame.plot.top, frame.plot.width, frame.plot.height);
  const double fitFrom = std::min(5.0, frame.plot.xMax);

  // Title and conditions.
  painter.setPen(Qt::black);
  painter.setFont(Font(27, true));
  painter.drawText(QRectF(0, 16, kPlotWidth, 40), Qt::AlignHCenter,
                   QStringLiteral("Size-specific conversion factor f(D) = D_L(0) in water / "
                                  "CTDIvol (32 cm PMMA)"));
  painter.setFont(Font(19));
  painter.drawText(QRectF(0, 60, kPlotWidth, 30), Qt::AlignHCenter, Text(conditions));

  // The TG-204 band and fit.
  QPolygonF band;
  QPainterPath fit;
  const int steps = 200;
  for (int i = 0; i <= steps; ++i) {
    const double d = fitFrom + (frame.plot.xMax - fitFrom) * i / steps;
    band << frame.At(d, std::min(frame.plot.yMax, Tg204Factor(d) * (1 + kTg204Spread)));
    const QPointF at = frame.At(d, Tg204Factor(d));
    if (i == 0) {
      fit.moveTo(at);
    } else {
      fit.lineTo(at);
    }
  }
  for (int i = steps; i >= 0; --i) {
    const double d = fitFrom + (frame.plot.xMax - fitFrom) * i / steps;
    band << frame.At(d, Tg204Factor(d) * (1 - kTg204Spread));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(215, 215, 215));
  painter.drawPolygon(band);

  // Grid lines, ticks and their labels.
  painter.setFont(Font(20));
  const QFontMetrics metrics(painter.font());
  for (double x = 0; x <= frame.plot.xMax + 1e-9; x += 5) {
    const QPointF bottom = frame.At(x, 0);
    painter.setPen(QPen(QColor(235, 235, 235), 1));
    painter.drawLine(bottom, frame.At(x, frame.plot.yMax));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(bottom, bottom + QPointF(0, 8));
    painter.drawText(QRectF(bottom.x() - 40, bottom.y() + 12, 80, 28), Qt::AlignHCenter,
                     Text(CGeneral(x, 3)));
  }
  for (double y = 0; y <= frame.plot.yMax + 1e-9; y += 0.5) {
    const QPointF left = frame.At(0, y);
    painter.setPen(QPen(QColor(235, 235, 235), 1));
    painter.drawLine(left, frame.At(frame.plot.xMax, y));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(left, left - QPointF(8, 0));
    painter.drawText(QRectF(left.x() - 80, left.y() - 14, 66, 28), Qt::AlignRight | Qt::AlignVCenter,
                     Text(CFixed(y, 1)));
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, 2));
  painter.drawRect(frame.box);
  // The band was drawn before the grid lines; its fit goes over them.
  painter.setPen(QPen(QColor(60, 60, 60), 3, Qt::DashLine));
  painter.drawPath(fit);

  painter.setPen(Qt::black);
  painter.setFont(Font(22));
  painter.drawText(QRectF(frame.box.left(), frame.box.bottom() + 48, frame.box.width(), 34),
                   Qt::AlignHCenter, QStringLiteral("effective diameter D (cm)"));
  painter.save();
  painter.translate(frame.box.left() - 82, frame.box.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-300, -17, 600, 34), Qt::AlignHCenter,
                   QStringLiteral("f(D), SSDE / CTDIvol (32 cm)"));
  painter.restore();

  // The points, spectrum by spectrum, with their error bars.
  std::vector<std::string> spectra;
  for (const SizePoint& p : points) {
    if (std::find(spectra.begin(), spectra.end(), p.spectrum) == spectra.end())
      spectra.push_back(p.spectrum);
  }
  painter.setClipRect(frame.box);
  for (const SizePoint& p : points) {
    const auto which = static_cast<std::size_t>(
        std::find(spectra.begin(), spectra.end(), p.spectrum) - spectra.begin());
    const QColor colour = kSpectrumColours[which % std::size(kSpectrumColours)];
    const QPointF at = frame.At(p.diameterCm, p.factor.value);
    if (p.factor.sigma) {
      const QPointF low = frame.At(p.diameterCm, p.factor.value - *p.factor.sigma);
      const QPointF high = frame.At(p.diameterCm, p.factor.value + *p.factor.sigma);
      painter.setPen(QPen(colour, 2.5));
      painter.drawLine(low, high);
      painter.drawLine(low - QPointF(7, 0), low + QPointF(7, 0));
      painter.drawLine(high - QPointF(7, 0), high + QPointF(7, 0));
    }
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(colour);
    painter.drawEllipse(at, 7.5, 7.5);
  }
  painter.setClipping(false);

  // The legend, in the upper right corner, where the falling fit leaves room.
  painter.setFont(Font(20));
  const int rows = static_cast<int>(spectra.size()) + 2;
  const double rowHeight = 32;
  const QRectF legend(frame.box.right() - 520, frame.box.top() + 16, 504, rows * rowHeight + 16);
  painter.setPen(QPen(QColor(150, 150, 150), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(legend);
  double y = legend.top() + 8 + rowHeight / 2;
  const double markX = legend.left() + 30;
  const double textX = legend.left() + 64;
  const auto label = [&](const QString& text) {
    painter.setPen(Qt::black);
    painter.drawText(QRectF(textX, y - rowHeight / 2, legend.right() - textX - 6, rowHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
    y += rowHeight;
  };
  painter.setPen(QPen(QColor(60, 60, 60), 3, Qt::DashLine));
  painter.drawLine(QPointF(markX - 20, y), QPointF(markX + 20, y));
  label(QStringLiteral("TG-204 fit, 3.704369 exp(-0.03671937 D)"));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(215, 215, 215));
  painter.drawRect(QRectF(markX - 20, y - 9, 40, 18));
  label(QStringLiteral("TG-204 fit ") + QChar(0x00B1) + QStringLiteral(" 10 %"));
  for (std::size_t i = 0; i < spectra.size(); ++i) {
    const QColor colour = kSpectrumColours[i % std::size(kSpectrumColours)];
    painter.setPen(QPen(colour, 2.5));
    painter.drawLine(QPointF(markX, y - 12), QPointF(markX, y + 12));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(markX, y), 7.5, 7.5);
    label(Text(spectra[i]) + QStringLiteral(", Kelvane (") + QChar(0x00B1) +
          QStringLiteral("1 ") + QChar(0x03C3) + QStringLiteral(")"));
  }
  painter.end();

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) throw RunError("the plot could not be encoded as PNG");
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace kelvane::sweep
