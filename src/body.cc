#include "body.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace feedsum {
namespace {

constexpr std::size_t kMinimumCapacity = 64 * 1024;

}  // namespace

Body::Body(Body&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Body::~Body() { std::free(data_); }

bool Body::reserveMore(std::size_t extra) {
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
