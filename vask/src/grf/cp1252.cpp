#include "grf/cp1252.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The UTF-8 form of every byte: its bytes in the low three bytes of the
// value (first byte lowest), its length in the top byte.
constexpr std::array<std::uint32_t, 256> kUtf8 = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    const char32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (c < 0x80)
      t[b] = (1u << 24) | c;
    else if (c < 0x800)
      t[b] = (2u << 24) | ((0x80 | (c & 0x3F)) << 8) | (0xC0 | (c >> 6));
    else
      t[b] = (3u << 24) | ((0x80 | (c & 0x3F)) << 16) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | (0xE0 | (c >> 12));
  }
  return t;
}();

}  // namespace

namespace {

// Writes the UTF-8 form of one byte at `w`; the position after it. Four bytes
// are stored whatever the length, which keeps the loops free of branches.
char* put_utf8(char* w, std::uint8_t b) {
  const std::uint32_t utf8 = kUtf8[b];
  if constexpr (std::endian::native == std::endian::little) {
    // The value's bytes are the form's, first byte lowest: stored as they
    // are, the length byte falls past the form and is written over next.
    std::memcpy(w, &utf8, 4);
  } else {
    const char code[4] = {static_cast<char>(utf8), static_cast<char>(utf8 >> 8), static_cast<char>(utf8 >> 16), 0};
    std::memcpy(w, code, 4);
  }
  return w + (utf8 >> 24);
}

}  // namespace

std::size_t decode_into(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  char* w = out;
  // Eight bytes at a time: a word of ASCII is copied as it is; any other
  // word, and the last bytes, go byte by byte through the table.
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) == 0) {
      std::memcpy(w, &word, 8);
      w += 8;
    } else {
      for (int i = 0; i < 8; ++i) w = put_utf8(w, p[i]);
    }
    p += 8;
  }
  while (p != end) w = put_utf8(w, *p++);
  return static_cast<std::size_t>(w - out);
}

std::optional<Decoded> decode_until_nul(std::span<const std::uint8_t> bytes, char* out) {
  constexpr std::uint64_t kLow = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::uint8_t* const start = bytes.data();
  const std::uint8_t* p = start;
  const std::uint8_t* const end = p + bytes.size();
  char* w = out;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions, the
  // same way as the words below: most game paths take two or three steps.
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), chunk);
    if ((zero | high) == 0) {
      w += 16;
      p += 16;
      continue;
    }
    const int before = zero == 0 ? 16 : __builtin_ctz(zero);
    const unsigned high_kept = high & ((1u << before) - 1);
    const int ascii = high_kept == 0 ? before : __builtin_ctz(high_kept);
    w += ascii;
    for (int i = ascii; i < before; ++i) w = put_utf8(w, p[i]);
    p += before;
    if (zero != 0) return Decoded{static_cast<std::size_t>(p - start), static_cast<std::size_t>(w - out)};
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // The lowest marked byte of `zero` is the first NUL (bytes little-end
    // first); marks above it may be false and are never used.
    const std::uint64_t zero = (word - kLow) & ~word & kHighBits;
    const std::uint64_t high = word & kHighBits;
    if ((zero | high) == 0) {
      std::memcpy(w, &word, 8);
      w += 8;
      p += 8;
      continue;
    }
    // The word's bytes before the NUL (all eight without one): the ASCII
    // ones ahead of the first high byte are copied as they are.
    const int before = zero == 0 ? 8 : __builtin_ctzll(zero) / 8;
    const std::uint64_t kept = before == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * before)) - 1;
    const std::uint64_t high_kept = high & kept;
    const int ascii = high_kept == 0 ? before : __builtin_ctzll(high_kept) / 8;
    std::memcpy(w, &word, 8);
    w += ascii;
    for (int i = ascii; i < before; ++i) w = put_utf8(w, p[i]);
    p += before;
    if (zero != 0) return Decoded{static_cast<std::size_t>(p - start), static_cast<std::size_t>(w - out)};
  }
  return std::nullopt;
}

std::string decode(std::span<const std::uint8_t> bytes) {
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  std::size_t ascii = 0;
  while (ascii < bytes.size() && bytes[ascii] < 0x80) ++ascii;
  if (ascii == bytes.size()) return std::string(text, bytes.size());
  std::string out;
  out.resize_and_overwrite(decode_room(bytes.size()),
                           [&](char* buf, std::size_t) { return decode_into(bytes, buf); });
  out.shrink_to_fit();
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
