/*
 * Fixes a window's title, controls and size, and separately centres it in the usable part of its
 * screen and brings it to the front.
 */
#include "frontend/qt/qt_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelvane::qt {

void ApplyScreenSettings(QWidget* window, QSize size, const QString& caption) {
  window->setWindowTitle(caption);
  // Changing the flags hides a window that is already visible, so ShowCentred has to come
  // afterwards.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  window->setFixedSize(size);
}

void ShowCentred(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace kelvane::qt
