// Feeds arbitrary bytes to the decoder in arbitrary pieces and checks that
// the outcome is the one the unsplit stream gives.
//
// Input layout: the first byte says how many of the following bytes are
// piece sizes; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "feed.h"
#include "json_validator.h"

namespace {

struct Outcome {
  feedsum::ScanVerdict verdict;
  std::string error;
  std::size_t valueEnd = 0;
  std::size_t elements = 0;
  std::vector<feedsum::ContainerSpan> spans;
};

bool sameSpans(const std::vector<feedsum::ContainerSpan>& a, const std::vector<feedsum::ContainerSpan>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].begin != b[i].begin || a[i].end != b[i].end) return false;
  }
  return true;
}

Outcome validateInPieces(std::string_view stream, std::string_view sizes) {
  feedsum::JsonValidator validator;
  std::size_t received = 0;
  for (std::size_t i = 0; received < stream.size(); ++i) {
    const std::size_t piece = sizes.empty() ? stream.size() : 1 + static_cast<unsigned char>(sizes[i % sizes.size()]);
    received = std::min(stream.size(), received + piece);
    validator.feed(stream.substr(0, received));
  }
  const feedsum::ScanVerdict verdict = validator.finish();
  return {verdict, validator.error(), validator.valueEnd(), validator.topLevelElements(),
          validator.layout().largeContainers};
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t sizeCount = input.empty() ? 0 : std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 8,
                                                                          input.size() - 1);
  const std::string_view sizes = input.substr(input.empty() ? 0 : 1, sizeCount);
  const std::string_view stream = input.substr(input.empty() ? 0 : 1 + sizeCount);

  const Outcome whole = validateInPieces(stream, {});
  const Outcome split = validateInPieces(stream, sizes);
  check(whole.verdict == split.verdict);
  check(whole.error == split.error);
  check(whole.valueEnd == split.valueEnd);
  check(whole.elements == split.elements);
  if (whole.verdict == feedsum::ScanVerdict::kComplete) check(sameSpans(whole.spans, split.spans));

  const feedsum::DecodeResult result = feedsum::decodeFeed(stream);
  if (whole.verdict == feedsum::ScanVerdict::kFailed) {
    check(std::get<feedsum::DecodeError>(result).description == whole.error);
    return 0;
  }
  // Without a layout the filling scans every value it skips; the outcome
  // must be the one that jumping over listed containers gives.
  const feedsum::DecodeResult fromPrefix = feedsum::decodeEvents(stream.substr(0, split.valueEnd));
  check(result.index() == fromPrefix.index());
  if (const auto* events = std::get_if<std::vector<feedsum::Objects>>(&result)) {
    check(*events == std::get<std::vector<feedsum::Objects>>(fromPrefix));
    check(events->size() == whole.elements);
  } else {
    check(std::get<feedsum::DecodeError>(result).description ==
          std::get<feedsum::DecodeError>(fromPrefix).description);
  }
  return 0;
}
