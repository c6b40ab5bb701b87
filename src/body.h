// A growable byte buffer for a response body.
#pragma once

#include <cstddef>
#include <string_view>

namespace feedsum {

// Holds the bytes of a body as they arrive. It reserves a large range of
// address space once and makes it usable as the body grows, so the bytes
// never move and are never held twice, whatever the body's size.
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

  // The room after the current bytes (at least what reserveMore asked for).
  char* spare() { return data_ + size_; }
  std::size_t spareSize() const { return committed_ - size_; }

  // Counts `count` bytes written into spare() as part of the body.
  void commit(std::size_t count) { size_ += count; }

  // Appends bytes; false when memory runs out.
  bool append(const char* bytes, std::size_t count);

 private:
  bool reserveAddressSpace();
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t committed_ = 0;  // leading bytes that may be read and written
  std::size_t reserved_ = 0;   // bytes of address space held
  bool canPrefault_ = true;
};

}  // namespace feedsum
