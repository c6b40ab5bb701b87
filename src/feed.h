// The event records of the feed and the decoder that fills them.
// Decoding has two stages: JsonValidator (json_validator.h) checks the body
// while it arrives and finds where the one JSON value ends; decodeEvents then
// fills the records from that complete, well-formed value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_validator.h"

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

// Why a feed could not be decoded, as one line of text.
struct DecodeError {
  std::string description;
};

// The events in feed order, or why there are none.
using DecodeResult = std::variant<std::vector<Objects>, DecodeError>;

// Fills the records from `value`, which must hold exactly one JSON value that
// JsonValidator found well-formed (white space may precede it). A top-level
// null or empty array gives no events. A value of the wrong kind anywhere
// (the top level not an array, an element not an object, a field given a
// kind it cannot take) fails with the first such value in document order,
// after the whole value has been read. `layout`, when the validator's
// layout of this same value, sizes the list up front and lets the filling
// jump over large values it does not read. The records own copies of the
// text they keep.
DecodeResult decodeEvents(std::string_view value, const ValueLayout& layout = {});

// Validates `body` as a complete stream and decodes it: a syntax failure or
// an early end is reported in preference to any value of the wrong kind.
DecodeResult decodeFeed(std::string_view body);

}  // namespace feedsum
