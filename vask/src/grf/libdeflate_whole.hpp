// A zlib stream inflated in one call with libdeflate, the fastest inflater
// Debian has on the file tables (about 1.5x igzip's pace), into one buffer of
// the size the archive announces. Only a stream that inflates whole and
// checks out is taken: anything else (a wrong size, corrupt or cut-short
// data, an unlikely ratio) gives nullopt, and the caller reads the stream the
// streaming way, whose errors and lenient end stay the reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vask/name_arena.hpp"

namespace vask::libdeflate {

struct Inflated {
  MallocBytes bytes;  // room for the announced size; `size` of it used
  std::size_t size = 0;
};

std::optional<Inflated> inflate_whole(std::span<const std::uint8_t> packed, std::uint64_t announced);

// Whether `packed` inflates to exactly `out.size()` bytes, written to `out`,
// and passes its Adler-32. False for anything else (longer, shorter, corrupt,
// cut short): the caller then reads it the streaming way.
bool inflate_exact(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out);

}  // namespace vask::libdeflate
