// windows-1252 in the WHATWG mapping: every byte decodes to one character
// (0x81, 0x8D, 0x8F, 0x90 and 0x9D to the C1 controls); encoding is strict.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::cp1252 {

// The text of the bytes, UTF-8.
std::string decode(std::span<const std::uint8_t> bytes);
// Appends the windows-1252 bytes of a UTF-8 text; false when the text is not
// valid UTF-8 or holds a character windows-1252 cannot represent (what was
// appended before the failure stays).
bool encode_append(std::string_view text, std::vector<std::uint8_t>& out);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace vask::cp1252
