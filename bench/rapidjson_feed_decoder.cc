/*
 * Decodes a feed in one pass, writing values into records as RapidJSON's reader reports them, with
 * no document tree in between. decode runs the reader over the body with a FeedHandler; there a
 * key picks a slot, and the value after it fills that slot, is skipped, or stops the parse. One
 * pending slot is enough at any depth, because the reader reports a member's key right before its
 * value and an accepted value clears the slot again.
 */
#include "rapidjson_feed_decoder.h"

#include <rapidjson/error/en.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "baseline_fields.h"

namespace feedsum {
namespace {

// Fills records from the SAX events of a feed. Containers are counted by
// depth: 1 is the top-level array, 2 an event, 3 an object inside an event
// (repo, payload, or one the records do not need). Returning false stops the
// reader, for a value of a kind its field cannot take.
class FeedHandler {
 public:
  explicit FeedHandler(EventList& events) : events_(events) {}

  // Null fits any slot and leaves the field as it was, so an earlier value under the same key
  // survives. Directly in the top-level array it adds a record with nothing filled in.
  bool Null() {
    if (depth_ == 1) events_.emplace_back();
    slot_ = Slot::kNone;
    return true;
  }

  bool Bool(bool value) {
    if (slot_ == Slot::kPublic) events_.back().Public = value;
    return takeScalar(Slot::kPublic);
  }

  bool Int(int value) { return integer(value); }
  bool Uint(unsigned value) { return integer(value); }
  bool Int64(std::int64_t value) { return integer(value); }
  bool Uint64(std::uint64_t value) {
    // The record's id is signed, so 9223372036854775808 stops the parse in the repo id slot but is
    // skipped where no slot is waiting.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return integer(static_cast<std::int64_t>(value));
    }
    return takeScalar(Slot::kNone);
  }
  bool Double(double) { return takeScalar(Slot::kNone); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return takeScalar(Slot::kNone); }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    // The reader reuses its string buffer, so `text` lasts only for this call and the field must
    // view the copy.
    if (slot_ == Slot::kString) *target_ = events_.copyText(std::string_view(text, length));
    return takeScalar(Slot::kString);
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    if (depth_ == 2) {
      selectEventField(key);
    } else if (depth_ == 3 && section_ == Section::kRepo) {
      selectRepoField(key);
    } else if (depth_ == 3 && section_ == Section::kPayload) {
      target_ = baseline::payloadField(events_.back().Payload, key);
      // A null pointer marks a payload key the records do not keep; its value is then skipped,
      // whatever its kind.
      slot_ = target_ ? Slot::kString : Slot::kNone;
    } else {
      slot_ = Slot::kNone;
    }
    return true;
  }

  bool StartObject() {
    if (depth_ == 0) return false;
    if (depth_ == 1) events_.emplace_back();
    if (depth_ == 2) {
      // An object where a string or flag is due stops the parse; under an unneeded key it opens as
      // kOther, so its keys select nothing.
      if (slot_ != Slot::kNone && slot_ != Slot::kRepo && slot_ != Slot::kPayload) return false;
      section_ = slot_ == Slot::kRepo ? Section::kRepo : slot_ == Slot::kPayload ? Section::kPayload : Section::kOther;
    } else if (slot_ != Slot::kNone) {
      return false;
    }
    return open();
  }

  bool EndObject(rapidjson::SizeType) { return close(); }

  bool StartArray() {
    // section_ keeps its old value inside an array at depth 3, but keys come only in objects, and
    // StartObject sets it for those at that depth.
    if (depth_ == 1 || slot_ != Slot::kNone) return false;
    return open();
  }

  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  // What the next value fills.
  enum class Slot : std::uint8_t { kNone, kString, kRepo, kPayload, kPublic, kRepoId };
  // What the object at depth 3 is.
  enum class Section : std::uint8_t { kRepo, kPayload, kOther };

  void selectEventField(std::string_view key) {
    Objects& event = events_.back();
    switch (baseline::eventField(key)) {
      case baseline::EventField::kUserId: return selectString(event.UserId);
      case baseline::EventField::kType: return selectString(event.Type);
      case baseline::EventField::kRepo: slot_ = Slot::kRepo; return;
      case baseline::EventField::kPayload: slot_ = Slot::kPayload; return;
      case baseline::EventField::kPublic: slot_ = Slot::kPublic; return;
      case baseline::EventField::kCreatedAt: return selectString(event.CreatedAt);
      case baseline::EventField::kOther: slot_ = Slot::kNone; return;
    }
  }

  void selectRepoField(std::string_view key) {
    Repo& repo = events_.back().Repo;
    switch (baseline::repoField(key)) {
      case baseline::RepoField::kId: slot_ = Slot::kRepoId; return;
      case baseline::RepoField::kName: return selectString(repo.Name);
      case baseline::RepoField::kUrl: return selectString(repo.Url);
      case baseline::RepoField::kOther: slot_ = Slot::kNone; return;
    }
  }

  void selectString(std::string_view& field) {
    target_ = &field;
    slot_ = Slot::kString;
  }

  bool integer(std::int64_t value) {
    if (slot_ == Slot::kRepoId) events_.back().Repo.Id = value;
    return takeScalar(Slot::kRepoId);
  }

  // Ends the value of the current slot: a scalar belongs in an object of an
  // event or deeper, and fits only a slot of its own kind or none.
  bool takeScalar(Slot fits) {
    // For example, a string arriving while slot_ is kRepoId gives false, as does a bare number at
    // depth 1.
    const bool ok = depth_ >= 2 && (slot_ == Slot::kNone || slot_ == fits);
    slot_ = Slot::kNone;
    return ok;
  }

  bool open() {
    ++depth_;
    slot_ = Slot::kNone;
    return true;
  }

  bool close() {
    --depth_;
    slot_ = Slot::kNone;
    return true;
  }

  EventList& events_;
  int depth_ = 0;
  Slot slot_ = Slot::kNone;
  Section section_ = Section::kOther;
  // Meaningful only while slot_ is kString. It points into the last record, and none is added
  // between a key and its value.
  std::string_view* target_ = nullptr;
};

}  // namespace

DecodeResult RapidjsonFeedDecoder::decode(const std::string& body) {
  EventList events;
  FeedHandler handler(events);
  rapidjson::StringStream stream(body.c_str());
  // A handler that returns false surfaces here as a parse error too, and the events gathered so
  // far are then dropped.
  const rapidjson::ParseResult result = reader_.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler);
  if (result.IsError()) {
    return DecodeError{std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
                       std::to_string(result.Offset())};
  }
  return events;
}

}  // namespace feedsum
