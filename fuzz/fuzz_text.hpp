// The fuzz input as the text a reader is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace taleno::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace taleno::fuzz
