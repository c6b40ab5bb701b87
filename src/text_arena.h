// Memory for many small texts that live and die together: bytes are handed
// out from large blocks, one after another, and a block is never moved or
// freed until the arena is, so a view of a text stays valid as long as the
// arena (or the arena it was moved into) lives.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace feedsum {

// Holds texts, one after another in blocks. One text at a time may be open:
// append() adds bytes to it, close() ends it and hands out its view. A text
// that is copied whole is simply a text opened, appended and closed.
// Allocating throws std::bad_alloc; the arena then holds what it held before
// the call, and the open text what it held, so the arena stays usable.
class TextArena {
 public:
  TextArena() noexcept = default;
  // Moving hands over the blocks: every view handed out stays valid and
  // belongs to the new arena. The arena moved from holds nothing.
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() { clear(); }

  // A copy of `text` that lives as long as the arena. The empty text takes
  // no memory. Any open text must be closed first.
  std::string_view copy(std::string_view text) {
    reserve(text.size());
    append(text.data(), text.size());
    return close();
  }

  // Makes room for `size` more bytes of the open text (opening one if none
  // is), so that appending them moves nothing. A new block, when one is
  // needed, is the usual next one or, for a text larger than that, just
  // large enough for it.
  void reserve(std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) moveOpenText(size, Growth::kExact);
  }

  // Adds `size` bytes to the open text (opening one if none is). The bytes
  // of the open text may move to a new block while it grows: nothing may
  // keep a pointer into it before close().
  void append(const char* bytes, std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) moveOpenText(size, Growth::kAhead);
    // memcpy must not be given a null pointer, even for no bytes.
    if (size == 0) return;
    std::memcpy(next_, bytes, size);
    next_ += size;
  }
  void push_back(char byte) { append(&byte, 1); }

  // Ends the open text and returns it; the empty view when nothing was
  // appended since the last close().
  std::string_view close() {
    const std::string_view text(open_, static_cast<std::size_t>(next_ - open_));
    open_ = next_;
    return text;
  }

  // Frees every block: every view handed out dies with them.
  void clear() noexcept;

  // The bytes of the blocks held, their headers included.
  std::size_t blockBytes() const { return blockBytes_; }

 private:
  struct Block;

  // A small first block serves a page of a few events; each next one is
  // twice the last, up to a size that keeps what the last block leaves
  // unused small beside what the arena holds.
  static constexpr std::size_t kFirstBlockSize = 4 * 1024;
  static constexpr std::size_t kLargestBlockSize = 256 * 1024;

  // How large a block to take when the open text needs more room: just
  // enough, or enough to keep appending for a while.
  enum class Growth { kExact, kAhead };

  void moveOpenText(std::size_t more, Growth growth);

  Block* last_ = nullptr;  // the newest block, which the others hang behind
  char* open_ = nullptr;   // the first byte of the open text in the newest block
  char* next_ = nullptr;   // where the next byte goes
  char* end_ = nullptr;    // the end of the newest block
  std::size_t nextBlockSize_ = kFirstBlockSize;
  std::size_t blockBytes_ = 0;
};

}  // namespace feedsum
