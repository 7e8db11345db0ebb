// windows-1252 in the WHATWG mapping: every byte decodes to one character
// (0x81, 0x8D, 0x8F, 0x90 and 0x9D to the C1 controls); encoding is strict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vask::cp1252 {

// The text of the bytes, UTF-8.
std::string decode(std::span<const std::uint8_t> bytes);
// Room decode_into needs for `n` bytes: three UTF-8 bytes a character at
// most, and a few more that it may scribble past the text.
constexpr std::size_t decode_room(std::size_t n) { return 3 * n + 8; }
// Writes the text of the bytes to `out`, which has decode_room(bytes.size())
// bytes; the length of the text.
std::size_t decode_into(std::span<const std::uint8_t> bytes, char* out);
struct Decoded {
  std::size_t consumed;  // bytes before the NUL
  std::size_t written;   // length of their text
};
// Decodes `bytes` up to their first NUL to `out`, which has
// decode_room(bytes.size()) bytes, in one pass that reads sixteen (with
// SSE2) or eight bytes at a time; nullopt when no NUL starts within the
// bytes' last whole word of eight (what was written to `out` is then
// meaningless). It writes nothing beyond decode_room(bytes.size()) bytes.
std::optional<Decoded> decode_until_nul(std::span<const std::uint8_t> bytes, char* out);
// Appends the windows-1252 bytes of a UTF-8 text; false when the text is not
// valid UTF-8 or holds a character windows-1252 cannot represent (what was
// appended before the failure stays).
bool encode_append(std::string_view text, std::vector<std::uint8_t>& out);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace vask::cp1252
