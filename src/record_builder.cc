#include "record_builder.h"

#include "ascii.h"
#include "json_string.h"

namespace feedsum {
namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Reads an integer literal of the signed 64-bit range: an optional minus
// sign and decimal digits, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view literal) {
  const bool negative = !literal.empty() && literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  if (literal.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : literal) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

}  // namespace

// The type of what a value was to fill, as a failure description names it.
std::string_view RecordBuilder::typeName(Aim aim) {
  switch (aim) {
    case Aim::kNothing: break;
    case Aim::kAllEvents: return "list of Objects";
    case Aim::kNewEvent: return "Objects";
    case Aim::kText: return "string";
    case Aim::kFlag: return "bool";
    case Aim::kInteger: return "int64";
    case Aim::kRepo: return "Repo";
    case Aim::kPayload: return "Payload";
  }
  return "nothing";
}

// An array or object that was to fill something.
void RecordBuilder::aimArray(int depth) {
  if (target_.aim == Aim::kAllEvents) return enter({Fills::kAllEvents}, depth);
  refuse("array", depth);
  enter({}, depth);
}

void RecordBuilder::aimObject(int depth) {
  switch (target_.aim) {
    case Aim::kNewEvent: return enter({Fills::kEvent, &events_.emplace_back()}, depth);
    case Aim::kRepo: return enter({Fills::kRepo, target_.field}, depth);
    case Aim::kPayload: return enter({Fills::kPayload, target_.field}, depth);
    default: break;
  }
  refuse("object", depth);
  enter({}, depth);
}

// The field of the record at hand that `key` names, if any.
std::optional<FieldTarget> RecordBuilder::fieldNamed(std::string_view key) const {
  switch (container_.fills) {
    case Fills::kEvent: return fieldFor(*static_cast<Objects*>(container_.record), key);
    case Fills::kRepo: return fieldFor(*static_cast<Repo*>(container_.record), key);
    case Fills::kPayload: return fieldFor(*static_cast<Payload*>(container_.record), key);
    default: return std::nullopt;
  }
}

// A key without escapes is its own text, and one with an escape cannot name
// a field as it stands (no field's key holds a backslash): its text is made
// only when the raw key names nothing, which keeps the search for a
// backslash off the path of the keys that do.
void RecordBuilder::key(std::string_view raw) {
  std::string_view key = raw;
  std::optional<FieldTarget> field = fieldNamed(key);
  if (!field && raw.find('\\') != std::string_view::npos) {
    assignJsonText(keyText_, raw);
    key = keyText_;
    field = fieldNamed(key);
  }
  if (!field) return;
  (container_.fills == Fills::kEvent ? eventKey_ : fieldKey_).assign(key);
  target_ = std::visit(Overloaded{
                           [](std::string_view* text) {
                             return Target{Aim::kText, text};
                           },
                           [](bool* flag) {
                             return Target{Aim::kFlag, flag};
                           },
                           [](std::int64_t* integer) {
                             return Target{Aim::kInteger, integer};
                           },
                           [](Repo* repo) {
                             return Target{Aim::kRepo, repo};
                           },
                           [](Payload* payload) {
                             return Target{Aim::kPayload, payload};
                           },
                       },
                       *field);
}

void RecordBuilder::number(std::string_view literal, int depth) {
  if (const auto number = parseInt64(literal)) {
    *static_cast<std::int64_t*>(target_.field) = *number;
    return;
  }
  refuse("number " + std::string(literal), depth);
}

void RecordBuilder::release() {
  stopFilling();
  events_.clear();
}

// With no target and no container that fills anything, the rest of the walk
// only checks the syntax.
void RecordBuilder::stopFilling() {
  target_ = {};
  container_ = {};
  containers_ = {};
}

// Records the value at hand, of kind `kind`, as the first of the wrong kind;
// nothing is filled from here on. `depth` is the number of containers around
// it.
void RecordBuilder::refuse(std::string_view kind, int depth) {
  wrongKind_ =
      "cannot decode " + std::string(kind) + " at " + place(depth) + " into " + std::string(typeName(target_.aim));
  stopFilling();
}

// Where a value stands: the element index, then the keys as spelled in the
// feed. An event under way has been appended already; an element being
// refused has not.
std::string RecordBuilder::place(int depth) const {
  if (depth == 0) return "the top level";
  const std::size_t index = depth == 1 ? events_.size() : events_.size() - 1;
  std::string text = "[" + std::to_string(index) + "]";
  if (depth >= 2) text.append(".").append(eventKey_.view());
  if (depth >= 3) text.append(".").append(fieldKey_.view());
  return text;
}

}  // namespace feedsum
