// Allocations that fail on purpose, for a test binary built with
// failing_new.cpp: that file replaces the global operator new and delete
// (they call malloc and free), so link it only into a binary of its own.
// While nothing is armed every allocation behaves as usual.
//
//   {
//     auto fail = FailingAllocations::nth(3);   // the third allocation from here throws
//     ...                                       // std::bad_alloc, once
//   }                                           // disarmed
//
// Arming counts the allocations of every thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vask::testing {

class FailingAllocations {
 public:
  // The n-th allocation from now on (1: the next one) throws std::bad_alloc,
  // once; the ones after it succeed again.
  static FailingAllocations nth(std::uint64_t n);
  // Every allocation of at least `bytes` throws std::bad_alloc (what runs
  // short first when the address space is nearly used up).
  static FailingAllocations at_least(std::size_t bytes);

  FailingAllocations(FailingAllocations&& other) noexcept;
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  FailingAllocations& operator=(FailingAllocations&&) = delete;
  ~FailingAllocations();  // disarms

  // Whether an allocation was made to fail since arming.
  bool failed() const;

 private:
  FailingAllocations() = default;
  bool armed_ = true;
};

}  // namespace vask::testing
