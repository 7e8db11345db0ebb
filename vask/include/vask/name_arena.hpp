// Storage for the names of a table's entries: text appended to blocks that
// never move once allocated, so a view into it stays valid as long as the
// arena (or the arena it was moved into) lives.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace vask {

// Memory from std::malloc, so that its owner may shrink it with std::realloc.
struct FreeBytes {
  void operator()(char* p) const noexcept { std::free(p); }
};
using MallocBytes = std::unique_ptr<char, FreeBytes>;

class NameArena {
 public:
  NameArena() = default;
  NameArena(NameArena&& other) noexcept;
  NameArena& operator=(NameArena&& other) noexcept;
  NameArena(const NameArena&) = delete;
  NameArena& operator=(const NameArena&) = delete;
  ~NameArena() = default;

  // The size of the next block allocated, when larger than what it must hold
  // (a caller that knows roughly how much text follows saves blocks).
  void expect(std::size_t bytes) { next_block_ = bytes; }
  // Uninitialised room for at least `n` bytes, valid until the next call to
  // room, keep or copy.
  char* room(std::size_t n) { return n <= left_ ? next_ : new_block(n); }
  // The first `n` bytes written at the last room(), kept for the arena's life.
  std::string_view keep(std::size_t n) {
    std::string_view kept(next_, n);
    next_ += n;
    left_ -= n;
    return kept;
  }
  // A kept copy of `text`.
  std::string_view copy(std::string_view text);
  // Keeps `block` for the arena's life, for text written there by its
  // owner; room() goes on in the arena's own blocks.
  void adopt(MallocBytes block) { blocks_.push_back(std::move(block)); }

 private:
  char* new_block(std::size_t n);

  std::vector<MallocBytes> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = 0;
};

}  // namespace vask
