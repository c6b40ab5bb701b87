// A baseline for the benchmark: the feed decoded with simdjson's On-Demand
// API into the same records as feedsum::decodeFeed.
#pragma once

#include <simdjson.h>

#include "feed_decoder.h"

namespace feedsum {

// On-Demand checks only the values it is asked for; this decoder walks every
// value the records do not need as well, so that a malformed number,
// literal or escape anywhere fails the feed, as it does for decodeFeed.
// (simdjson_normal_feed_decoder.h leaves them unchecked, as On-Demand is
// normally used.)
class SimdjsonFeedDecoder {
 public:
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
};

}  // namespace feedsum
