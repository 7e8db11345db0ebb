// The launcher's icon, drawn in code: the default image of the window and
// the tray, and the PNG the install puts in the desktop's icon theme
// (src/shell/tools/icon_png.cpp), so all three show the same picture.
#pragma once

#include "tray/image.hpp"

namespace taleno {

// The 32 by 32 RGBA default window icon.
tray::Image default_window_icon();

}  // namespace taleno
