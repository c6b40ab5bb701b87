// Decodes the event feed in one pass over the body as it arrives: checks that
// the body holds one well-formed JSON value and fills the event records from
// it at the same time. Of the body it keeps only the bytes of one token (a
// key, a string a record keeps, a number) that spans two pieces.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "body_sink.h"
#include "feed.h"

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
//   a top-level number.
class FeedDecoder final : public BodySink {
 public:
  // Arrays and objects may nest this deep; one level more is a failure.
  static constexpr int kMaxDepth = 10000;

  // Decodes the next piece of the body. Returns false once the outcome is
  // known: the value is complete, or the body cannot hold a feed.
  bool write(std::string_view piece) override;

  // The body ended: a value still open fails ("EOF" when there was nothing
  // but white space, "unexpected EOF" otherwise).
  void end() override;

  // Reading the body failed; `cause` becomes the outcome unless the outcome
  // was already known.
  void fail(std::string cause) override;

  // True once the outcome is known.
  bool settled() const { return state_ != State::kReading; }

  // Once the value is complete: how many leading bytes of the body hold it,
  // white space before it included.
  std::size_t valueEnd() const { return valueEnd_; }

  // The outcome: the events, or the description of the first failure. A body
  // that was neither ended nor failed is taken as ended. Leaves the decoder
  // empty.
  DecodeResult takeResult();

 private:
  enum class State : std::uint8_t { kReading, kComplete, kFailed };

  // Where scanning resumes when the next piece arrives.
  enum class Resume : std::uint8_t {
    kBeforeTop,
    kValue,
    kArrayOpen,
    kObjectOpen,
    kKey,
    kColon,
    kAfterValue,
    kString,
    kEscape,
    kUnicode,
    kMinus,
    kZero,
    kInteger,
    kDot,
    kFraction,
    kExponentMark,
    kExponentSign,
    kExponent,
    kLiteral,
  };

  // What the array or object being scanned holds.
  enum class Context : std::uint8_t {
    kSkipped,  // nothing of it is kept: it is only checked
    kEvents,   // the top-level array: each element is an event
    kEvent,    // an event object: members fill its fields
    kRepo,     // an event's "repo" object
    kPayload,  // an event's "payload" object
  };

  // What the value about to be scanned fills.
  enum class Slot : std::uint8_t { kNone, kTop, kElement, kString, kBool, kInt64, kRepo, kPayload };

  void run(const char* begin, const char* end);

  void failSyntax(std::string description);
  void complete(std::size_t valueEnd);

  // Record filling, called by run() at the start and end of tokens.
  void openContainer(char bracket, int depth);
  void closeContainer(int depth);
  void startElement();
  void takeKey(std::string_view raw);
  void aimAt(const FieldTarget& target);
  void storeString(std::string_view raw);
  void storeInt64(std::string_view literal, int depth);
  void refuse(char first, int depth);
  std::string place(int depth) const;
  bool readsKeys() const;

  // A token that may span pieces: its bytes from `captureStart_` on, with
  // those of earlier pieces in `carry_`.
  void beginCapture(const char* p);
  std::string_view endCapture(const char* stop);
  void dropCarry();

  State state_ = State::kReading;
  std::string error_;  // once kFailed
  std::optional<std::string> wrongKind_;
  bool filling_ = true;  // false once a value of the wrong kind was met

  Resume resume_ = Resume::kBeforeTop;
  int depth_ = 0;
  bool inKey_ = false;
  std::bitset<kMaxDepth> isArray_;
  const char* literal_ = nullptr;  // the rest of a literal to match
  std::string escape_;             // the part of a \u escape seen so far
  std::size_t received_ = 0;       // bytes of the pieces before this one
  std::size_t valueEnd_ = 0;

  Context context_ = Context::kSkipped;
  std::array<Context, 4> contexts_{};  // by depth; deeper containers are skipped
  Slot slot_ = Slot::kTop;
  std::string* text_ = nullptr;
  bool* flag_ = nullptr;
  std::int64_t* number_ = nullptr;
  Repo* repo_ = nullptr;
  Payload* payload_ = nullptr;
  std::string eventKey_;  // the member of the event being filled, as spelled
  std::string fieldKey_;  // the member of its repo or payload, as spelled
  std::string keyText_;   // a key with escapes, resolved

  bool capturing_ = false;
  const char* captureStart_ = nullptr;
  std::string carry_;

  EventList events_;
};

// Decodes a whole body held in memory: the same pass, fed one piece.
DecodeResult decodeFeed(std::string_view body);

// Renders one byte of input for a failure description: printable ASCII in
// single quotes, anything else as '\xNN', so the text stays on one line.
std::string quoteByte(unsigned char c);

}  // namespace feedsum
