#include "main/window_icon.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace taleno {

tray::Image default_window_icon() {
  // A gold ring with a dark-red centre on a transparent ground.
  tray::Image img;
  img.width = 32;
  img.height = 32;
  img.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x - 15.5, dy = y - 15.5;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &img.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
      if (r <= 15.5 && r > 11.0) {
        p[0] = 212, p[1] = 164, p[2] = 60, p[3] = 255;
      } else if (r <= 11.0) {
        p[0] = 122, p[1] = 22, p[2] = 28, p[3] = 255;
        // A "T": bar and stem.
        if ((y >= 9 && y <= 11 && x >= 9 && x <= 22) || (x >= 14 && x <= 17 && y >= 9 && y <= 23)) {
          p[0] = 240, p[1] = 220, p[2] = 170;
        }
      } else {
        p[0] = p[1] = p[2] = p[3] = 0;
      }
    }
  }
  return img;
}

}  // namespace taleno
