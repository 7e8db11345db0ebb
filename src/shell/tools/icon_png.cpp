// Build tool: writes the launcher's drawn icon (window_icon) as a PNG file
// of a given size, or as its SVG document, the pictures the install puts in
// the desktop's icon theme, so a menu shows what the window and the tray
// show. Usage: icon_png SIZE OUT.png | icon_png svg OUT.svg
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "main/window_icon.hpp"

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// One chunk: length, type, data, and the CRC-32 of type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG of `image`, every row without a filter.
bool png_of(const taleno::tray::Image& image, std::string& out) {
  std::string rows;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    rows.push_back('\0');
    rows.append(reinterpret_cast<const char*>(image.rgba.data()) + static_cast<std::size_t>(y) * stride, stride);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<Bytef> packed(packed_size);
  if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  out = std::string("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_size));
  put_chunk(out, "IEND", "");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIZE OUT.png | %s svg OUT.svg\n", argv[0], argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  std::string contents;
  if (what == "svg") {
    contents = taleno::window_icon_svg();
  } else {
    int size = 0;
    const auto [end, ec] = std::from_chars(what.data(), what.data() + what.size(), size);
    if (ec != std::errc() || end != what.data() + what.size() || size < 1 || size > 1024) {
      std::fprintf(stderr, "not a size from 1 to 1024: %s\n", argv[1]);
      return 2;
    }
    if (!png_of(taleno::window_icon(size), contents)) {
      std::fprintf(stderr, "cannot compress the icon\n");
      return 1;
    }
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
