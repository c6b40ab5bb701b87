// The event records of the feed, and which field of a record each JSON key
// fills.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "text_arena.h"

namespace feedsum {

// The records hold their text as views: the text itself belongs to the
// EventList that holds the record (see below), so a record is a few words
// and a text costs its own bytes. A record taken out of its list is only
// valid while the list lives.

struct Repo {
  std::int64_t Id = 0;
  std::string_view Name;
  std::string_view Url;

  bool operator==(const Repo&) const = default;
};

struct Payload {
  std::string_view Ref;
  std::string_view RefType;
  std::string_view FullRef;
  std::string_view MasterBranch;
  std::string_view Desc;
  std::string_view PusherType;

  bool operator==(const Payload&) const = default;
};

// One event of the feed.
struct Objects {
  std::string_view UserId;
  std::string_view Type;
  feedsum::Repo Repo;
  feedsum::Payload Payload;
  bool Public = false;
  std::string_view CreatedAt;

  bool operator==(const Objects&) const = default;
};

// The events of a feed, in feed order, and the text they hold. Records are
// kept in chunks of a fixed number and texts in a TextArena, so appending
// never moves a record or a text: a reference to a record and a view of a
// text stay valid until the list is cleared or destroyed, and moving the
// list keeps them valid too (they then belong to the list moved into).
// Iterators are invalidated by emplace_back. An empty event costs
// sizeof(Objects) and a pointer for every kChunkSize events.
class EventList {
 public:
  static constexpr std::size_t kChunkSize = 128;

  template <bool kConst>
  class Iterator;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using value_type = Objects;
  using size_type = std::size_t;

  EventList() noexcept = default;
  // A list of copies of `events`, their text copied into the list.
  EventList(std::initializer_list<Objects> events);
  // A copy holds copies of every record and of all their text; the texts
  // of the copy are views into the copy.
  EventList(const EventList& other);
  EventList& operator=(const EventList& other);
  EventList(EventList&& other) noexcept;
  EventList& operator=(EventList&& other) noexcept;
  ~EventList() { clear(); }

  // Appends an event with every field empty and returns it. Throws
  // std::bad_alloc, the list unchanged, when a chunk cannot be allocated.
  Objects& emplace_back();
  // Appends a copy of `event` with its text copied into the list and
  // returns it. Throws std::bad_alloc, appending nothing (the text copied so
  // far stays in the arena, unused).
  Objects& push_back(const Objects& event);

  // A copy of `text` that lives as long as the list, for a field of one of
  // its records. Throws std::bad_alloc.
  std::string_view copyText(std::string_view text) { return texts_.copy(text); }
  // Where the list keeps its text, for a filler that writes a text piece by
  // piece (the JSON string decoder) and then assigns the closed view to a
  // field. A field assigned twice leaves its first text in the arena, unused,
  // until the list goes.
  TextArena& texts() { return texts_; }

  // How many events the list holds, and the events by position in feed
  // order (`index` below size(); front() and back() of a list that is not
  // empty).
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Objects& operator[](std::size_t index) { return chunks_[index / kChunkSize][index % kChunkSize]; }
  const Objects& operator[](std::size_t index) const { return chunks_[index / kChunkSize][index % kChunkSize]; }
  Objects& front() { return (*this)[0]; }
  const Objects& front() const { return (*this)[0]; }
  Objects& back() { return (*this)[size_ - 1]; }
  const Objects& back() const { return (*this)[size_ - 1]; }

  // The events in feed order.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Gives back every record, every text and the index of the chunks.
  void clear() noexcept;

  // Equal when both hold equal records in the same order, whatever their
  // text's memory.
  bool operator==(const EventList& other) const;

 private:
  std::vector<Objects*> chunks_;
  std::size_t size_ = 0;
  TextArena texts_;
};

// A random-access iterator over the records of an EventList.
template <bool kConst>
class EventList::Iterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Objects;
  using difference_type = std::ptrdiff_t;
  using pointer = std::conditional_t<kConst, const Objects*, Objects*>;
  using reference = std::conditional_t<kConst, const Objects&, Objects&>;

  Iterator() = default;
  Iterator(Objects* const* chunks, std::size_t index) : chunks_(chunks), index_(index) {}
  // An iterator converts to its const form.
  template <bool kOther>
  requires(kConst && !kOther) Iterator(const Iterator<kOther>& other) : chunks_(other.chunks_), index_(other.index_) {}

  reference operator*() const { return chunks_[index_ / kChunkSize][index_ % kChunkSize]; }
  pointer operator->() const { return &**this; }
  reference operator[](difference_type n) const { return *(*this + n); }

  Iterator& operator++() {
    ++index_;
    return *this;
  }
  Iterator operator++(int) { return {chunks_, index_++}; }
  Iterator& operator--() {
    --index_;
    return *this;
  }
  Iterator operator--(int) { return {chunks_, index_--}; }
  Iterator& operator+=(difference_type n) {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  Iterator& operator-=(difference_type n) {
    index_ -= static_cast<std::size_t>(n);
    return *this;
  }
  friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
  friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
  friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const Iterator& a, const Iterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
  friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

 private:
  friend class Iterator<!kConst>;

  Objects* const* chunks_ = nullptr;
  std::size_t index_ = 0;
};

inline EventList::iterator EventList::begin() { return {chunks_.data(), 0}; }
inline EventList::iterator EventList::end() { return {chunks_.data(), size_}; }
inline EventList::const_iterator EventList::begin() const { return {chunks_.data(), 0}; }
inline EventList::const_iterator EventList::end() const { return {chunks_.data(), size_}; }

// The field that one JSON value fills; the alternative says which kinds of
// value it takes: a string, true or false, an integer, or an object.
using FieldTarget = std::variant<std::string_view*, bool*, std::int64_t*, Repo*, Payload*>;

// The longest JSON key of any field, in bytes.
inline constexpr std::size_t kLongestFieldKey = 13;

// The field of `record` that the member named `key` (escapes resolved) fills:
// the first field whose JSON key equals `key` byte for byte, failing that the
// first that equals it under simple case folding (hyphen and low line as they
// stand). nullopt when no field matches. The pointer is into `record`.
std::optional<FieldTarget> fieldFor(Objects& record, std::string_view key);
std::optional<FieldTarget> fieldFor(Repo& record, std::string_view key);
std::optional<FieldTarget> fieldFor(Payload& record, std::string_view key);

}  // namespace feedsum
