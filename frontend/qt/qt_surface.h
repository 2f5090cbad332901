// A drawing surface: a widget that paints a persistent backing image in user coordinates.
// paintEvent only copies the image to the screen and draws the overlay lines above it, so
// clearing the image leaves the overlay lines in place. Pointer moves and presses are passed on
// in user coordinates.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <functional>
#include <memory>
#include <vector>

#include "frontend/ui.h"

namespace kelvane::qt {

QColor ToQColor(ui::Rgb colour);

// Mouse buttons held or pressed, as a mask: 1 left, 2 right, 4 middle.
enum PointerButton { kLeftButton = 1, kRightButton = 2, kMiddleButton = 4 };

class QtSurface : public QFrame, public ui::Surface {
  Q_OBJECT

 public:
  // A surface whose drawable inner area is `innerSize` pixels, inside a sunken border. With a
  // zoom other than 1 the area is shown that many times larger (or smaller): the user
  // coordinates, PixelWidth and PixelHeight stay those of `innerSize`, and pens, radii and text
  // grow with the zoom.
  QtSurface(QSize innerSize, ui::Rgb background, QWidget* parent = nullptr, double zoom = 1.0);
  ~QtSurface() override;

  using PointerHandler = std::function<void(double x, double y, int buttons)>;
  void SetPointerMoveHandler(PointerHandler handler) { onMove_ = std::move(handler); }
  void SetPointerPressHandler(PointerHandler handler) { onPress_ = std::move(handler); }
  // Keys pressed while the surface has the focus (Qt::Key values); a surface with a key handler
  // takes the focus when clicked.
  void SetKeyHandler(std::function<void(int key)> handler);

  // The colour of Text(); black unless set.
  void SetForeground(ui::Rgb colour) { foreground_ = colour; }
  void SetBackground(ui::Rgb colour) { background_ = colour; }
  const QImage& Image() const { return image_; }

  // User coordinates <-> pixels of the inner area.
  QPointF ToPixel(double x, double y) const;
  QPointF ToUser(QPointF pixel) const;

  int PixelWidth() const override { return logicalSize_.width(); }
  int PixelHeight() const override { return logicalSize_.height(); }
  void SetCoordinates(double left, double top, double scaleX, double scaleY) override;
  void Clear() override;
  void SetPenWidth(int pixels) override { penWidth_ = pixels; }
  void SetFont(const std::string& family, double points) override;
  void Point(double x, double y, ui::Rgb colour) override;
  void Line(double x1, double y1, double x2, double y2, ui::Rgb colour) override;
  void LineTo(double x, double y, ui::Rgb colour) override;
  void Rectangle(double x1, double y1, double x2, double y2, ui::Rgb colour) override;
  void Circle(double cx, double cy, double radius, ui::Rgb colour) override;
  void Text(double x, double y, const std::string& text) override;
  double TextWidth(const std::string& text) const override;
  double TextHeight() const override;
  ui::OverlayLine& AddOverlayLine(double x1, double y1, double x2, double y2,
                                  ui::Rgb colour) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Overlay;
  void Stroke(const std::function<void(QPainter&)>& draw, ui::Rgb colour);
  void PassPointer(const PointerHandler& handler, QMouseEvent* event, int buttons);

  QSize logicalSize_;
  double zoom_ = 1;
  QImage image_;
  ui::Rgb background_;
  ui::Rgb foreground_ = ui::kBlack;
  double left_ = 0, top_ = 0, scaleX_ = 1, scaleY_ = 1;
  double currentX_ = 0, currentY_ = 0;
  int penWidth_ = 1;
  QFont font_;
  std::vector<std::unique_ptr<Overlay>> overlays_;
  PointerHandler onMove_, onPress_;
  std::function<void(int)> onKey_;
};

}  // namespace kelvane::qt
