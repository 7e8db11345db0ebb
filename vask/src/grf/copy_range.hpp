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
// bytes_held for a regular file whose size was already asked for
// (regular_file_size); nothing when `pos` is beyond what a file can hold.
std::optional<std::uint64_t> bytes_held_in(std::uint64_t size, std::uint64_t pos, std::uint64_t limit);
// The length of a regular file; nothing for any other kind of file, or when
// the file cannot be asked.
std::optional<std::uint64_t> regular_file_size(const File& file);
// Whether the two descriptors may name one file: the same file, or either
// cannot be asked.
bool maybe_same_file(const File& a, const File& b);

// The kernel's copy of up to `length` bytes, as far as it goes: the bytes
// copied before it stopped. It stops at the end of `from`, or on any failure
// (another file system, a kernel or file that cannot do it, a full disk),
// which the caller learns by copying the rest with copy_range.
std::uint64_t copy_in_kernel(const File& from, std::uint64_t from_pos, const File& to, std::uint64_t to_pos,
                             std::uint64_t length);

// Copies up to `length` bytes from `from` at `from_pos` into `to` at `to_pos`
// and answers how many were copied: fewer only when `from` ends first. The
// file positions of both files are left unspecified.
Result<std::uint64_t> copy_range(const File& from, std::uint64_t from_pos, const File& to, std::uint64_t to_pos,
                                 std::uint64_t length);

}  // namespace vask
