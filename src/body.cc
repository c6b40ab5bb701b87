#include "body.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace feedsum {
namespace {

constexpr std::size_t kMinimumCapacity = 64 * 1024;
// Pages are made resident this far ahead of the bytes written; it stays
// below the usual limit on locked memory.
constexpr std::size_t kResidentStep = 4 * 1024 * 1024;

}  // namespace

Body::Body(Body&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      resident_(std::exchange(other.resident_, 0)),
      canPrefault_(other.canPrefault_) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    resident_ = std::exchange(other.resident_, 0);
    canPrefault_ = other.canPrefault_;
  }
  return *this;
}

// Each first write to a page of a large body is a page fault, and on some
// virtual machines a fault costs microseconds: a body of 100 MB would spend
// longer faulting than arriving. Locking and at once unlocking the next few
// megabytes brings their pages in with one system call. Where that is not
// allowed the pages simply fault in as they are written.
void Body::makeResident(std::size_t upTo) {
  if (!canPrefault_ || upTo <= resident_) return;
  const std::size_t target = std::min(capacity_, std::max(upTo, resident_ + kResidentStep));
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t begin = (start + resident_) & ~(page - 1);
  const std::uintptr_t end = (start + target + page - 1) & ~(page - 1);
  void* const region = reinterpret_cast<void*>(begin);
  if (mlock(region, end - begin) != 0) {
    canPrefault_ = false;
    return;
  }
  munlock(region, end - begin);
  resident_ = target;
}

Body::~Body() { std::free(data_); }

bool Body::reserveMore(std::size_t extra) {
  if (!grow(extra)) return false;
  makeResident(size_ + extra);
  return true;
}

bool Body::grow(std::size_t extra) {
  if (capacity_ - size_ >= extra) return true;
  if (extra > SIZE_MAX / 2 - size_) return false;
  // Growing by half keeps the unused tail small, and pages of it that are
  // never written are never made resident.
  std::size_t capacity = capacity_ + capacity_ / 2;
  if (capacity < size_ + extra) capacity = size_ + extra;
  if (capacity < kMinimumCapacity) capacity = kMinimumCapacity;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

bool Body::append(const char* bytes, std::size_t count) {
  if (count == 0) return true;
  if (!reserveMore(count)) return false;
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

}  // namespace feedsum
