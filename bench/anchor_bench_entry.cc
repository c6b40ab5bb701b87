// One decoder's entry point for anchor_bench: compiled once against the
// working tree and once against the anchor's sources, whose namespace the
// build renames so that both decoders live in one program. The name of the
// entry point comes from the build (FEEDSUM_ANCHOR_BENCH_ENTRY).

#include <chrono>
#include <string>
#include <vector>

#include "feed_decoder.h"

// Seconds per decode over `iterations` decodes of `body`, and the events of
// the feed in `events`. The results are freed after the clock stops, as
// decode_bench does: freeing them is not decoding.
double FEEDSUM_ANCHOR_BENCH_ENTRY(const std::string& body, int iterations, std::size_t* events) {
  std::vector<feedsum::DecodeResult> results;
  results.reserve(static_cast<std::size_t>(iterations));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) results.push_back(feedsum::decodeFeed(body));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto* list = std::get_if<feedsum::EventList>(&results.front());
  *events = list == nullptr ? 0 : list->size();
  return seconds / iterations;
}
