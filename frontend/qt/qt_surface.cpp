/*
 * Draws into an image held at the zoomed size, which stays as it is until drawn over or cleared.
 * Drawing calls convert user coordinates with ToPixel, paint into the image and request a repaint;
 * pointer events go the other way, through ToUser, to the handlers. Origin, scales and zoom are
 * shared by both directions. Changing the coordinates leaves the image's content alone but shifts
 * the overlay lines at the next paint, because they are converted only then.
 */
#include "frontend/qt/qt_surface.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "frontend/qt/qt_fonts.h"

namespace kelvane::qt {

QColor ToQColor(ui::Rgb colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

// A line kept in user coordinates, outside the image. It starts hidden, and Move does not show it:
// SetVisible(true) is needed before paintEvent draws it.
class QtSurface::Overlay : public ui::OverlayLine {
 public:
  Overlay(QtSurface& surface, double x1, double y1, double x2, double y2, ui::Rgb colour)
      : surface_(surface), x1(x1), y1(y1), x2(x2), y2(y2), colour(colour) {}
  void Move(double nx1, double ny1, double nx2, double ny2) override {
    x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
    surface_.update();
  }
  void SetVisible(bool v) override {
    visible = v;
    surface_.update();
  }

  QtSurface& surface_;
  double x1, y1, x2, y2;
  ui::Rgb colour;
  bool visible = false;
};

// A zoom of zero or less counts as 1. The image size is computed from zoom_, so zoom_ must stay
// declared before image_. An inner width of 301 at zoom 1.5 gives 451.5, rounded to 452 pixels.
QtSurface::QtSurface(QSize innerSize, ui::Rgb background, QWidget* parent, double zoom)
    : QFrame(parent),
      logicalSize_(innerSize),
      zoom_(zoom > 0 ? zoom : 1),
      image_(QSize(static_cast<int>(std::lround(innerSize.width() * zoom_)),
                   static_cast<int>(std::lround(innerSize.height() * zoom_))),
             QImage::Format_RGB32),
      background_(background) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(2);
  // Read after the frame style and line width are set, since frameWidth() follows from them.
  setFixedSize(image_.size() + QSize(2 * frameWidth(), 2 * frameWidth()));
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
  // Qt need not erase the widget first, as the frame and the image together cover it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  font_ = ScreenFont(kTimes, 9.75 * zoom_);
  image_.fill(ToQColor(background_));
}

void QtSurface::SetKeyHandler(std::function<void(int key)> handler) {
  onKey_ = std::move(handler);
  setFocusPolicy(onKey_ ? Qt::StrongFocus : Qt::NoFocus);
}

void QtSurface::keyPressEvent(QKeyEvent* event) {
  if (!onKey_) {
    // The base class lets an unused key travel on to the parent widget.
    QFrame::keyPressEvent(event);
    return;
  }
  onKey_(event->key());
  event->accept();
}

QtSurface::~QtSurface() = default;

QPointF QtSurface::ToPixel(double x, double y) const {
  // With left -10, scaleX 2 and zoom 1.5, x = 0 lands at pixel 10 * 2 * 1.5 = 30, and ToUser turns
  // 30 back into 0. A negative scale flips the axis.
  return QPointF((x - left_) * scaleX_ * zoom_, (y - top_) * scaleY_ * zoom_);
}

QPointF QtSurface::ToUser(QPointF pixel) const {
  return QPointF(left_ + pixel.x() / (scaleX_ * zoom_), top_ + pixel.y() / (scaleY_ * zoom_));
}

void QtSurface::SetCoordinates(double left, double top, double scaleX, double scaleY) {
  left_ = left, top_ = top;
  // A zero scale would make ToUser and the text measurements divide by zero, so 1 takes its place.
  scaleX_ = scaleX != 0 ? scaleX : 1;
  scaleY_ = scaleY != 0 ? scaleY : 1;
}

void QtSurface::Clear() {
  image_.fill(ToQColor(background_));
  // The current point goes to user (0, 0), which is the top left corner only when the origin is
  // there too.
  currentX_ = currentY_ = 0;
  update();
}

void QtSurface::SetFont(const std::string& family, double points) {
  font_ = ScreenFont(family, points * zoom_);
}

void QtSurface::Stroke(const std::function<void(QPainter&)>& draw, ui::Rgb colour) {
  {
    QPainter painter(&image_);
    QPen pen(ToQColor(colour));
    // A pen grown with the zoom, and never thinner than a pixel, so that lines one unit apart
    // (the rings, the sagittal strips) still meet.
    const int width = std::max(1, static_cast<int>(std::ceil(penWidth_ * zoom_ - 1e-9)));
    // Pen width 1 becomes 2 at zoom 1.5 and stays 1 at zoom 0.5. The 1e-9 keeps a product that is
    // a rounding error above a whole number from gaining a pixel.
    pen.setWidth(width);
    pen.setCapStyle(width > 1 ? Qt::RoundCap : Qt::SquareCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    draw(painter);
  }
  update();
}

void QtSurface::Point(double x, double y, ui::Rgb colour) {
  const QPointF p = ToPixel(x, y);
  Stroke([&](QPainter& painter) { painter.drawPoint(p); }, colour);
  currentX_ = x, currentY_ = y;
}

void QtSurface::Line(double x1, double y1, double x2, double y2, ui::Rgb colour) {
  const QPointF a = ToPixel(x1, y1), b = ToPixel(x2, y2);
  Stroke([&](QPainter& painter) { painter.drawLine(a, b); }, colour);
  currentX_ = x2, currentY_ = y2;
}

void QtSurface::LineTo(double x, double y, ui::Rgb colour) {
  Line(currentX_, currentY_, x, y, colour);
}

void QtSurface::Rectangle(double x1, double y1, double x2, double y2, ui::Rgb colour) {
  // A negative scale or swapped corners would give a negative width or height, hence normalized().
  const QRectF r = QRectF(ToPixel(x1, y1), ToPixel(x2, y2)).normalized();
  Stroke([&](QPainter& painter) { painter.drawRect(r); }, colour);
  currentX_ = x2, currentY_ = y2;
}

void QtSurface::Circle(double cx, double cy, double radius, ui::Rgb colour) {
  const QPointF c = ToPixel(cx, cy);
  // Only the horizontal scale counts, so the figure stays round even when the two scales differ.
  const double r = radius * std::abs(scaleX_) * zoom_;
  Stroke([&](QPainter& painter) { painter.drawEllipse(c, r, r); }, colour);
  currentX_ = cx, currentY_ = cy;
}

void QtSurface::Text(double x, double y, const std::string& text) {
  const QPointF p = ToPixel(x, y);
  {
    QPainter painter(&image_);
    painter.setFont(font_);
    painter.setPen(ToQColor(foreground_));
    // drawText expects the baseline, so adding the ascent makes y the top of the text. The current
    // point does not move.
    painter.drawText(QPointF(p.x(), p.y() + painter.fontMetrics().ascent()),
                     QString::fromStdString(text));
  }
  update();
}

double QtSurface::TextWidth(const std::string& text) const {
  // Measured for the image Text() paints on, then turned into user units: 60 pixels at scaleX 2
  // and zoom 1.5 are 20 units.
  return QFontMetricsF(font_, &image_).horizontalAdvance(QString::fromStdString(text)) /
         std::fabs(scaleX_ * zoom_);
}

double QtSurface::TextHeight() const {
  return QFontMetricsF(font_, &image_).height() / std::fabs(scaleY_ * zoom_);
}

ui::OverlayLine& QtSurface::AddOverlayLine(double x1, double y1, double x2, double y2,
                                           ui::Rgb colour) {
  overlays_.push_back(std::make_unique<Overlay>(*this, x1, y1, x2, y2, colour));
  // The vector holds pointers, so this reference stays valid when later lines make it grow; the
  // surface owns the line.
  return *overlays_.back();
}

void QtSurface::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect inner = contentsRect();
  painter.drawImage(inner.topLeft(), image_);
  // Keeps overlay lines off the border. The clip is set before the translation, which would
  // otherwise shift it as well.
  painter.setClipRect(inner);
  painter.translate(inner.topLeft());
  for (const auto& o : overlays_) {
    if (!o->visible) continue;
    painter.setPen(QPen(ToQColor(o->colour), 1));
    painter.drawLine(ToPixel(o->x1, o->y1), ToPixel(o->x2, o->y2));
  }
}

void QtSurface::PassPointer(const PointerHandler& handler, QMouseEvent* event, int buttons) {
  if (!handler) return;
  // Event positions count from the widget's corner, border included, while ToUser expects pixels
  // of the inner area.
  const QPointF user = ToUser(event->position() - QPointF(contentsRect().topLeft()));
  handler(user.x(), user.y(), buttons);
}

namespace {
int ButtonMask(Qt::MouseButtons buttons) {
  return (buttons & Qt::LeftButton ? kLeftButton : 0) |
         (buttons & Qt::RightButton ? kRightButton : 0) |
         (buttons & Qt::MiddleButton ? kMiddleButton : 0);
}
}  // namespace

void QtSurface::mouseMoveEvent(QMouseEvent* event) {
  PassPointer(onMove_, event, ButtonMask(event->buttons()));
}

void QtSurface::mousePressEvent(QMouseEvent* event) {
  // A press reports just the button that went down, a move every button held: pressing right with
  // left already down gives 2 here, and 3 in the next move.
  PassPointer(onPress_, event, ButtonMask(event->button()));
}

}  // namespace kelvane::qt
