// Counts the bytes requested through the global operator new, by replacing
// it; linking allocation_counter.cc into a program turns the counting on.
// The counters are plain integers: the programs that use them allocate from
// one thread only.
#pragma once

#include <cstddef>

namespace feedsum {

// Bytes allocated and not yet freed.
std::size_t allocatedBytes();

// The most that allocatedBytes() has been since the last resetAllocationPeak().
std::size_t peakAllocatedBytes();

// Starts a new peak from what is allocated now.
void resetAllocationPeak();

}  // namespace feedsum
