// One decoder's entry points for anchor_bench: compiled once against the
// working tree and once against the anchor's sources, whose namespace the
// build renames (-Dfeedsum=feedsum_anchor), so that both decoders, and these
// entry points in feedsum::bench and feedsum_anchor::bench, live in one
// program. Works with any tree that has decodeFeed and FeedDecoder; the walk
// alone needs json_walker.h, and a routine by name structural_scan.h.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "feed_decoder.h"
#if __has_include("json_walker.h")
#include "json_walker.h"
#endif
#if __has_include("structural_scan.h")
#include "structural_scan.h"
#endif

namespace feedsum::bench {

// Seconds per decode over `iterations` decodes of `body` handed to the
// decoder in pieces of at most `slice` bytes, and the events of the feed in
// `events` (0 when it fails). The results are freed after the clock stops,
// as decode_bench does: freeing them is not decoding.
double decodeSeconds(std::string_view body, std::size_t slice, int iterations, std::size_t* events);

// Seconds per walk over `iterations` walks of `body` with a visitor that
// fills nothing, and where the value ends in `valueEnd`; a negative time
// when this tree has no walker of its own.
double walkSeconds(std::string_view body, int iterations, std::size_t* valueEnd);

// Makes the decoder index with the routine named (portable, sse2, avx2,
// avx512); false where this tree or processor has no such routine.
bool useRoutine(std::string_view name);

namespace {

DecodeResult decodeInSlices(std::string_view body, std::size_t slice) {
  FeedDecoder decoder;
  bool wantsMore = true;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += slice)
    wantsMore = decoder.write(body.substr(at, slice));
  if (wantsMore) decoder.end();
  return decoder.takeResult();
}

#if __has_include("json_walker.h")
// Asks for nothing: the walk's own cost, apart from the records.
struct FillsNothing {
  static constexpr std::size_t kLongestKey = 96;
  void arrayStart(int) {}
  void objectStart(int) {}
  void containerEnd(int) {}
  void elementStart() {}
  bool keyStart() { return false; }
  void key(std::string_view) {}
  bool stringStart(int) { return false; }
  void string(std::string_view) {}
  bool numberStart(int) { return false; }
  void number(std::string_view, int) {}
  void boolean(bool, int) {}
  void null(int) {}
};
#endif

}  // namespace

double decodeSeconds(std::string_view body, std::size_t slice, int iterations, std::size_t* events) {
  std::vector<DecodeResult> results;
  results.reserve(static_cast<std::size_t>(iterations));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    results.push_back(slice >= body.size() ? decodeFeed(body) : decodeInSlices(body, slice));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto* list = std::get_if<EventList>(&results.front());
  *events = list == nullptr ? 0 : list->size();
  return seconds / iterations;
}

double walkSeconds(std::string_view body, int iterations, std::size_t* valueEnd) {
#if __has_include("json_walker.h")
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    JsonWalker<FillsNothing> walker;
    FillsNothing visitor;
    if (walker.walk(body, visitor)) walker.end(visitor);
    *valueEnd = walker.valueEnd();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
#else
  static_cast<void>(body);
  static_cast<void>(iterations);
  *valueEnd = 0;
  return -1;
#endif
}

bool useRoutine(std::string_view name) {
#if __has_include("structural_scan.h")
  namespace structural = scan::structural;
  if (name == "portable") return structural::use(&structural::portable), true;
#if FEEDSUM_SCAN_SSE2
  if (name == "sse2") return structural::use(&structural::sse2), true;
#endif
#if FEEDSUM_SCAN_AVX2
  if (name == "avx2" && scan::avx2::available()) return structural::use(&structural::avx2), true;
  if (name == "avx512" && scan::avx512::available()) return structural::use(&structural::avx512), true;
#endif
#if FEEDSUM_SCAN_NEON
  if (name == "neon") return structural::use(&structural::neon), true;
#endif
#endif
  static_cast<void>(name);
  return false;
}

}  // namespace feedsum::bench
