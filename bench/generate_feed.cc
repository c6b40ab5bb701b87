// generate_feed BYTES SEED: writes a generated feed of at least BYTES bytes to
// standard output, the same bytes for the same arguments on every machine.
// generate_feed --events COUNT SEED: the same with exactly COUNT events.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "feed_generator.h"

namespace {

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage() {
  std::fputs("usage: generate_feed BYTES SEED\n       generate_feed --events COUNT SEED\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool byEvents = argc == 4 && std::string_view(argv[1]) == "--events";
  if (argc != 3 && !byEvents) return usage();
  const auto size = parseUnsigned(argv[argc - 2]);
  const auto seed = parseUnsigned(argv[argc - 1]);
  if (!size || !seed) return usage();
  const std::string feed = byEvents ? feedsum::generateFeedOfEvents(*size, *seed) : feedsum::generateFeed(*size, *seed);
  if (std::fwrite(feed.data(), 1, feed.size(), stdout) != feed.size() || std::fflush(stdout) != 0) {
    std::perror("generate_feed");
    return 1;
  }
  return 0;
}
