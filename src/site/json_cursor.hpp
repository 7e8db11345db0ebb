// A positioned JSON reader for schema-directed reading.
//
// The site document is read field by field against a fixed schema, and its
// errors must name what was found, what was expected and where reading
// stopped ("invalid type: floating point `12.0`, expected u32 at line 1
// column 20"). A DOM parser keeps neither positions nor duplicate keys, so
// the schema reader walks the text through this cursor instead.
//
// Positions follow the usual convention of such readers: line counted from
// 1, column = bytes read on that line. An error "here" points at the last
// byte consumed; an error "at peek" at the byte about to be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace taleno::site {

// A JSON number as read: a non-negative integer, a negative integer, or a
// number with a fraction or exponent (or an integer too large for 64 bits).
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// "integer `5`", "floating point `12.0`": how a number is named in errors.
std::string describe_number(const JsonNumber& n);
// "string \"abc\"" with the escapes of a debug display.
std::string describe_string(std::string_view s);

class JsonCursor {
 public:
  // Nesting of arrays and objects is refused from this depth on.
  static constexpr int kRecursionLimit = 128;

  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips white space and returns the next byte without consuming it.
  std::optional<char> peek();
  void bump() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Errors carrying the position where reading stopped.
  Error error_here(std::string_view message) const;
  Error error_at_peek(std::string_view message) const;

  // Each reader expects the value to start at peek().
  Result<void> read_null();
  Result<bool> read_bool();
  Result<std::string> read_string();
  Result<JsonNumber> read_number();
  // Skips one value of any kind (nested to the recursion limit).
  Result<void> skip_value();

  // An "invalid type: {found}, expected {expected}" error for the value at
  // peek(). Scalars are consumed to name them; arrays and objects are not.
  Error invalid_type(std::string_view expected);

  // Recursion bookkeeping, called at the "[" or "{" before consuming it.
  Result<void> enter();
  void leave() { --depth_; }

  // After an object's member: consumes "," (true: another member follows)
  // or "}" (false). `first` is true right after "{".
  Result<bool> next_member(bool first);
  // The same for an array's elements and "]".
  Result<bool> next_element(bool first);
  // Reads an object key, then the ":" before its value.
  Result<std::string> read_key();
  Result<void> read_colon();

 private:
  Result<void> expect_ident(std::string_view rest);
  Result<std::uint32_t> read_hex4();
  Result<void> read_escape(std::string& out);
  Result<void> check_utf8(std::size_t from, std::size_t to) const;
  Error error_at(std::size_t index, std::string_view message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace taleno::site
