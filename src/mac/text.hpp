// Small text helpers of the game runtime's probes, markers and paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taleno {

// `text` without leading and trailing white space.
std::string_view trim_ascii(std::string_view text);

// The major version in a "26.0"-style text: the part before the first ".",
// trimmed, read as an unsigned 32-bit decimal number (an optional "+", then
// digits only, no overflow). Anything else gives 0.
std::uint32_t major_version(std::string_view text);

// The last component of a path given as text, as a file name: trailing "/"
// and "." components are ignored; a path that ends in "..", is a root or is
// empty has none.
std::optional<std::string> last_component(std::string_view path);

}  // namespace taleno
