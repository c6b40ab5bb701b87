// Builds the event records from a walk over the feed: told by the walker
// where values start and end, it decides which value fills which field,
// checks that each has a kind its field can take, and describes the first
// that has not. It knows nothing of the syntax, which the walker checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feed.h"

namespace feedsum {

// The visitor of a JsonWalker over the feed (see JsonVisitor in
// json_walker.h for when each call comes). Fills the events in feed order:
// a top-level null or empty array gives none; an element that is null
// gives an event with every field empty. Once a value of the wrong kind has
// been met, nothing more is filled.
class RecordBuilder {
 public:
  // A key that names a field is at most this long between its quotes: each
  // character of the longest field name written as a \u escape.
  static constexpr std::size_t kLongestKey = 6 * kLongestFieldKey;

  RecordBuilder() = default;
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  void arrayStart(int depth);
  void objectStart(int depth);
  void containerEnd(int depth) { container_ = depth < kTrackedDepth ? containers_[depth] : Container{}; }
  void elementStart() {
    target_ = filling_ && std::holds_alternative<AllEvents>(container_) ? Target{NewEvent{}} : Target{};
  }
  bool keyStart() {
    target_ = {};
    return filling_ && fillsRecord();
  }
  void key(std::string_view raw);
  bool stringStart(int depth) { return aimedAt<std::string*>("string", depth) != nullptr; }
  void string(std::string_view raw);
  bool numberStart(int depth) { return aimedAt<std::int64_t*>("number", depth) != nullptr; }
  void number(std::string_view literal, int depth);
  void boolean(bool value, int depth) {
    if (bool* const field = aimedAt<bool*>("bool", depth)) *field = value;
  }
  void null(int) {
    // A null element is an event with every field empty; a null field is left as it is.
    if (std::holds_alternative<NewEvent>(target_)) events_.emplace_back();
  }

  // The first value of the wrong kind in document order, described
  // ("cannot decode <kind> at <place> into <type>"), if there was one.
  const std::optional<std::string>& wrongKind() const { return wrongKind_; }

  // How many events have been started so far.
  std::size_t eventCount() const { return events_.size(); }

  // The events filled; leaves the builder empty.
  EventList takeEvents() { return std::move(events_); }

  // Gives back the memory of the events. Nothing can be built afterwards.
  void release();

 private:
  // The list of events, which the top-level value fills.
  struct AllEvents {};
  // An element of the top-level array: a new event.
  struct NewEvent {};

  // What the next value fills: nothing, the list of events, a new event, or
  // a field of the record at hand.
  using Target = std::variant<std::monostate, AllEvents, NewEvent, std::string*, bool*, std::int64_t*, Repo*, Payload*>;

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
  void enter(Container opened, int depth);
  void refuse(std::string_view kind, int depth);
  std::string place(int depth) const;

  bool filling_ = true;  // false once a value of the wrong kind was met
  std::optional<std::string> wrongKind_;
  Target target_ = AllEvents{};
  Container container_;
  std::array<Container, kTrackedDepth> containers_{};  // by depth
  std::string eventKey_;                               // the member of the event being filled, as spelled
  std::string fieldKey_;                               // the member of its repo or payload, as spelled
  std::string keyText_;                                // a key with escapes, resolved
  EventList events_;
};

}  // namespace feedsum
