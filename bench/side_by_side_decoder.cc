// One side of side_by_side: the decoder of one source tree, compiled with
// `feedsum` renamed (-Dfeedsum=...) and its entry points named by
// -DSIDE_NAME(x)=..., so that two trees link into one program. See
// side_by_side.cc for how to build it; it is not part of the CMake build.

#include <cstddef>
#include <string_view>
#include <variant>

#include "feed_decoder.h"
#include "json_walker.h"
#if __has_include("structural_scan.h")
#include "structural_scan.h"
#endif

namespace {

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

}  // namespace

std::size_t SIDE_NAME(walk)(std::string_view body) {
  feedsum::JsonWalker<FillsNothing> walker;
  FillsNothing visitor;
  if (walker.walk(body, visitor)) walker.end(visitor);
  return walker.valueEnd();
}

std::size_t SIDE_NAME(decode)(std::string_view body, std::size_t slice) {
  feedsum::FeedDecoder decoder;
  bool wantsMore = true;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += slice)
    wantsMore = decoder.write(body.substr(at, slice));
  if (wantsMore) decoder.end();
  const feedsum::DecodeResult result = decoder.takeResult();
  const auto* events = std::get_if<feedsum::EventList>(&result);
  return events == nullptr ? 0 : events->size();
}

// Makes the decoder index with the routine named (portable, sse2, avx2,
// avx512), where the tree has a structural index with that routine; false
// where it has not.
bool SIDE_NAME(useRoutine)(std::string_view name) {
#if __has_include("structural_scan.h")
  namespace structural = feedsum::scan::structural;
  if (name == "portable") return structural::use(&structural::portable), true;
#if FEEDSUM_SCAN_SSE2
  if (name == "sse2") return structural::use(&structural::sse2), true;
#endif
#if FEEDSUM_SCAN_AVX2
  if (name == "avx2" && feedsum::scan::avx2::available()) return structural::use(&structural::avx2), true;
  if (name == "avx512" && feedsum::scan::avx512::available()) return structural::use(&structural::avx512), true;
#endif
#endif
  static_cast<void>(name);
  return false;
}
