// Copies a byte range from one open file into another at explicit positions,
// inside the kernel where the two files allow it, else through a buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "vask/error.hpp"
#include "vask/file.hpp"

namespace vask {

// How many of `limit` bytes from `pos` a regular file holds; nothing when
// the file is not a regular one (or cannot be asked), whose length is known
// only by reading it.
std::optional<std::uint64_t> bytes_held(const File& file, std::uint64_t pos, std::uint64_t limit);

// Copies up to `length` bytes from `from` at `from_pos` into `to` at `to_pos`
// and answers how many were copied: fewer only when `from` ends first. The
// file positions of both files are left unspecified.
Result<std::uint64_t> copy_range(const File& from, std::uint64_t from_pos, const File& to, std::uint64_t to_pos,
                                 std::uint64_t length);

}  // namespace vask
