/*
 * Reads JSON from a text buffer one value at a time, reporting errors as "<what> at line L column
 * C". The free helpers check raw UTF-8 and turn found values into message text. JsonCursor keeps a
 * position pos_ into text_ and a nesting depth_. Callers peek() to skip whitespace and see the
 * next character, then call the matching read_*; read_null, read_bool, read_string and read_number
 * assume the peeked character starts their value. Objects and arrays are walked with enter,
 * next_member or next_element, read_key and read_colon, and skip_value uses the same calls to pass
 * over a value.
 */
#include "site/json_cursor.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace taleno::site {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encodes a code point as one to four bytes; for example 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence starting at s[i], 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Decodes the sequence to reject the forms UTF-8 forbids. For example, E2 82 AC gives cp 0x2,
  // then 0x82, then 0x20AC, with len 3.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are refused at once, as they can only start overlong or
  // out-of-range sequences.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the view is invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong encodings, values past 0x10FFFF and UTF-16 surrogates are all refused.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

}  // namespace

std::string describe_number(const JsonNumber& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return fmt::format("integer `{}`", *u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return fmt::format("integer `{}`", *i);
  double d = std::get<double>(n);
  char buf[400];
  // Fixed notation, so 1e20 prints as all its digits; 400 bytes holds any finite double written
  // this way.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // For example, 3.0 prints as "3" and becomes "floating point `3.0`", which keeps it apart from
  // the integer wording.
  if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::optional<char> JsonCursor::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

Error JsonCursor::error_at(std::size_t index, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') ++line, line_start = i + 1;
  }
  return Error(fmt::format("{} at line {} column {}", message, line, index - line_start));
}

Error JsonCursor::error_here(std::string_view message) const { return error_at(pos_, message); }

Error JsonCursor::error_at_peek(std::string_view message) const {
  // Clamped to the text length, so an error at EOF points just past the last character.
  return error_at(std::min(text_.size(), pos_ + 1), message);
}

Result<void> JsonCursor::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    char got = text_[pos_++];
    // pos_ has already moved, so the error points just after the wrong character.
    if (got != want) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Result<void> JsonCursor::read_null() {
  // Skips the 'n' that peek showed.
  ++pos_;
  return expect_ident("ull");
}

Result<bool> JsonCursor::read_bool() {
  // Any character other than 't' is treated as 'f', so call this only after peek showed one of the
  // two.
  char c = text_[pos_++];
  if (c == 't') {
    TRY(expect_ident("rue"));
    return true;
  }
  TRY(expect_ident("alse"));
  return false;
}

Result<std::uint32_t> JsonCursor::read_hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = text_[pos_++];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::unexpected(error_here("invalid escape"));
    }
    // For example, "00e9" gives 0xE9; upper and lower case hex digits are both accepted.
    v = v * 16 + d;
  }
  return v;
}

Result<void> JsonCursor::read_escape(std::string& out) {
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
  char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(error_here("invalid escape"));
  }
  std::uint32_t cp = TRY(read_hex4());
  // A low surrogate with no high surrogate before it is refused.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
      if (text_[pos_] != want) return std::unexpected(error_here("unexpected end of hex escape"));
      ++pos_;
    }
    std::uint32_t low = TRY(read_hex4());
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

Result<void> JsonCursor::check_utf8(std::size_t from, std::size_t to) const {
  for (std::size_t i = from; i < to;) {
    // The view ends at `to`, so a sequence running past the plain run counts as invalid; the
    // column points at the bad byte.
    std::size_t len = utf8_sequence(text_.substr(0, to), i);
    if (len == 0) return std::unexpected(error_at(i + 1, "invalid unicode code point"));
    i += len;
  }
  return {};
}

Result<std::string> JsonCursor::read_string() {
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    std::size_t start = pos_;
    // Plain bytes are scanned in one run up to a quote, a backslash, a control byte or the end,
    // then checked and appended in one piece.
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    TRY(check_utf8(start, pos_));
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = text_[pos_++];
    if (c == '"') return out;
    if (c == '\\') {
      TRY(read_escape(out));
      continue;
    }
    return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

Result<JsonNumber> JsonCursor::read_number() {
  std::size_t start = pos_;
  // start includes the '-', so from_chars below sees the sign.
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));

  std::uint64_t value = 0;
  bool overflow = false;
  char first = text_[pos_++];
  // A leading zero may not be followed by a digit: "01" fails, while "0" and "0.5" pass.
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return std::unexpected(error_at_peek("invalid number"));
  } else if (first >= '1' && first <= '9') {
    value = static_cast<std::uint64_t>(first - '0');
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // For example, value 1844674407370955161 with d = 6 exceeds (max - 6) / 10 and overflows.
      // Later digits are still consumed, and the number is then read as floating point.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) value = value * 10 + d;
      ++pos_;
    }
  } else {
    return std::unexpected(error_here("invalid number"));
  }

  bool is_float = overflow;
  bool negative_exponent = false;
  // At least one digit must follow '.' or the exponent marker, so "1." and "1e+" fail.
  auto need_digit = [&]() -> Result<void> {
    if (pos_ >= text_.size()) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_peek("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return {};
  };
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    TRY(need_digit());
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    // Only a '-' after the exponent marker sets negative_exponent, which decides the underflow
    // case below.
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exponent = text_[pos_++] == '-';
    TRY(need_digit());
    is_float = true;
  }

  // Unsigned subtraction wraps, so a magnitude of 2^63 becomes INT64_MIN; a non-negative integer
  // stays uint64_t.
  if (!is_float) {
    if (!negative) return JsonNumber{value};
    // "-0" and magnitudes beyond the signed range are read as floating point.
    if (value != 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return JsonNumber{static_cast<std::int64_t>(0 - value)};
  }
  double d = 0;
  // Parses the whole token again, sign included.
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, d);
  // Underflow keeps the sign and becomes zero: "-1e-400" gives -0.0, while "1e400" is an error.
  if (res.ec == std::errc::result_out_of_range) {
    if (!negative_exponent) return std::unexpected(error_here("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(d)) {
    return std::unexpected(error_here("number out of range"));
  }
  return JsonNumber{d};
}

Result<void> JsonCursor::enter() {
  // depth_ is incremented before the check, so the level that brings it to kRecursionLimit is
  // refused.
  if (++depth_ >= kRecursionLimit) return std::unexpected(error_at_peek("recursion limit exceeded"));
  return {};
}

Result<bool> JsonCursor::next_member(bool first) {
  auto c = peek();
  if (!c) return std::unexpected(error_at_peek("EOF while parsing an object"));
  if (*c == '}') {
    bump();
    return false;
  }
  // The first call, made just after '{', needs no comma.
  if (first) return true;
  if (*c != ',') return std::unexpected(error_at_peek("expected `,` or `}`"));
  bump();
  auto after = peek();
  // A comma followed directly by '}' is refused.
  if (after == '}') return std::unexpected(error_at_peek("trailing comma"));
  return true;
}

Result<bool> JsonCursor::next_element(bool first) {
  auto c = peek();
  if (!c) return std::unexpected(error_at_peek("EOF while parsing a list"));
  if (*c == ']') {
    bump();
    return false;
  }
  if (first) return true;
  if (*c != ',') return std::unexpected(error_at_peek("expected `,` or `]`"));
  bump();
  auto after = peek();
  // A comma followed directly by ']' is refused.
  if (after == ']') return std::unexpected(error_at_peek("trailing comma"));
  return true;
}

Result<std::string> JsonCursor::read_key() {
  auto c = peek();
  if (!c) return std::unexpected(error_at_peek("EOF while parsing an object"));
  if (*c != '"') return std::unexpected(error_at_peek("key must be a string"));
  // Keys go through read_string, so they get the same escape and UTF-8 checks as values.
  return read_string();
}

Result<void> JsonCursor::read_colon() {
  auto colon = peek();
  if (!colon) return std::unexpected(error_at_peek("EOF while parsing an object"));
  if (*colon != ':') return std::unexpected(error_at_peek("expected `:`"));
  bump();
  return {};
}

// Reads a value with full checking but keeps nothing; containers use enter and leave like the
// other readers.
Result<void> JsonCursor::skip_value() {
  auto c = peek();
  if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
  switch (*c) {
    case 'n': return read_null();
    case 't':
    case 'f': TRY(read_bool()); return {};
    case '"': TRY(read_string()); return {};
    case '[': {
      TRY(enter());
      bump();
      // TRY in the loop condition ends the loop when next_element consumes ']' and returns false,
      // and returns at once on any error.
      for (bool first = true; TRY(next_element(first)); first = false) TRY(skip_value());
      leave();
      return {};
    }
    case '{': {
      TRY(enter());
      bump();
      for (bool first = true; TRY(next_member(first)); first = false) {
        TRY(read_key());
        TRY(read_colon());
        TRY(skip_value());
      }
      leave();
      return {};
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        TRY(read_number());
        return {};
      }
      return std::unexpected(error_at_peek("expected value"));
  }
}

// Scalars are consumed so that the message can show them; containers are named but left unread.
// For example, 5 against "a string" gives "invalid type: integer `5`, expected a string".
Error JsonCursor::invalid_type(std::string_view expected) {
  auto c = peek();
  if (!c) return error_at_peek("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n': {
      if (auto r = read_null(); !r) return r.error();
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return b.error();
      found = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      auto s = read_string();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (*c != '-' && !is_digit(*c)) return error_at_peek("expected value");
      auto n = read_number();
      if (!n) return n.error();
      found = describe_number(*n);
    }
  }
  // The position is the one after the consumed scalar.
  return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace taleno::site
