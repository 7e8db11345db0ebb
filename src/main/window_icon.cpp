#include "main/window_icon.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace taleno {

namespace {

// A gold ring with a dark-red centre on a transparent ground, and a "T" (bar
// and stem) in the centre, in a square 32 units wide. The 32-pixel icon
// samples each pixel at its centre, so these edges fall between pixels.
constexpr double kCentre = 16.0;
constexpr double kOuter = 15.5;
constexpr double kInner = 11.0;
struct Box {
  double x0, y0, x1, y1;
};
constexpr Box kBar{9, 9, 23, 12};
constexpr Box kStem{14, 9, 18, 24};
using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kGold{212, 164, 60, 255};
constexpr Rgba kRed{122, 22, 28, 255};
constexpr Rgba kCream{240, 220, 170, 255};
constexpr Rgba kClear{0, 0, 0, 0};

bool inside(const Box& b, double x, double y) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }

Rgba colour_at(double x, double y) {
  const double r = std::hypot(x - kCentre, y - kCentre);
  if (r > kOuter) return kClear;
  if (r > kInner) return kGold;
  return inside(kBar, x, y) || inside(kStem, x, y) ? kCream : kRed;
}

std::string hex(const Rgba& c) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", c[0], c[1], c[2]);
  return out;
}

std::string num(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}

}  // namespace

tray::Image window_icon(int size) {
  tray::Image img;
  img.width = size;
  img.height = size;
  img.rgba.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  // One sample at the centre at the art's own size, else n by n samples.
  const int n = size == 32 ? 1 : 8;
  const double unit = 32.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Colours summed weighted by their alpha, so the clear ground does not darken edges.
      double sum[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          const Rgba c = colour_at((x + (sx + 0.5) / n) * unit, (y + (sy + 0.5) / n) * unit);
          const double a = c[3] / 255.0;
          for (int k = 0; k < 3; ++k) sum[k] += c[k] * a;
          sum[3] += a;
        }
      }
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      if (sum[3] == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(sum[k] / sum[3]));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * sum[3] / (n * n)));
    }
  }
  return img;
}

tray::Image default_window_icon() { return window_icon(32); }

std::string window_icon_svg() {
  const auto circle = [](double r, const Rgba& c) {
    return "<circle cx=\"" + num(kCentre) + "\" cy=\"" + num(kCentre) + "\" r=\"" + num(r) + "\" fill=\"" + hex(c) +
           "\"/>\n";
  };
  const auto rect = [](const Box& b) {
    return "<rect x=\"" + num(b.x0) + "\" y=\"" + num(b.y0) + "\" width=\"" + num(b.x1 - b.x0) + "\" height=\"" +
           num(b.y1 - b.y0) + "\" fill=\"" + hex(kCream) + "\"/>\n";
  };
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n" +
         circle(kOuter, kGold) + circle(kInner, kRed) + rect(kBar) + rect(kStem) + "</svg>\n";
}

}  // namespace taleno
