// A baseline for the benchmark: the feed decoded with simdjson's On-Demand
// API into the same records as feedsum::decodeFeed.
#pragma once

#include <simdjson.h>

#include "feed_decoder.h"

namespace feedsum {

class SimdjsonFeedDecoder {
 public:
  // On-Demand checks only the values it is asked for. kValidate walks every
  // value the records do not need as well, so that a malformed number,
  // literal or escape anywhere fails the feed, as it does for decodeFeed;
  // kSkip leaves those values unchecked, for reference.
  enum class Unread { kValidate, kSkip };

  explicit SimdjsonFeedDecoder(Unread unread) : unread_(unread) {}

  // The parser is reused between calls, as simdjson intends.
  DecodeResult decode(const simdjson::padded_string& body);

 private:
  // The text of a record goes into the list `events`.
  void fillEvents(simdjson::ondemand::array elements, EventList& events);
  void fillEvent(simdjson::ondemand::object event, Objects& out, EventList& events);
  void fillRepo(simdjson::ondemand::value repo, Repo& out, EventList& events);
  void fillPayload(simdjson::ondemand::value payload, Payload& out, EventList& events);
  void passOver(simdjson::ondemand::value value);

  simdjson::ondemand::parser parser_;
  Unread unread_;
};

}  // namespace feedsum
