// The result viewer's own picture, drawn in code.
#pragma once

#include <QPixmap>

namespace kelvane::qt {

// The exit button's picture: an exit sign, white "EXIT" and an arrow leading out on dark green,
// 32 x 32.
QPixmap ExitSignPicture();

}  // namespace kelvane::qt
