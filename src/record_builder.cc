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

// The type of a field, as a failure description names it.
std::string_view typeName(const std::string_view*) { return "string"; }
std::string_view typeName(const bool*) { return "bool"; }
std::string_view typeName(const std::int64_t*) { return "int64"; }
std::string_view typeName(const Repo*) { return "Repo"; }
std::string_view typeName(const Payload*) { return "Payload"; }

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

// The field of the record that `container` fills that `key` names, if any.
template <typename Container>
std::optional<FieldTarget> fieldIn(const Container& container, std::string_view key) {
  if (Objects* const* event = std::get_if<Objects*>(&container)) return fieldFor(**event, key);
  if (Repo* const* repo = std::get_if<Repo*>(&container)) return fieldFor(**repo, key);
  if (Payload* const* payload = std::get_if<Payload*>(&container)) return fieldFor(**payload, key);
  return std::nullopt;
}

}  // namespace

// An array or object that was to fill something.
void RecordBuilder::aimArray(int depth) {
  if (std::holds_alternative<AllEvents>(target_)) return enter(AllEvents{}, depth);
  refuse("array", depth);
  enter({}, depth);
}

void RecordBuilder::aimObject(int depth) {
  if (std::holds_alternative<NewEvent>(target_)) return enter(&events_.emplace_back(), depth);
  if (Repo* const* repo = std::get_if<Repo*>(&target_)) return enter(*repo, depth);
  if (Payload* const* payload = std::get_if<Payload*>(&target_)) return enter(*payload, depth);
  refuse("object", depth);
  enter({}, depth);
}

// A key without escapes is its own text, and one with an escape cannot name
// a field as it stands (no field's key holds a backslash): its text is made
// only when the raw key names nothing, which keeps the search for a
// backslash off the path of the keys that do.
void RecordBuilder::key(std::string_view raw) {
  std::string_view key = raw;
  std::optional<FieldTarget> field = fieldIn(container_, key);
  if (!field && raw.find('\\') != std::string_view::npos) {
    assignJsonText(keyText_, raw);
    key = keyText_;
    field = fieldIn(container_, key);
  }
  if (!field) return;
  (std::holds_alternative<Objects*>(container_) ? eventKey_ : fieldKey_).assign(key);
  std::visit([this](auto* member) { target_ = member; }, *field);
}

void RecordBuilder::number(std::string_view literal, int depth) {
  if (const auto number = parseInt64(literal)) {
    **std::get_if<std::int64_t*>(&target_) = *number;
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
  const std::string_view type = std::visit(Overloaded{
                                               [](std::monostate) -> std::string_view { return "nothing"; },
                                               [](AllEvents) -> std::string_view { return "list of Objects"; },
                                               [](NewEvent) -> std::string_view { return "Objects"; },
                                               [](const auto* field) { return typeName(field); },
                                           },
                                           target_);
  wrongKind_ = "cannot decode " + std::string(kind) + " at " + place(depth) + " into " + std::string(type);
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
