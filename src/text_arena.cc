#include "text_arena.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace feedsum {

// The header of a block; its bytes follow it.
struct TextArena::Block {
  Block* previous;
  std::size_t size;  // the header included

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  char* end() { return reinterpret_cast<char*>(this) + size; }
};

TextArena::TextArena(TextArena&& other) noexcept
    : last_(std::exchange(other.last_, nullptr)),
      open_(std::exchange(other.open_, nullptr)),
      next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      nextBlockSize_(std::exchange(other.nextBlockSize_, kFirstBlockSize)),
      blockBytes_(std::exchange(other.blockBytes_, 0)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    clear();
    last_ = std::exchange(other.last_, nullptr);
    open_ = std::exchange(other.open_, nullptr);
    next_ = std::exchange(other.next_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    nextBlockSize_ = std::exchange(other.nextBlockSize_, kFirstBlockSize);
    blockBytes_ = std::exchange(other.blockBytes_, 0);
  }
  return *this;
}

void TextArena::clear() noexcept {
  while (last_ != nullptr) {
    Block* const previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
  open_ = next_ = end_ = nullptr;
  nextBlockSize_ = kFirstBlockSize;
  blockBytes_ = 0;
}

// What the newest block has left unused stays so: only the open text, which
// nothing points into yet, moves. A text too large for the usual block gets
// one of its own size, so that a huge text costs about its own length.
void TextArena::moveOpenText(std::size_t more, Growth growth) {
  const auto openSize = static_cast<std::size_t>(next_ - open_);
  if (more > std::numeric_limits<std::size_t>::max() / 2 - sizeof(Block) - openSize) throw std::bad_alloc();
  std::size_t needed = sizeof(Block) + openSize + more;
  if (growth == Growth::kAhead) needed += (openSize + more) / 2;
  const std::size_t size = std::max(needed, nextBlockSize_);

  Block* const block = ::new (::operator new(size)) Block{last_, size};
  if (openSize != 0) std::memcpy(block->bytes(), open_, openSize);
  last_ = block;
  open_ = block->bytes();
  next_ = open_ + openSize;
  end_ = block->end();
  blockBytes_ += size;
  if (size == nextBlockSize_) nextBlockSize_ = std::min(2 * nextBlockSize_, kLargestBlockSize);
}

}  // namespace feedsum
