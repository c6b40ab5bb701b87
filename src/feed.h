// The event records of the feed, and which field of a record each JSON key
// fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace feedsum {

struct Repo {
  std::int64_t Id = 0;
  std::string Name;
  std::string Url;

  bool operator==(const Repo&) const = default;
};

struct Payload {
  std::string Ref;
  std::string RefType;
  std::string FullRef;
  std::string MasterBranch;
  std::string Desc;
  std::string PusherType;

  bool operator==(const Payload&) const = default;
};

// One event of the feed.
struct Objects {
  std::string UserId;
  std::string Type;
  feedsum::Repo Repo;
  feedsum::Payload Payload;
  bool Public = false;
  std::string CreatedAt;

  bool operator==(const Objects&) const = default;
};

// The events of a feed, in feed order. A deque rather than a vector: it
// grows without moving what it holds, so a feed of millions of tiny events
// costs each record's memory once, not again at every doubling.
using EventList = std::deque<Objects>;

// The field that one JSON value fills; the alternative says which kinds of
// value it takes: a string, true or false, an integer, or an object.
using FieldTarget = std::variant<std::string*, bool*, std::int64_t*, Repo*, Payload*>;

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
