// Reader of the state document, with the error texts its log records show:
// the message, then " at line L column C", C counting the bytes consumed on
// that line (an empty document: line 1 column 0).
#include "cache/state_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace taleno {
namespace {

// The only member whose value is kept; every other member is checked for syntax and skipped.
constexpr std::string_view kField = "last_patch_index";

// A scalar or container as an "invalid type" message names it.
struct Unexpected {
  // Already worded for a message, e.g. integer `-3` or string "x".
  std::string text;
};

// Recursive-descent reader with one cursor, pos_. Each method starts at pos_ and leaves it after
// what it consumed, and on failure pos_ gives the reported position.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Accepts an object or a one-element list holding the index, followed only by whitespace.
  Result<std::uint64_t> document() {
    auto v = cache();
    if (!v) return v;
    skip_ws();
    if (pos_ < s_.size()) return fail_peek("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;

  // A fault found on the byte just looked at (not consumed) is reported at
  // that byte's column; at the end of the input, at the end.
  std::unexpected<Error> fail_peek(std::string_view message) const { return fail_at(std::min(pos_ + 1, s_.size()), message); }
  std::unexpected<Error> fail(std::string_view message) const { return fail_at(pos_, message); }

  std::unexpected<Error> fail_at(size_t pos, std::string_view message) const {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < pos && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line, line_start = i + 1;
    return std::unexpected(Error(fmt::format("{} at line {} column {}", message, line, pos - line_start)));
  }

  // Only space, tab, newline and carriage return count as whitespace.
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Skips whitespace first, so afterwards pos_ sits on the byte returned.
  std::optional<char> peek() {
    skip_ws();
    if (pos_ >= s_.size()) return std::nullopt;
    return s_[pos_];
  }

  // The top-level record.
  Result<std::uint64_t> cache() {
    auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c == '{') return object();
    if (*c == '[') return array();
    // A top-level scalar is consumed only so the message can name it; the result is always an
    // error.
    auto u = TRY(scalar());
    return fail("invalid type: " + u.text + ", expected struct Cache");
  }

  Result<std::uint64_t> object() {
    ++pos_;  // '{'
    // Empty until the field is read, which is also how a second occurrence is detected.
    std::optional<std::uint64_t> value;
    bool first = true;
    for (;;) {
      auto c = peek();
      if (!c) return fail("EOF while parsing an object");
      if (*c == '}') {
        if (!first) return fail_peek("trailing comma");
        ++pos_;
        break;
      }
      // The previous member was not followed by '}', so a comma must come next, and a '}' right
      // after that comma is a trailing comma.
      if (!first) {
        if (*c != ',') return fail_peek("expected `,` or `}`");
        ++pos_;
        c = peek();
        if (!c) return fail("EOF while parsing a value");
        if (*c == '}') return fail_peek("trailing comma");
      }
      first = false;
      if (*c != '"') return fail_peek("key must be a string");
      std::string key = TRY(string());
      bool ours = key == kField;
      // The duplicate is caught right after its key is read, so the column points just past that
      // key's closing quote.
      if (ours && value) return fail("duplicate field `last_patch_index`");
      c = peek();
      if (!c) return fail("EOF while parsing an object");
      if (*c != ':') return fail_peek("expected `:`");
      ++pos_;
      // Only our key's value must be a u64; the value of any other key is checked and dropped.
      if (ours) value = TRY(u64());
      else TRY(ignored());
      // After the first member, a '}' ends the object.
      c = peek();
      if (!c) return fail("EOF while parsing an object");
      if (*c == '}') {
        ++pos_;
        break;
      }
    }
    // "{}" and objects without the key end here.
    if (!value) return fail("missing field `last_patch_index`");
    return *value;
  }

  Result<std::uint64_t> array() {
    ++pos_;  // '['
    auto c = peek();
    if (!c) return fail("EOF while parsing a list");
    if (*c == ']') {
      ++pos_;
      // "[]" fails even though it is closed, and pos_ is already past ']'.
      return fail("invalid length 0, expected struct Cache with 1 element");
    }
    // The list form holds the index by position: "[7]" gives 7.
    std::uint64_t v = TRY(u64());
    c = peek();
    if (!c) return fail("EOF while parsing a list");
    if (*c == ']') {
      ++pos_;
      return v;
    }
    // A second element is never accepted: "[7,]" is a trailing comma and "[7,8]" reports trailing
    // characters.
    if (*c == ',') {
      ++pos_;
      if (peek() == ']') return fail_peek("trailing comma");
      return fail_peek("trailing characters");
    }
    return fail_peek("expected `,` or `]`");
  }

  Result<std::uint64_t> u64() {
    auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    // The container is consumed whole first, so the error position lands after it.
    if (*c == '{') {
      TRY(ignored());
      return fail("invalid type: map, expected u64");
    }
    if (*c == '[') {
      TRY(ignored());
      return fail("invalid type: sequence, expected u64");
    }
    // A leading '-' does not enter here. It falls to scalar, so a negative integer reports an
    // invalid value rather than an invalid type.
    if ((*c >= '0' && *c <= '9')) {
      size_t start = pos_;
      bool integral = TRY(number());
      std::string_view digits = s_.substr(start, pos_ - start);
      std::uint64_t v = 0;
      // from_chars fails on digits beyond the u64 range, so 18446744073709551616 is reported in
      // the float form, as are 1.0 and 1e3.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (integral && ec == std::errc() && end == digits.data() + digits.size()) return v;
      return fail("invalid type: " + float_text(digits) + ", expected u64");
    }
    auto u = TRY(scalar());
    // Only negatives that fit int64 carry this text: -3 gives "invalid value: integer `-3`,
    // expected u64".
    if (u.text.starts_with("integer `-")) return fail("invalid value: " + u.text + ", expected u64");
    return fail("invalid type: " + u.text + ", expected u64");
  }

  static std::string float_text(std::string_view digits) {
    // strtod reads the number and fmt prints its shortest form, and ".0" is added when that form
    // shows no fraction or exponent. So 1e3 is shown as 1000.0, while 1e30 stays 1e+30.
    double d = std::strtod(std::string(digits).c_str(), nullptr);
    std::string t = fmt::format("{}", d);
    if (std::isfinite(d) && t.find_first_of(".eE") == std::string::npos) t += ".0";
    return "floating point `" + t + "`";
  }

  // A value that is not a container, consumed; how a message names it.
  Result<Unexpected> scalar() {
    auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c == '"') return Unexpected{"string \"" + TRY(string()) + "\""};
    if (*c == '-' || (*c >= '0' && *c <= '9')) {
      size_t start = pos_;
      bool integral = TRY(number());
      std::string_view text = s_.substr(start, pos_ - start);
      if (integral) {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // An integer that does not fit int64 falls through to the float form.
        if (ec == std::errc() && end == text.data() + text.size()) return Unexpected{fmt::format("integer `{}`", v)};
      }
      return Unexpected{float_text(text)};
    }
    // Picks the word by its first byte, then checks each remaining byte: "tru" at the end of the
    // input is an EOF error and "trux" is "expected ident".
    for (auto [word, shown] : {std::pair{"true", "boolean `true`"}, std::pair{"false", "boolean `false`"},
                               std::pair{"null", "unit value"}}) {
      std::string_view w = word;
      if (*c != w[0]) continue;
      ++pos_;
      for (size_t k = 1; k < w.size(); ++k) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        if (s_[pos_++] != w[k]) return fail("expected ident");
      }
      return Unexpected{shown};
    }
    // Any other byte is consumed, so the position points just past it.
    ++pos_;
    return fail("expected value");
  }

  // A JSON number; true when it has neither fraction nor exponent.
  Result<bool> number() {
    bool integral = true;
    // Callers enter only on '-' or a digit, so s_[pos_] is in range here.
    if (s_[pos_] == '-') ++pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a value");
      ++pos_;
      return fail("invalid number");
    }
    // A leading zero cannot be followed by another digit: "01" is an invalid number.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) {
        ++pos_;
        return fail("invalid number");
      }
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      // A '.' needs at least one digit after it: "1.x" is an invalid number, and "1." at the end
      // of the input is an EOF error.
      if (!digit()) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        ++pos_;
        return fail("invalid number");
      }
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      // An exponent likewise needs a digit after its optional sign: "1e+" at the end is an EOF
      // error and "1ex" is an invalid number.
      if (!digit()) {
        if (pos_ >= s_.size()) return fail("EOF while parsing a value");
        ++pos_;
        return fail("invalid number");
      }
      while (digit()) ++pos_;
    }
    return integral;
  }

  // A JSON string at s_[pos_] == '"'; gives its raw contents (escapes checked,
  // kept as written: only messages show them).
  Result<std::string> string() {
    ++pos_;
    size_t start = pos_;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        std::string out(s_.substr(start, pos_ - start));
        ++pos_;
        return out;
      }
      // Raw bytes below 0x20 are refused inside a string.
      if (c < 0x20) {
        ++pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++pos_;
        // A backslash as the last byte leaves the loop and reports EOF.
        if (pos_ >= s_.size()) break;
        char e = s_[pos_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++pos_) {
            if (pos_ >= s_.size()) return fail("EOF while parsing a string");
            if (!std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
              ++pos_;
              return fail("invalid escape");
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail("invalid escape");
        }
        continue;
      }
      ++pos_;
    }
    return fail("EOF while parsing a string");
  }

  // Any value, checked for syntax and dropped.
  Result<void> ignored(int depth = 0) {
    // Nesting deeper than 128 levels is refused, which bounds the recursion.
    if (depth > 128) return fail("recursion limit exceeded");
    auto c = peek();
    if (!c) return fail("EOF while parsing a value");
    if (*c == '{' || *c == '[') {
      // Objects and lists share one loop; `close` picks the closing bracket and whether keys are
      // expected.
      char close = *c == '{' ? '}' : ']';
      ++pos_;
      bool first = true;
      for (;;) {
        auto n = peek();
        if (!n) return fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
        if (*n == close) {
          if (!first) return fail_peek("trailing comma");
          ++pos_;
          return {};
        }
        if (!first) {
          if (*n != ',') return fail_peek(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
          ++pos_;
          n = peek();
          if (!n) return fail("EOF while parsing a value");
          if (*n == close) return fail_peek("trailing comma");
        }
        first = false;
        if (close == '}') {
          if (*n != '"') return fail_peek("key must be a string");
          TRY(string());
          auto colon = peek();
          if (!colon) return fail("EOF while parsing an object");
          if (*colon != ':') return fail_peek("expected `:`");
          ++pos_;
        }
        TRY(ignored(depth + 1));
        auto after = peek();
        // After a value, the closing bracket ends the container. At EOF `after` is empty, so the
        // next turn's peek reports the EOF, and any other byte must be the comma checked there.
        if (after == close) {
          ++pos_;
          return {};
        }
      }
    }
    TRY(scalar());
    return {};
  }
};

}  // namespace

Result<Cache> parse_cache(std::string_view text) {
  // A Cache is built only when the whole text reads as one document; otherwise the reader's
  // positioned error is returned.
  return Cache{TRY(Reader(text).document())};
}

}  // namespace taleno
