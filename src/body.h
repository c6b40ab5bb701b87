// A growable byte buffer for a response body.
#pragma once

#include <cstddef>
#include <string_view>

namespace feedsum {

// Holds the bytes of a body as they arrive. It grows with realloc, which can
// extend a large block where it stands, so a body of any size is never held
// twice while the buffer grows.
class Body {
 public:
  Body() = default;
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Makes room for at least `extra` more bytes after the current ones;
  // false when memory runs out (the bytes held are kept).
  bool reserveMore(std::size_t extra);

  // The room after the current bytes, valid until the buffer next grows.
  char* spare() { return data_ + size_; }
  std::size_t spareSize() const { return capacity_ - size_; }

  // Counts `count` bytes written into spare() as part of the body.
  void commit(std::size_t count) { size_ += count; }

  // Appends bytes; false when memory runs out.
  bool append(const char* bytes, std::size_t count);

 private:
  bool grow(std::size_t extra);
  void makeResident(std::size_t upTo);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t resident_ = 0;  // leading bytes whose pages are known resident
  bool canPrefault_ = true;
};

}  // namespace feedsum
