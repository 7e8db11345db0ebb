/*
 * Copies an RGBA image row by row into a new GdkPixbuf with an alpha channel.
 */
#include "shell/pixbuf.hpp"

#include <cstring>

namespace taleno::shell {

GdkPixbuf* pixbuf_from_image(const tray::Image& image) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* pixels = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < image.height; ++y) {
    // The pixbuf's rowstride may be wider than width*4, so each row goes to its own offset instead
    // of the whole image being copied as one block.
    std::memcpy(pixels + y * stride, image.rgba.data() + static_cast<std::size_t>(y * image.width * 4),
                static_cast<std::size_t>(image.width) * 4);
  }
  return pb;
}

}  // namespace taleno::shell
