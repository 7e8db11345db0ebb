/*
 * Tracks which byte ranges of an archive are in use so that new data can be placed in gaps. Free
 * blocks are indexed twice, by (size, offset) and by offset, and every change updates both
 * indexes. end is the first byte past all used space, and freed space that reaches it lowers end
 * instead of becoming a block. allocate is best fit, deallocate merges with free neighbours, and
 * dyn_alloc_from_archive seeds the gaps between archive entries.
 */
#include "vask/dyn_alloc.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "grf/try.hpp"

namespace vask {
namespace {

std::unexpected<GrfError> alloc_error() { return std::unexpected(GrfError(DynAllocError{})); }

}  // namespace

void DynAlloc::record_free_block(std::uint64_t offset, std::uint64_t n) {
  // Zero-length gaps are never stored.
  if (n == 0) return;
  free_by_size.emplace(n, offset);
  free_by_offset.emplace(offset, n);
}

Result<std::optional<std::uint64_t>> DynAlloc::remove_free_block(std::uint64_t offset) {
  auto it = free_by_offset.find(offset);
  // An absent block is not an error; an error means the two indexes disagree.
  if (it == free_by_offset.end()) return std::optional<std::uint64_t>{};
  const std::uint64_t size = it->second;
  free_by_offset.erase(it);
  if (free_by_size.erase({size, offset}) == 0) return alloc_error();
  return std::optional<std::uint64_t>{size};
}

Result<std::uint64_t> DynAlloc::allocate(std::uint64_t n) {
  // Finds the smallest block of at least n, the lowest offset first among equal sizes. With 16
  // free at 100 and 64 free at 300, n = 20 returns 300 and leaves 44 free at 320.
  auto it = free_by_size.lower_bound({n, 0});
  if (it == free_by_size.end()) {
    const std::uint64_t at = end;
    end += n;
    return at;
  }
  const auto [size, offset] = *it;
  auto removed = VASK_TRY(remove_free_block(offset));
  if (!removed) return alloc_error();
  if (size > n) record_free_block(offset + n, size - n);
  return offset;
}

Result<void> DynAlloc::deallocate(std::uint64_t offset, std::uint64_t n) {
  std::uint64_t start = offset;
  std::uint64_t len = n;
  auto below = free_by_offset.lower_bound(offset);
  if (below != free_by_offset.begin()) {
    --below;
    if (below->first + below->second == offset) {
      const std::uint64_t prev = below->first;
      auto removed = VASK_TRY(remove_free_block(prev));
      if (!removed) return alloc_error();
      start = prev;
      len = *removed + n;
    }
  }
  // With end 500 and 50 bytes free at 400, freeing 50 at 450 merges downward and sets end to 400.
  if (offset + n == end) {
    end = start;
    return {};
  }
  if (free_by_offset.contains(offset + n)) {
    auto removed = VASK_TRY(remove_free_block(offset + n));
    if (!removed) return alloc_error();
    len += *removed;
  }
  record_free_block(start, len);
  return {};
}

Result<std::uint64_t> DynAlloc::reallocate(std::uint64_t offset, std::uint64_t old, std::uint64_t new_len) {
  if (offset + old == end) {
    // The last block grows or shrinks by moving end alone.
    end = offset + new_len;
    return offset;
  }
  if (auto next = free_by_offset.find(offset + old); next != free_by_offset.end() && old + next->second >= new_len) {
    const std::uint64_t s = next->second;
    auto removed = VASK_TRY(remove_free_block(offset + old));
    if (!removed) return alloc_error();
    record_free_block(offset + new_len, old + s - new_len);
    return offset;
  }
  // The old range is freed before allocating, so the new one may overlap it; no bytes are moved
  // here.
  VASK_TRY(deallocate(offset, old));
  return allocate(new_len);
}

Result<DynAlloc> dyn_alloc_from_archive(const GrfArchive& archive) {
  DynAlloc alloc;
  if (archive.file_count == 0) return alloc;
  std::vector<const GrfEntry*> sorted;
  sorted.reserve(archive.entries.size());
  for (const auto& [name, e] : archive.entries) sorted.push_back(&e);
  if (sorted.empty()) return std::unexpected(parsing_error("Cannot get last entry"));
  // Sorted by offset so that each gap lies between neighbours; space before the first entry is not
  // recorded as free.
  std::sort(sorted.begin(), sorted.end(), [](const GrfEntry* a, const GrfEntry* b) { return a->offset < b->offset; });
  auto block_end = [](const GrfEntry* e) -> std::optional<std::uint64_t> {
    if (e->offset > std::numeric_limits<std::uint64_t>::max() - e->aligned_size) return std::nullopt;
    return e->offset + e->aligned_size;
  };
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    const auto a_end = block_end(sorted[i]);
    const std::uint64_t b = sorted[i + 1]->offset;
    // Overlapping or overflowing entries make the archive malformed; entries that touch leave a
    // zero-length gap, which is ignored.
    if (!a_end || b < *a_end) return std::unexpected(parsing_error("Archive is malformed"));
    alloc.record_free_block(*a_end, b - *a_end);
  }
  const auto last_end = block_end(sorted.back());
  if (!last_end) return std::unexpected(parsing_error("Archive is malformed"));
  alloc.end = *last_end;
  return alloc;
}

}  // namespace vask
