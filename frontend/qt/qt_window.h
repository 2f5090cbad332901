// Settings shared by the three screens: a fixed size, a title bar with only a close control,
// and a place in the centre of the display whenever the window is shown.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace kelvane::qt {

void ApplyScreenSettings(QWidget* window, QSize size, const QString& caption);

// Shows the window centred on its display (the primary one when it has none yet) and gives it
// the focus.
void ShowCentred(QWidget* window);

}  // namespace kelvane::qt
