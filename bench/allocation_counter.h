// Counts the bytes requested through the global operator new, by replacing
// it, and can make allocations fail on purpose; linking
// allocation_counter.cc into a program turns the counting on. The counters
// are plain integers: the programs that use them allocate from one thread
// only.
#pragma once

#include <cstddef>

namespace feedsum {

// Bytes allocated and not yet freed.
std::size_t allocatedBytes();

// The most that allocatedBytes() has been since the last resetAllocationPeak().
std::size_t peakAllocatedBytes();

// Starts a new peak from what is allocated now.
void resetAllocationPeak();

// While it lives, an allocation that would take allocatedBytes() more than
// `bytes` above what it was when the limit was made fails: operator new
// throws std::bad_alloc. For the tests of what runs out of memory. Limits do
// not nest.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
  ~AllocationLimit();
};

}  // namespace feedsum
