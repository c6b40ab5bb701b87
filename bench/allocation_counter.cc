#include "allocation_counter.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace feedsum {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::size_t current = 0;
std::size_t peak = 0;
std::size_t ceiling = kNoLimit;

// Each block starts with its size, so that the unsized forms of delete can
// give it back; the header keeps the block aligned as malloc's is.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocateCounted(std::size_t size) noexcept {
  if (size > ceiling - current) return nullptr;
  void* const block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  current += size;
  if (current > peak) peak = current;
  return static_cast<char*>(block) + kHeader;
}

void* allocateOrThrow(std::size_t size) {
  void* const pointer = allocateCounted(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void releaseCounted(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* const block = static_cast<char*>(pointer) - kHeader;
  current -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

std::size_t allocatedBytes() { return current; }
std::size_t peakAllocatedBytes() { return peak; }
void resetAllocationPeak() { peak = current; }

AllocationLimit::AllocationLimit(std::size_t bytes) {
  ceiling = bytes > kNoLimit - current ? kNoLimit : current + bytes;
}

AllocationLimit::~AllocationLimit() { ceiling = kNoLimit; }

}  // namespace feedsum

// Over-aligned allocations keep the library's own operators: nothing that is
// measured makes them, and those operators pair with each other.
void* operator new(std::size_t size) { return feedsum::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return feedsum::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return feedsum::allocateCounted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return feedsum::allocateCounted(size); }
void operator delete(void* pointer) noexcept { feedsum::releaseCounted(pointer); }
void operator delete[](void* pointer) noexcept { feedsum::releaseCounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { feedsum::releaseCounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { feedsum::releaseCounted(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { feedsum::releaseCounted(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { feedsum::releaseCounted(pointer); }
