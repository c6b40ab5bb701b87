#include "body.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace feedsum {
namespace {

// Address space is cheap where memory is not: a body may grow this large
// before it runs out of room, and only what it uses becomes memory.
constexpr std::size_t kReservations[] = {std::size_t{1} << 36, std::size_t{1} << 32, std::size_t{1} << 28};
constexpr std::size_t kSmallestStep = 256 * 1024;
// Commits grow with the body up to this step, which also stays below the
// usual limit on locked memory (see prefault).
constexpr std::size_t kLargestStep = 4 * 1024 * 1024;

// Each first write to a page is a page fault, and on some virtual machines
// a fault costs microseconds: a body of 100 MB would spend longer faulting
// than arriving. Locking a range and at once unlocking it brings its pages in
// with one system call. Where that is not allowed the pages fault in as they
// are written.
bool prefault(char* begin, std::size_t length) {
  if (mlock(begin, length) != 0) return false;
  munlock(begin, length);
  return true;
}

}  // namespace

Body::Body(Body&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      canPrefault_(other.canPrefault_) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    committed_ = std::exchange(other.committed_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    canPrefault_ = other.canPrefault_;
  }
  return *this;
}

Body::~Body() { release(); }

void Body::release() {
  if (data_ != nullptr) munmap(data_, reserved_);
}

bool Body::reserveAddressSpace() {
  for (const std::size_t size : kReservations) {
    void* const start = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start != MAP_FAILED) {
      data_ = static_cast<char*>(start);
      reserved_ = size;
      return true;
    }
  }
  return false;
}

bool Body::reserveMore(std::size_t extra) {
  if (committed_ - size_ >= extra) return true;
  if (data_ == nullptr && !reserveAddressSpace()) return false;
  if (extra > reserved_ - size_) return false;
  // Both step sizes are multiples of the page size, so commits stay
  // page-aligned.
  const std::size_t step = std::clamp(committed_, kSmallestStep, kLargestStep);
  const std::size_t wanted = size_ + extra;
  const std::size_t target = std::min(reserved_, (wanted + step - 1) / step * step);
  char* const start = data_ + committed_;
  const std::size_t length = target - committed_;
  if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) return false;
  committed_ = target;
  for (std::size_t done = 0; done < length && canPrefault_; done += kLargestStep) {
    canPrefault_ = prefault(start + done, std::min(kLargestStep, length - done));
  }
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
