// Builds the event records from a walk over the feed: told by the walker
// where values start and end, it decides which value fills which field,
// checks that each has a kind its field can take, and describes the first
// that has not. It knows nothing of the syntax, which the walker checks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "feed.h"
#include "json_string.h"

namespace feedsum {

// The visitor of a JsonWalker over the feed (see JsonVisitor in
// json_walker.h for when each call comes). Fills the events in feed order;
// a top-level null or empty array gives none.
class RecordBuilder {
 public:
  // A key that names a field is at most this long between its quotes: each
  // character of the longest field name written as a \u escape.
  static constexpr std::size_t kLongestKey = 6 * kLongestFieldKey;

  RecordBuilder() = default;
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // The walker's calls, in document order; `depth` is the number of arrays
  // and objects around the value. A value that was to fill something and
  // is of a kind it cannot take is refused: the first is described, and
  // nothing is filled from there on.

  // An array or object starts: the list of events, an event, or a record
  // field is filled from its contents; any other is only walked.
  void arrayStart(int depth) {
    // Most containers fill nothing: they are only walked.
    if (std::holds_alternative<std::monostate>(target_)) return enter({}, depth);
    aimArray(depth);
  }
  void objectStart(int depth) {
    if (std::holds_alternative<std::monostate>(target_)) return enter({}, depth);
    aimObject(depth);
  }
  // An array or object ends; `depth` containers are still open.
  void containerEnd(int depth) { container_ = depth < kTrackedDepth ? containers_[depth] : Container{}; }
  // An element of an array starts: in the top-level array, an event.
  void elementStart() { target_ = std::holds_alternative<AllEvents>(container_) ? Target{NewEvent{}} : Target{}; }
  // A key starts; true when it may name a field, so that key() needs its text.
  bool keyStart() {
    target_ = {};
    return fillsRecord();
  }
  // The key's raw text: the field it names, if any, takes the value that follows.
  void key(std::string_view raw);
  // A string starts; true when it fills a field, which string() then fills.
  // The text goes into the list's arena; a field filled twice (a repeated
  // key) leaves its first text there unused.
  bool stringStart(int depth) { return aimedAt<std::string_view*>("string", depth) != nullptr; }
  void string(std::string_view raw) {
    **std::get_if<std::string_view*>(&target_) = storeJsonText(events_.texts(), raw);
  }
  // A number starts; true when it fills a field, which number() then fills
  // unless the literal is not an integer of the signed 64-bit range.
  bool numberStart(int depth) { return aimedAt<std::int64_t*>("number", depth) != nullptr; }
  void number(std::string_view literal, int depth);
  // true or false: fills a field that takes it.
  void boolean(bool value, int depth) {
    if (bool* const field = aimedAt<bool*>("bool", depth)) *field = value;
  }
  // null: an element that is null is an event with every field empty; a
  // field that is null is left as it is.
  void null(int) {
    if (std::holds_alternative<NewEvent>(target_)) events_.emplace_back();
  }

  // The first value of the wrong kind in document order, described
  // ("cannot decode <kind> at <place> into <type>"), if there was one;
  // leaves none.
  std::optional<std::string> takeWrongKind() { return std::exchange(wrongKind_, std::nullopt); }

  // How many events have been started so far.
  std::size_t eventCount() const { return events_.size(); }

  // The events filled; leaves the builder empty.
  EventList takeEvents() { return std::move(events_); }

  // Gives back the events and all the memory they hold. Nothing can be
  // built afterwards.
  void release();

 private:
  // The list of events, which the top-level value fills.
  struct AllEvents {};
  // An element of the top-level array: a new event.
  struct NewEvent {};

  // What the next value fills: nothing, the list of events, a new event, or
  // a field of the record at hand.
  using Target =
      std::variant<std::monostate, AllEvents, NewEvent, std::string_view*, bool*, std::int64_t*, Repo*, Payload*>;

  // What the members or elements of the array or object at hand fill:
  // nothing (it is only walked), the list of events, or a record.
  using Container = std::variant<std::monostate, AllEvents, Objects*, Repo*, Payload*>;

  // Containers deeper than this never fill anything.
  static constexpr int kTrackedDepth = 4;

  // The field the value at hand fills when its type is `Field` (a pointer),
  // else nullptr; a value of kind `kind` that was to fill anything else is
  // of the wrong kind.
  template <typename Field>
  Field aimedAt(std::string_view kind, int depth) {
    if (const Field* const field = std::get_if<Field>(&target_)) return *field;
    if (!std::holds_alternative<std::monostate>(target_)) refuse(kind, depth);
    return nullptr;
  }

  bool fillsRecord() const {
    return std::holds_alternative<Objects*>(container_) || std::holds_alternative<Repo*>(container_) ||
           std::holds_alternative<Payload*>(container_);
  }
  void aimArray(int depth);
  void aimObject(int depth);
  // `depth` is the number of containers around the one that opens.
  void enter(Container opened, int depth) {
    container_ = opened;
    if (depth + 1 < kTrackedDepth) containers_[static_cast<std::size_t>(depth + 1)] = opened;
  }
  void refuse(std::string_view kind, int depth);
  void stopFilling();
  std::string place(int depth) const;

  std::optional<std::string> wrongKind_;
  Target target_ = AllEvents{};
  Container container_;
  // What each open container fills, by depth, to go back to when the one
  // inside it ends.
  std::array<Container, kTrackedDepth> containers_{};
  // A key that names a field, as spelled in the feed (escapes resolved).
  class SpelledKey {
   public:
    void assign(std::string_view key) {
      size_ = std::min(key.size(), bytes_.size());
      std::memcpy(bytes_.data(), key.data(), size_);
    }
    std::string_view view() const { return {bytes_.data(), size_}; }

   private:
    // Each character of a field's key matches at most three bytes: U+212A
    // KELVIN SIGN folds onto k.
    std::array<char, 3 * kLongestFieldKey> bytes_{};
    std::size_t size_ = 0;
  };

  // The member of the event being filled and that of its repo or payload,
  // for the place of a value of the wrong kind.
  SpelledKey eventKey_;
  SpelledKey fieldKey_;
  // A key with its escapes resolved.
  std::string keyText_;
  EventList events_;
};

}  // namespace feedsum
