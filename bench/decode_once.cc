// decode_once FILE [SLICE_BYTES]: decodes the feed held in FILE once, whole
// or handed over in slices of SLICE_BYTES as a run hands it over, and prints
// how many events it holds. It exists to count the decoder's instructions,
// which callgrind does with no noise from the machine's load:
//   valgrind --tool=callgrind --toggle-collect='*decodeOnce*' decode_once FILE
// collects inside the decode alone, not while the file is read.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "feed_decoder.h"

namespace {

[[gnu::noinline]] feedsum::DecodeResult decodeOnce(std::string_view body, std::size_t slice) {
  feedsum::FeedDecoder decoder;
  bool wantsMore = true;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += slice)
    wantsMore = decoder.write(body.substr(at, slice));
  if (wantsMore) decoder.end();
  return decoder.takeResult();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: decode_once FILE [SLICE_BYTES]\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "decode_once: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t slice = argc == 3 ? std::stoul(argv[2]) : std::max<std::size_t>(body.size(), 1);
  const feedsum::DecodeResult result = decodeOnce(body, slice);
  if (const auto* error = std::get_if<feedsum::DecodeError>(&result)) {
    std::fprintf(stderr, "decode_once: %s\n", error->description.c_str());
    return 1;
  }
  std::printf("%zu bytes, %zu events\n", body.size(), std::get<feedsum::EventList>(result).size());
  return 0;
}
