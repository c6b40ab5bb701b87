// A baseline for the benchmark: the feed decoded with RapidJSON's SAX Reader,
// validating UTF-8 as well as syntax, into the same records as
// feedsum::decodeFeed.
#pragma once

#include <rapidjson/reader.h>

#include <string>

#include "feed_decoder.h"

namespace feedsum {

class RapidjsonFeedDecoder {
 public:
  // `body` is read up to its terminating NUL, which std::string guarantees.
  // The reader, and the buffer it decodes strings into, are reused between
  // calls.
  DecodeResult decode(const std::string& body);

 private:
  rapidjson::Reader reader_;
};

}  // namespace feedsum
