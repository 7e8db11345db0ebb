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

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence at s[i, i + len).
char32_t decode(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (len == 1) return b(0);
  char32_t c = b(0) & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (b(k) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading side: walk sequences forwards.
  size_t start = 0;
  while (start < text.size()) {
    Sequence seq = sequence_at(text, start);
    if (!seq.valid || !is_space(decode(text, start, seq.length))) break;
    start += seq.length;
  }
  // Trailing side: find the start of each last sequence (at most 4 bytes back).
  size_t end = text.size();
  while (end > start) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    Sequence seq = sequence_at(text, lead);
    if (!seq.valid || lead + seq.length != end || !is_space(decode(text, lead, seq.length))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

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
