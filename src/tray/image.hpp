// An image held in memory as RGBA pixels (the window and tray icon).
#pragma once

#include <cstdint>
#include <vector>

namespace taleno::tray {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

}  // namespace taleno::tray
