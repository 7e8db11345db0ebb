/*
 * Reads the named arguments of an invocation. Every reader goes through find_arg, so args that are
 * not an object behave as if every key were missing. Each failure is wrapped in the "invalid args"
 * text with the key and command named.
 */
#include "main/invoke_args.hpp"

#include <fmt/format.h>

namespace taleno {

namespace {

using nlohmann::json;

// The value under `key`, or null when `args` has no such key.
const json* find_arg(const json& args, std::string_view key) {
  // Non-object args give null here, so a required key is reported as missing rather than as a type
  // error.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

std::string type_mismatch(const json& value, std::string_view expected) {
  // A long value is cut: the text is for a person, the page's input may be huge.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // Example: a 100-character dump keeps its first 61 characters plus "...", 64 in all. The replace
  // handler above keeps invalid UTF-8 from throwing during the dump.
  if (text.size() > 64) text = text.substr(0, 61) + "...";
  return fmt::format("invalid type: {} `{}`, expected {}", value.type_name(), text, expected);
}

Result<std::string> string_arg(const json& args, std::string_view key, std::string_view command) {
  const json* value = find_arg(args, key);
  if (!value) return std::unexpected(invalid_args(key, command, fmt::format("missing required key {}", key)));
  if (!value->is_string()) return std::unexpected(invalid_args(key, command, type_mismatch(*value, "a string")));
  // get is reached only after the is_string check, so it cannot throw a type error.
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const json& args, std::string_view key,
                                                      std::string_view command) {
  const json* value = find_arg(args, key);
  // Absent and null both give an empty optional, so the page may send null to mean "not given".
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid_args(key, command, type_mismatch(*value, "a string")));
  return value->get<std::string>();
}

Result<std::optional<bool>> optional_bool_arg(const json& args, std::string_view key, std::string_view command) {
  const json* value = find_arg(args, key);
  if (!value || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return std::unexpected(invalid_args(key, command, type_mismatch(*value, "a boolean")));
  return value->get<bool>();
}

}  // namespace taleno
