// Feeds arbitrary bytes to the feed decoder in arbitrary pieces and checks
// that the outcome (the events, or the description of the failure, and where
// the value ended) is the one the unsplit body gives, and that it agrees
// with a plain reference reading of the whole body held in memory.
//
// Input layout: the first byte says how many of the following bytes are
// piece sizes; the rest is the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "check.h"
#include "feed_decoder.h"
#include "reference_decoder.h"

namespace {

using feedsum::fuzzing::check;

struct Outcome {
  feedsum::DecodeResult result;
  std::size_t valueEnd = 0;
};

bool sameResult(const feedsum::DecodeResult& a, const feedsum::DecodeResult& b) {
  if (a.index() != b.index()) return false;
  if (const auto* events = std::get_if<feedsum::EventList>(&a)) {
    return *events == std::get<feedsum::EventList>(b);
  }
  return std::get<feedsum::DecodeError>(a).description == std::get<feedsum::DecodeError>(b).description;
}

// Each piece goes in a buffer of exactly its size, so a read past it is
// caught by AddressSanitizer.
Outcome decodeInPieces(std::string_view body, std::string_view sizes) {
  feedsum::FeedDecoder decoder;
  bool wantsMore = true;
  for (std::size_t at = 0, i = 0; wantsMore && at < body.size(); ++i) {
    const std::size_t size = std::min(
        body.size() - at, sizes.empty() ? body.size() : 1 + static_cast<unsigned char>(sizes[i % sizes.size()]));
    const std::unique_ptr<char[]> piece(new char[size]);
    std::copy_n(body.data() + at, size, piece.get());
    wantsMore = decoder.write(std::string_view(piece.get(), size));
    at += size;
  }
  if (wantsMore) decoder.end();
  const std::size_t valueEnd = decoder.valueEnd();
  return {decoder.takeResult(), valueEnd};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t sizeCount =
      input.empty() ? 0 : std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 8, input.size() - 1);
  const std::string_view sizes = input.substr(input.empty() ? 0 : 1, sizeCount);
  const std::string_view body = input.substr(input.empty() ? 0 : 1 + sizeCount);

  const Outcome whole = decodeInPieces(body, {});
  const Outcome split = decodeInPieces(body, sizes);
  check(sameResult(whole.result, split.result));
  check(whole.valueEnd == split.valueEnd);
  check(sameResult(whole.result, feedsum::decodeFeed(body)));

  const feedsum::reference::Reading reading = feedsum::reference::read(body);
  if (!reading.wellFormed) {
    // Only a syntax failure may be reported, never a value of the wrong kind.
    const auto* error = std::get_if<feedsum::DecodeError>(&whole.result);
    check(error != nullptr && error->description.rfind("cannot decode ", 0) != 0);
    return 0;
  }
  check(whole.valueEnd == reading.valueEnd);
  check(sameResult(whole.result, reading.result));
  return 0;
}
