#include "frontend/qt/qt_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "frontend/ui.h"

namespace kelvane::qt {

void ApplyScreenSettings(QWidget* window, QSize size, const QString& caption) {
  window->setWindowTitle(caption);
  // Changing the flags hides a window that is already visible, so ShowCentred has to come
  // afterwards.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setFixedSize(size);
}

double ScreenZoom(const QWidget* window, QSize design, QRect screen) {
  if (screen.isEmpty()) {
    const QScreen* on = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (on) screen = on->availableGeometry();
  }
  return ui::FitZoom(design.width(), design.height(), screen.width(), screen.height(),
                     kWindowFrameWidth, kWindowFrameHeight);
}

void ShowCentred(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    // A top-level window is placed by its frame; until the window manager has framed it, its
    // frame is taken to be the usual one. The frame's top-left corner stays on the screen.
    QSize outer = window->frameGeometry().size();
    if (outer == window->size()) outer += QSize(kWindowFrameWidth, kWindowFrameHeight);
    const QRect available = screen->availableGeometry();
    QRect frame(QPoint(0, 0), outer);
    frame.moveCenter(available.center());
    window->move(std::max(frame.left(), available.left()), std::max(frame.top(), available.top()));
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace kelvane::qt
