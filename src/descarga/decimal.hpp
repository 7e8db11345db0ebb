// The unsigned numbers of headers and of the patch list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace taleno {

// An optional '+' then one or more decimal digits fitting in 64 bits, and
// nothing else (no sign '-', no white space).
std::optional<std::uint64_t> parse_plain_u64(std::string_view v);

}  // namespace taleno
