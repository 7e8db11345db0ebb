#include "vask/name_arena.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vask {
namespace {

constexpr std::size_t kMinBlock = 64 * 1024;
constexpr std::size_t kMaxGrowth = 8 * 1024 * 1024;

}  // namespace

NameArena::NameArena(NameArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      next_(std::exchange(other.next_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      next_block_(std::exchange(other.next_block_, 0)) {
  other.blocks_.clear();
}

NameArena& NameArena::operator=(NameArena&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    next_block_ = std::exchange(other.next_block_, 0);
  }
  return *this;
}

char* NameArena::new_block(std::size_t n) {
  // Blocks double up to a bound, so a long table costs few allocations and
  // a short one little memory; what is left of the old block is given up.
  const std::size_t grown = std::min(kMaxGrowth, kMinBlock << std::min<std::size_t>(blocks_.size(), 8));
  const std::size_t size = std::max({n, grown, std::exchange(next_block_, 0)});
  MallocBytes block(static_cast<char*>(std::malloc(size)));
  if (!block) throw std::bad_alloc();
  blocks_.push_back(std::move(block));
  next_ = blocks_.back().get();
  left_ = size;
  return next_;
}

std::string_view NameArena::copy(std::string_view text) {
  if (text.empty()) return {};
  char* to = room(text.size());
  std::memcpy(to, text.data(), text.size());
  return keep(text.size());
}

}  // namespace vask
