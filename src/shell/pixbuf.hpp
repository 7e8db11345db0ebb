// A GdkPixbuf holding a copy of an RGBA image.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tray/image.hpp"

namespace taleno::shell {

// A new reference; the caller unrefs it.
GdkPixbuf* pixbuf_from_image(const tray::Image& image);

}  // namespace taleno::shell
