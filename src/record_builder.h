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
    if (target_.aim == Aim::kNothing) return enter({}, depth);
    aimArray(depth);
  }
  void objectStart(int depth) {
    if (target_.aim == Aim::kNothing) return enter({}, depth);
    aimObject(depth);
  }
  // An array or object ends; `depth` containers are still open.
  void containerEnd(int depth) { container_ = depth < kTrackedDepth ? containers_[depth] : Container{}; }
  // An element of an array starts: in the top-level array, an event.
  void elementStart() { target_ = container_.fills == Fills::kAllEvents ? Target{Aim::kNewEvent} : Target{}; }
  // A key starts; true when it may name a field, so that key() needs its text.
  bool keyStart() {
    target_ = {};
    return container_.fills >= Fills::kEvent;
  }
  // The key's raw text: the field it names, if any, takes the value that follows.
  void key(std::string_view raw);
  // A string starts; true when it fills a field, which string() then fills.
  // The text goes into the list's arena; a field filled twice (a repeated
  // key) leaves its first text there unused.
  bool stringStart(int depth) { return aimedAt(Aim::kText, "string", depth) != nullptr; }
  void string(std::string_view raw) {
    *static_cast<std::string_view*>(target_.field) = storeJsonText(events_.texts(), raw);
  }
  // A number starts; true when it fills a field, which number() then fills
  // unless the literal is not an integer of the signed 64-bit range.
  bool numberStart(int depth) { return aimedAt(Aim::kInteger, "number", depth) != nullptr; }
  void number(std::string_view literal, int depth);
  // true or false: fills a field that takes it.
  void boolean(bool value, int depth) {
    if (void* const field = aimedAt(Aim::kFlag, "bool", depth)) *static_cast<bool*>(field) = value;
  }
  // null: an element that is null is an event with every field empty; a
  // field that is null is left as it is.
  void null(int) {
    if (target_.aim == Aim::kNewEvent) events_.emplace_back();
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
  // What the next value fills: nothing, the list of events, a new event, or
  // a field of the record at hand, of one of the kinds of field.
  enum class Aim : std::uint8_t { kNothing, kAllEvents, kNewEvent, kText, kFlag, kInteger, kRepo, kPayload };
  struct Target {
    Aim aim = Aim::kNothing;
    void* field = nullptr;  // the field, of the type `aim` names
  };

  // What the members or elements of the array or object at hand fill:
  // nothing (it is only walked), the list of events, or a record.
  enum class Fills : std::uint8_t { kNothing, kAllEvents, kEvent, kRepo, kPayload };
  struct Container {
    Fills fills = Fills::kNothing;
    void* record = nullptr;  // the record, of the type `fills` names
  };
  // Plain tags and pointers rather than variants: the walk sets these for
  // every value, and a variant built and copied through memory stalls the
  // load that reads it back.

  // Containers deeper than this never fill anything.
  static constexpr int kTrackedDepth = 4;

  // The field the value at hand fills when it is of kind `aim`, else nullptr;
  // a value of kind `kind` that was to fill anything else is of the wrong
  // kind.
  void* aimedAt(Aim aim, std::string_view kind, int depth) {
    if (target_.aim == aim) return target_.field;
    if (target_.aim != Aim::kNothing) refuse(kind, depth);
    return nullptr;
  }

  static std::string_view typeName(Aim aim);
  std::optional<FieldTarget> fieldNamed(std::string_view key) const;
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
  Target target_{Aim::kAllEvents};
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
