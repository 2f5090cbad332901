#include "frontend/qt/viewer_artwork.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace kelvane::qt {

QPixmap ExitSignPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // The sign plate: dark green with a thin white rim.
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(QColor(0, 100, 40));
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 4, 4);

  // "EXIT" across the top.
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 2, 32, 13), Qt::AlignCenter, QStringLiteral("EXIT"));

  // An arrow pointing out to the right, towards an open doorway.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath arrow;
  arrow.moveTo(4, 20);
  arrow.lineTo(15, 20);
  arrow.lineTo(15, 16);
  arrow.lineTo(22, 22.5);
  arrow.lineTo(15, 29);
  arrow.lineTo(15, 25);
  arrow.lineTo(4, 25);
  arrow.closeSubpath();
  p.drawPath(arrow);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(26, 16), QPointF(26, 29));
  return pixmap;
}

}  // namespace kelvane::qt
