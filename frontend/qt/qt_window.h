// Settings shared by the three screens: a fixed size, a title bar with only a close control,
// and a place in the centre of the display whenever the window is shown.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cmath>

namespace kelvane::qt {

void ApplyScreenSettings(QWidget* window, QSize size, const QString& caption);

// Frame of the window manager around a window (borders, title bar), allowed for when a window is
// fitted to the screen and centred on it.
inline constexpr int kWindowFrameWidth = 10;
inline constexpr int kWindowFrameHeight = 40;

// The zoom (ui::FitZoom) at which a window designed at `design` pixels fits `screen`, or, when
// `screen` is empty, the available area of the window's display.
double ScreenZoom(const QWidget* window, QSize design, QRect screen = QRect());

// A layout designed in pixels, shown `zoom` times larger: one factor for every place, size and
// font keeps the design's proportions.
struct ScaledLayout {
  double zoom = 1;
  int Px(int pixels) const { return static_cast<int>(std::lround(pixels * zoom)); }
  QPoint At(int x, int y) const { return QPoint(Px(x), Px(y)); }
  QSize Size(int width, int height) const { return QSize(Px(width), Px(height)); }
  QRect Box(int x, int y, int width, int height) const {
    return QRect(Px(x), Px(y), Px(width), Px(height));
  }
  double Points(double points) const { return points * zoom; }
};

// Shows the window centred on its display (the primary one when it has none yet), with room for
// the window manager's frame, so that its title bar stays on the screen, and gives it the focus.
void ShowCentred(QWidget* window);

}  // namespace kelvane::qt
