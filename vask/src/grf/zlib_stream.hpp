// zlib streams in memory. Inflating is lenient about the end: a stream that
// stops early yields the bytes it holds, without an error.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "vask/error.hpp"

namespace vask::zlib {

struct Inflated {
  std::vector<std::uint8_t> bytes;  // at most `keep` bytes
  std::uint64_t total = 0;          // length of the whole inflated stream
};

// The most a zlib stream of `n` bytes can inflate to (deflate's best ratio is
// below 1032:1), which bounds any length a file announces for it.
constexpr std::uint64_t max_inflated_size(std::uint64_t n) { return n * 1032 + 64; }

// Inflates one zlib stream. Only the first `keep` bytes are kept; the rest is
// counted, so an announced length can bound the memory. `expected_size` (an
// announced length) sizes the buffer up front, capped by what the input can
// inflate to. Errors carry the reader's text ("corrupt deflate stream").
std::expected<Inflated, std::string> inflate(std::span<const std::uint8_t> in,
                                             std::uint64_t keep = std::numeric_limits<std::uint64_t>::max(),
                                             std::uint64_t expected_size = 0);

// One zlib stream at compression level 6.
Result<std::vector<std::uint8_t>> deflate(std::span<const std::uint8_t> in);

}  // namespace vask::zlib
