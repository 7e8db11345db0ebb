#include "cache/path_text.hpp"

namespace taleno {
namespace {

// Looks at the sequence starting at s[i]: its length when valid, otherwise
// the length of its longest well-formed prefix (at least 1), which is what
// one replacement character stands for.
struct Sequence {
  bool valid;
  size_t length;
};

Sequence sequence_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {true, 1};
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return {false, 1};
  if (i + 1 >= s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return {false, 1};
  size_t k = 2;
  while (k < len && i + k < s.size() && (byte(i + k) & 0xC0) == 0x80) ++k;
  return {k == len, k};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Sequence seq = sequence_at(bytes, i);
    if (seq.valid) out.append(bytes.substr(i, seq.length));
    else out += "\xEF\xBF\xBD";
    i += seq.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Sequence seq = sequence_at(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

}  // namespace taleno
