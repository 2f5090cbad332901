// The front end's own pictures, drawn in code.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kelvane::qt {

// A CT scanner: the gantry with its bore and the patient table running into it, 265 x 210.
QPixmap GantryIllustration();

// The quit button's picture: an open door with an arrow leading out, 32 x 32.
QPixmap QuitPicture();

// A small plot (axes and a red step curve) for the "OK,  グラフ表示" button, 24 x 24.
QIcon GraphIcon();

}  // namespace kelvane::qt
