// Reading of fixed records (named fields in a fixed order) from a JsonCursor.
//
// A record is accepted as an object (keys in any order, unknown keys skipped
// with their values, a known key twice refused, the first missing required
// key reported in field order) or as an array of its values in field order
// (required values must be there, optional ones at the end may be left out,
// extra values are refused). The field values themselves are read by the
// caller's callback, which is called once per field present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "site/json_cursor.hpp"

namespace taleno::site {

struct FieldSpec {
  std::string_view key;
  bool required;
};

using FieldReader = std::function<Result<void>(std::size_t index)>;

// `name` is the record's type name in errors ("SiteInfo" -> "struct SiteInfo").
Result<void> read_record(JsonCursor& c, std::string_view name, std::span<const FieldSpec> fields,
                         const FieldReader& read_field);

// Field values. Each expects the value at c.peek() and refuses other kinds
// with "invalid type: {found}, expected {kind}".
Result<bool> read_bool_value(JsonCursor& c);
Result<std::string> read_string_value(JsonCursor& c);
Result<std::uint32_t> read_u32_value(JsonCursor& c);
Result<std::int64_t> read_i64_value(JsonCursor& c);

// Reads an array, calling `read_element` for each element.
Result<void> read_sequence(JsonCursor& c, const std::function<Result<void>()>& read_element);

// null gives nothing; any other value is read by `read`.
template <class F>
auto read_optional(JsonCursor& c, F&& read) -> Result<std::optional<typename decltype(read(c))::value_type>> {
  using T = typename decltype(read(c))::value_type;
  if (c.peek() == 'n') {
    TRY(c.read_null());
    return std::optional<T>{};
  }
  return std::optional<T>{TRY(read(c))};
}

}  // namespace taleno::site
