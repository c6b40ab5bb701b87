// A baseline for the benchmark: simdjson's On-Demand API as its users write
// it, filling the same records as feedsum::decodeFeed. It walks the array,
// and each event's fields, matches the keys it knows, reads their values
// with get_string, get_int64 and get_bool, and passes over the rest without
// looking into it. A null leaves its field as it is, as in feedsum.
//
// Where this is less than feedsum's decoder: keys match as written (byte for
// byte, escapes left as they stand: the generated feeds have none in keys),
// the feed must be an array and each element an object, a value that
// nothing reads is not checked, and nothing after the array is looked at. On the benchmark's
// feeds it fills exactly what feedsum fills.
#pragma once

#include <simdjson.h>

#include "feed_decoder.h"

namespace feedsum {

class SimdjsonNormalFeedDecoder {
 public:
  // The events of `body`, or simdjson's description of why it cannot give
  // them. The parser, and its buffers, are reused from one call to the next,
  // as simdjson intends.
  DecodeResult decode(const simdjson::padded_string& body);

 private:
  simdjson::ondemand::parser parser_;
};

}  // namespace feedsum
