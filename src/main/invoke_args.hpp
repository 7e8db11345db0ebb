// Reading the named arguments of an invocation. Every value is checked for
// its type before it is read, so a page that sends the wrong type gets the
// shell's argument error instead of ending the process.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

// "invalid args `{key}` for command `{command}`: {reason}"
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The JSON reader's text for `value` where `expected` was wanted:
// "invalid type: number `5`, expected a string".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

// A required string argument.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
// An optional one: nothing when the key is absent or null.
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args, std::string_view key,
                                                      std::string_view command);
Result<std::optional<bool>> optional_bool_arg(const nlohmann::json& args, std::string_view key,
                                              std::string_view command);

}  // namespace taleno
