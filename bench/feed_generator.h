// Made-up event feeds shaped like the real ones, for benchmarks and for tests
// that need large or varied input. The text depends only on the arguments:
// the same seed gives the same bytes with every compiler and standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace feedsum {

// A pretty-printed JSON array of events, laid out as the API lays out its
// answers, holding events until it is at least `targetBytes` long; the last
// event usually runs past that. A target of 0 gives an empty array.
std::string generateFeed(std::size_t targetBytes, std::uint64_t seed);

// The same kind of feed with exactly `eventCount` events, as one page of the
// API holds.
std::string generateFeedOfEvents(std::size_t eventCount, std::uint64_t seed);

}  // namespace feedsum
