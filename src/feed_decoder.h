// Decodes the event feed in one pass over the body as it arrives: a JSON
// walker checks that the body holds one well-formed value and a record
// builder fills the event records from it at the same time. Of the body it
// keeps only the bytes of one token (a key, a string a record keeps, a
// number) that spans two pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "body_sink.h"
#include "feed.h"
#include "json_walker.h"
#include "record_builder.h"

namespace feedsum {

// Why a feed could not be decoded, as one line of text.
struct DecodeError {
  std::string description;

  bool operator==(const DecodeError&) const = default;
};

// The events in feed order, or why there are none.
using DecodeResult = std::variant<EventList, DecodeError>;

// Takes the body piece by piece and fills the records as it goes. The
// outcome never depends on how the body was split into pieces:
// - a syntax failure is reported as soon as the byte that shows it arrives,
//   and in preference to a value of the wrong kind anywhere;
// - a top-level null or empty array gives no events; any other top-level kind,
//   an element that is neither an object nor null, or a field given a kind it
//   cannot take fails with the first such value in document order, once the
//   whole value has been read;
// - bytes after the value are never examined, but for the one byte that ends
//   a top-level number;
// - running out of memory fails the decode ("out of memory after N events")
//   and gives the records back at once; nothing is thrown.
class FeedDecoder final : public BodySink {
 public:
  // Arrays and objects may nest this deep; one level more is a failure.
  static constexpr int kMaxDepth = JsonWalker<RecordBuilder>::kMaxDepth;

  // Decodes the next piece of the body. Returns false once the outcome is
  // known: the value is complete, or the body cannot hold a feed.
  bool write(std::string_view piece) override;

  // The body ended: a value still open fails ("EOF" when there was nothing
  // but white space, "unexpected EOF" otherwise).
  void end() override;

  // Reading the body failed; `cause` becomes the outcome unless the outcome
  // was already known.
  void fail(std::string cause) override;

  // Once the value is complete: how many leading bytes of the body hold it,
  // white space before it included.
  std::size_t valueEnd() const { return walker_.valueEnd(); }

  // The outcome: the events, or the description of the first failure. A body
  // that was neither ended nor failed is taken as ended. Leaves the decoder
  // empty.
  DecodeResult takeResult();

 private:
  bool reading() const;
  void runOutOfMemory();

  RecordBuilder builder_;
  JsonWalker<RecordBuilder> walker_;
  std::optional<std::string> readFailure_;
  std::optional<std::size_t> outOfMemoryAfter_;  // the events decoded when memory ran out
};

// Decodes a whole body held in memory: the same pass, fed one piece.
DecodeResult decodeFeed(std::string_view body);

}  // namespace feedsum
