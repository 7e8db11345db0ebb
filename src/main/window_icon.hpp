// The launcher's icon, drawn in code: the default image of the window and
// the tray, and the pictures the install puts in the desktop's icon theme
// (src/shell/tools/icon_png.cpp), so all of them show the same picture.
#pragma once

#include <string>

#include "tray/image.hpp"

namespace taleno {

// The 32 by 32 RGBA default window icon.
tray::Image default_window_icon();

// The same picture `size` pixels wide and high (size >= 1). At 32 it is the
// default window icon; at other sizes each pixel is the mean of a grid of
// samples, so edges stay smooth.
tray::Image window_icon(int size);

// The same picture as a scalable SVG document, 32 units wide.
std::string window_icon_svg();

}  // namespace taleno
