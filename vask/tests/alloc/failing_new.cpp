/*
 * Replaces every global operator new and delete so a test can make allocations throw on demand.
 * Memory comes from malloc or posix_memalign and goes back through free. Three process-wide
 * atomics hold the state: a countdown to one failing allocation, a size from which every
 * allocation fails, and a flag recording that one did fail. nth and at_least set a trigger and
 * clear the flag. The destructor of the armed object clears both triggers.
 */
#include "failing_new.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vask::testing {
namespace {

std::atomic<std::int64_t> g_countdown{0};  // > 0: allocations until the one that fails
std::atomic<std::size_t> g_at_least{0};   // > 0: allocations of this size or more fail
std::atomic<bool> g_failed{false};

// The size threshold is checked first. The countdown fails only the call whose fetch_sub sees 1;
// with nth(3), that is the third call. At 0 the counter is no longer decremented.
bool should_fail(std::size_t n) {
  const std::size_t limit = g_at_least.load(std::memory_order_relaxed);
  if (limit != 0 && n >= limit) {
    g_failed = true;
    return true;
  }
  if (g_countdown.load(std::memory_order_relaxed) > 0 && g_countdown.fetch_sub(1) == 1) {
    g_failed = true;
    return true;
  }
  return false;
}

void* allocate(std::size_t n, std::size_t align) {
  if (should_fail(n)) throw std::bad_alloc();
  // malloc(0) may return null, which would be taken for failure.
  if (n == 0) n = 1;
  void* p = nullptr;
  // The plain forms pass alignment 0, which malloc meets. Larger alignments use posix_memalign,
  // whose memory free releases.
  if (align <= alignof(std::max_align_t))
    p = std::malloc(n);
  else if (::posix_memalign(&p, align, n) != 0)
    p = nullptr;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Both an armed failure and a real one become null here.
void* allocate_nothrow(std::size_t n, std::size_t align) noexcept {
  try {
    return allocate(n, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

FailingAllocations FailingAllocations::nth(std::uint64_t n) {
  g_failed = false;
  g_countdown = static_cast<std::int64_t>(n);
  return FailingAllocations();
}

FailingAllocations FailingAllocations::at_least(std::size_t bytes) {
  g_failed = false;
  g_at_least = bytes;
  return FailingAllocations();
}

// The moved-from object is disarmed, so only one destructor clears the triggers.
FailingAllocations::FailingAllocations(FailingAllocations&& other) noexcept : armed_(other.armed_) {
  other.armed_ = false;
}

FailingAllocations::~FailingAllocations() {
  if (!armed_) return;
  // g_failed is left set, so a later arming is what clears it.
  g_countdown = 0;
  g_at_least = 0;
}

bool FailingAllocations::failed() const { return g_failed; }

}  // namespace vask::testing

using vask::testing::allocate;
using vask::testing::allocate_nothrow;

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
// Every delete form calls free, matching both allocators in allocate. Size and alignment arguments
// are ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
