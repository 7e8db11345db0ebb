// Free-space allocator of a GRF archive being written: best fit among the
// holes, else the end of the used area. Bookkeeping only; it never touches
// the file. Positions are archive positions (0 = first header byte).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "vask/error.hpp"
#include "vask/grf.hpp"

namespace vask {

class DynAlloc {
 public:
  DynAlloc() = default;  // end 46, no free blocks: the header is never handed out

  // Offset of a block of n bytes.
  Result<std::uint64_t> allocate(std::uint64_t n);
  // Gives (offset, n) back, merging with free neighbours.
  Result<void> deallocate(std::uint64_t offset, std::uint64_t n);
  // Resizes the used block (offset, old) to `new_len`; the block's new offset.
  Result<std::uint64_t> reallocate(std::uint64_t offset, std::uint64_t old, std::uint64_t new_len);
  // Removes the free block recorded at `offset` and returns its size; nullopt
  // when none is recorded there; DynAllocError when the indexes disagree.
  Result<std::optional<std::uint64_t>> remove_free_block(std::uint64_t offset);

  // Records a free block in both indexes (nothing for a length of 0).
  void record_free_block(std::uint64_t offset, std::uint64_t n);

  std::uint64_t end = kGrfHeaderSize;
  std::set<std::pair<std::uint64_t, std::uint64_t>> free_by_size;  // (size, offset)
  std::map<std::uint64_t, std::uint64_t> free_by_offset;           // offset -> size
};

// The used and free space of an open archive: gaps between entries are free,
// everything from the end of the last entry on lies at or beyond `end`.
// ParsingError "Cannot get last entry" / "Archive is malformed".
Result<DynAlloc> dyn_alloc_from_archive(const GrfArchive& archive);

}  // namespace vask
