#include "frontend/qt/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace kelvane::qt {

QPixmap GantryIllustration() {
  QPixmap pixmap(265, 210);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // Floor and its shadow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(228, 232, 238));
  p.drawRect(0, 186, 265, 24);
  p.setBrush(QColor(200, 205, 214));
  p.drawEllipse(QRectF(10, 180, 170, 14));

  // Gantry pedestal.
  p.setPen(QPen(QColor(90, 98, 110), 1.2));
  p.setBrush(QColor(176, 184, 196));
  p.drawRoundedRect(QRectF(48, 160, 96, 28), 4, 4);

  // Gantry housing, lit from the upper left.
  QLinearGradient housing(QPointF(15, 10), QPointF(175, 175));
  housing.setColorAt(0, QColor(250, 251, 253));
  housing.setColorAt(1, QColor(196, 204, 216));
  p.setBrush(housing);
  p.setPen(QPen(QColor(90, 98, 110), 1.5));
  p.drawRoundedRect(QRectF(14, 8, 164, 164), 34, 34);

  // Front ring around the bore.
  const QPointF centre(96, 90);
  p.setBrush(QColor(232, 236, 242));
  p.setPen(QPen(QColor(120, 128, 140), 1.2));
  p.drawEllipse(centre, 62, 62);
  // Bore, dark towards its depth.
  QRadialGradient bore(centre + QPointF(6, 6), 50);
  bore.setColorAt(0, QColor(38, 44, 56));
  bore.setColorAt(0.8, QColor(82, 92, 110));
  bore.setColorAt(1, QColor(140, 150, 166));
  p.setBrush(bore);
  p.setPen(QPen(QColor(70, 78, 92), 1.5));
  p.drawEllipse(centre, 46, 46);

  // Fan of X-rays across the bore, from the focus at the top.
  QPainterPath fan;
  fan.moveTo(centre + QPointF(0, -44));
  fan.lineTo(centre + QPointF(-30, 36));
  fan.lineTo(centre + QPointF(30, 36));
  fan.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 220, 80, 90));
  p.drawPath(fan);
  p.setBrush(QColor(255, 150, 0));
  p.drawEllipse(centre + QPointF(0, -44), 3, 3);

  // Status lights and a control panel on the housing.
  p.setBrush(QColor(40, 190, 90));
  p.drawEllipse(QPointF(34, 28), 3.5, 3.5);
  p.setBrush(QColor(230, 60, 50));
  p.drawEllipse(QPointF(46, 28), 3.5, 3.5);
  p.setPen(QPen(QColor(90, 98, 110), 1));
  p.setBrush(QColor(70, 110, 160));
  p.drawRoundedRect(QRectF(140, 140, 26, 14), 3, 3);

  // Patient table: its column and base, then the couch top running into the bore.
  p.setPen(QPen(QColor(90, 98, 110), 1.2));
  p.setBrush(QColor(176, 184, 196));
  p.drawRoundedRect(QRectF(188, 176, 62, 12), 3, 3);
  p.setBrush(QColor(196, 204, 216));
  p.drawRect(QRectF(206, 120, 26, 56));
  QLinearGradient couch(QPointF(0, 108), QPointF(0, 122));
  couch.setColorAt(0, QColor(232, 236, 242));
  couch.setColorAt(1, QColor(160, 168, 182));
  p.setBrush(couch);
  p.drawRoundedRect(QRectF(70, 110, 190, 12), 4, 4);
  // Cushion and the cylindrical phantom lying on it.
  p.setBrush(QColor(90, 140, 200));
  p.drawRoundedRect(QRectF(76, 103, 180, 8), 3, 3);
  QLinearGradient phantom(QPointF(0, 78), QPointF(0, 104));
  phantom.setColorAt(0, QColor(250, 226, 200));
  phantom.setColorAt(1, QColor(214, 170, 136));
  p.setBrush(phantom);
  p.setPen(QPen(QColor(150, 110, 80), 1));
  p.drawRect(QRectF(88, 79, 110, 24));
  p.drawEllipse(QRectF(192, 79, 12, 24));
  p.setBrush(QColor(236, 200, 170));
  p.drawEllipse(QRectF(82, 79, 12, 24));
  return pixmap;
}

QPixmap QuitPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Door frame and the dark doorway.
  p.setPen(QPen(QColor(90, 60, 30), 1.5));
  p.setBrush(QColor(40, 40, 48));
  p.drawRect(QRectF(13, 3, 15, 26));
  // The open door leaf, swung towards the viewer.
  QPainterPath leaf;
  leaf.moveTo(13, 3);
  leaf.lineTo(21, 7);
  leaf.lineTo(21, 31);
  leaf.lineTo(13, 29);
  leaf.closeSubpath();
  p.setBrush(QColor(176, 112, 52));
  p.drawPath(leaf);
  p.setBrush(QColor(240, 200, 60));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(19, 18), 1.3, 1.3);
  // Arrow leading out to the left.
  p.setPen(QPen(QColor(0, 150, 60), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(15, 16), QPointF(3, 16));
  p.drawLine(QPointF(3, 16), QPointF(8, 11));
  p.drawLine(QPointF(3, 16), QPointF(8, 21));
  return pixmap;
}

QIcon GraphIcon() {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.setBrush(Qt::white);
  p.drawRect(2, 2, 20, 20);
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(5, 4, 5, 19);
  p.drawLine(5, 19, 20, 19);
  p.setPen(QPen(QColor(255, 0, 0), 2));
  const QPointF steps[] = {{5, 19},  {7, 14},  {9, 14},  {9, 7},   {12, 7}, {12, 10},
                           {15, 10}, {15, 15}, {18, 15}, {18, 18}, {20, 18}};
  p.drawPolyline(steps, 11);
  return QIcon(pixmap);
}

}  // namespace kelvane::qt
