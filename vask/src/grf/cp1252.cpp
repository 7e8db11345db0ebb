#include "grf/cp1252.hpp"

#include <array>

namespace vask::cp1252 {
namespace {

// Code points of the bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One code point from UTF-8 at `i`, advancing `i`; -1 when the bytes are not UTF-8.
long next_code_point(std::span<const std::uint8_t> s, std::size_t& i) {
  std::uint8_t b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() - i < len) return -1;
  for (std::size_t k = 1; k < len; ++k) {
    std::uint8_t cb = s[i + k];
    if ((cb & 0xC0) != 0x80) return -1;
    c = (c << 6) | (cb & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += len;
  return static_cast<long>(c);
}

}  // namespace

std::string decode(std::span<const std::uint8_t> bytes) {
  std::size_t ascii = 0;
  while (ascii < bytes.size() && bytes[ascii] < 0x80) ++ascii;
  std::string out(reinterpret_cast<const char*>(bytes.data()), ascii);
  if (ascii == bytes.size()) return out;
  // At most three UTF-8 bytes a character; written in place, trimmed after.
  out.resize(ascii + (bytes.size() - ascii) * 3);
  char* w = out.data() + ascii;
  for (std::uint8_t b : bytes.subspan(ascii)) {
    if (b < 0x80) {
      *w++ = static_cast<char>(b);
      continue;
    }
    const char32_t c = b < 0xA0 ? kHigh[b - 0x80] : b;
    if (c < 0x800) {
      *w++ = static_cast<char>(0xC0 | (c >> 6));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

bool encode_append(std::string_view text, std::vector<std::uint8_t>& out) {
  std::span<const std::uint8_t> s(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    long c = next_code_point(s, i);
    if (c < 0) return false;
    if (c >= 0xA0 && c <= 0xFF) {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    bool found = false;
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
      if (kHigh[k] == static_cast<char32_t>(c)) {
        out.push_back(static_cast<std::uint8_t>(0x80 + k));
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size())
    if (next_code_point(bytes, i) < 0) return false;
  return true;
}

}  // namespace vask::cp1252
