/*
 * Reads fixed records and scalar fields through a JsonCursor. read_record checks the first byte,
 * calls enter() while the bracket is still unread, and passes control to the array or object form.
 * Each form consumes the bracket and calls the caller's FieldReader with a field's index in
 * `fields` once that field's value is at peek(). The scalar readers test the first byte, so that
 * invalid_type names a value of the wrong kind, and then range-check the number read.
 */
#include "site/record_reader.hpp"

#include <fmt/format.h>
#include <limits>
#include <variant>
#include <vector>

namespace taleno::site {
namespace {

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

Result<void> read_array_form(JsonCursor& c, std::string_view name, std::span<const FieldSpec> fields,
                             const FieldReader& read_field) {
  c.bump();  // '['
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!TRY(c.next_element(i == 0))) {
      // The array ended: the rest must all be optional.
      for (std::size_t k = i; k < fields.size(); ++k) {
        // The length reported is k, the first required field left out. MvpSummary read as [7]
        // stops at i = 1, and field 1 is required, so the error is "invalid length 1, expected
        // struct MvpSummary with 2 elements".
        if (fields[k].required)
          return std::unexpected(c.error_here(
              fmt::format("invalid length {}, expected struct {} with {} elements", k, name, fields.size())));
      }
      return {};
    }
    TRY(read_field(i));
  }
  // Once every field has been read, only ']' may follow. A ',' before ']' is a trailing comma. A
  // further value or any other byte is reported as trailing characters, pointing at that byte.
  auto end = c.peek();
  if (!end) return std::unexpected(c.error_at_peek("EOF while parsing a list"));
  if (*end == ']') {
    c.bump();
    return {};
  }
  if (*end == ',') {
    c.bump();
    if (c.peek() == ']') return std::unexpected(c.error_at_peek("trailing comma"));
  }
  return std::unexpected(c.error_at_peek("trailing characters"));
}

Result<void> read_object_form(JsonCursor& c, std::span<const FieldSpec> fields, const FieldReader& read_field) {
  c.bump();  // '{'
  std::vector<bool> seen(fields.size(), false);
  for (bool first = true; TRY(c.next_member(first)); first = false) {
    std::string key = TRY(c.read_key());
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) {
        index = i;
        break;
      }
    }
    // Unknown keys are skipped together with their values and are not tracked, so an unknown key
    // may repeat.
    if (index == fields.size()) {
      TRY(c.read_colon());
      TRY(c.skip_value());
      continue;
    }
    // The key is refused before its colon is read, so the error points at the key's last byte.
    if (seen[index]) return std::unexpected(c.error_here(fmt::format("duplicate field `{}`", key)));
    seen[index] = true;
    TRY(c.read_colon());
    TRY(read_field(index));
  }
  // The fields are checked in table order after the closing '}' is consumed, so the error names
  // the first missing required field.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return std::unexpected(c.error_here(fmt::format("missing field `{}`", fields[i].key)));
  }
  return {};
}

}  // namespace

Result<void> read_record(JsonCursor& c, std::string_view name, std::span<const FieldSpec> fields,
                         const FieldReader& read_field) {
  auto first = c.peek();
  if (!first) return std::unexpected(c.error_at_peek("EOF while parsing a value"));
  if (*first != '[' && *first != '{') return std::unexpected(c.invalid_type(fmt::format("struct {}", name)));
  TRY(c.enter());
  if (*first == '[') {
    TRY(read_array_form(c, name, fields, read_field));
  } else {
    TRY(read_object_form(c, fields, read_field));
  }
  c.leave();
  return {};
}

Result<bool> read_bool_value(JsonCursor& c) {
  auto ch = c.peek();
  if (ch == 't' || ch == 'f') return c.read_bool();
  return std::unexpected(c.invalid_type("a boolean"));
}

Result<std::string> read_string_value(JsonCursor& c) {
  if (c.peek() == '"') return c.read_string();
  return std::unexpected(c.invalid_type("a string"));
}

Result<std::uint32_t> read_u32_value(JsonCursor& c) {
  auto ch = c.peek();
  if (!ch || !starts_number(*ch)) return std::unexpected(c.invalid_type("u32"));
  JsonNumber n = TRY(c.read_number());
  // Only a uint64 up to 4294967295 fits. A double is the wrong kind, so 12.0 gives "invalid type:
  // floating point `12.0`". A negative or larger integer is the wrong value. Both errors point at
  // the number's last byte.
  if (auto* u = std::get_if<std::uint64_t>(&n)) {
    if (*u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*u);
  }
  if (std::holds_alternative<double>(n))
    return std::unexpected(c.error_here(fmt::format("invalid type: {}, expected u32", describe_number(n))));
  return std::unexpected(c.error_here(fmt::format("invalid value: {}, expected u32", describe_number(n))));
}

Result<std::int64_t> read_i64_value(JsonCursor& c) {
  auto ch = c.peek();
  if (!ch || !starts_number(*ch)) return std::unexpected(c.invalid_type("i64"));
  JsonNumber n = TRY(c.read_number());
  if (auto* i = std::get_if<std::int64_t>(&n)) return *i;
  // A uint64 above 9223372036854775807 is refused as an invalid value; only a double is reported
  // as an invalid type.
  if (auto* u = std::get_if<std::uint64_t>(&n)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
    return std::unexpected(c.error_here(fmt::format("invalid value: {}, expected i64", describe_number(n))));
  }
  return std::unexpected(c.error_here(fmt::format("invalid type: {}, expected i64", describe_number(n))));
}

Result<void> read_sequence(JsonCursor& c, const std::function<Result<void>()>& read_element) {
  if (c.peek() != '[') return std::unexpected(c.invalid_type("a sequence"));
  TRY(c.enter());
  c.bump();
  for (bool first = true; TRY(c.next_element(first)); first = false) TRY(read_element());
  c.leave();
  return {};
}

}  // namespace taleno::site
