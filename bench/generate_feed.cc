// generate_feed BYTES SEED: writes a generated feed of at least BYTES bytes to
// standard output, the same bytes for the same arguments on every machine.
// generate_feed --events COUNT SEED: the same with exactly COUNT events.
// generate_feed --colliding COUNT: COUNT push events, each to a repository
// of its own, whose names all hash alike under libstdc++'s std::hash.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colliding_names.h"
#include "feed_generator.h"

namespace {

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage() {
  std::fputs(
      "usage: generate_feed BYTES SEED\n"
      "       generate_feed --events COUNT SEED\n"
      "       generate_feed --colliding COUNT\n",
      stderr);
  return 2;
}

std::string collidingFeed(std::size_t count) {
  std::vector<std::pair<std::string, std::string>> events;
  for (std::string& name : feedsum::namesCollidingUnderStdHash(count))
    events.emplace_back("PushEvent", std::move(name));
  return feedsum::feedOfTypesAndNames(events);
}

std::optional<std::string> feedFor(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--colliding") {
    const auto count = parseUnsigned(argv[2]);
    if (!count) return std::nullopt;
    return collidingFeed(*count);
  }
  const bool byEvents = argc == 4 && std::string_view(argv[1]) == "--events";
  if (argc != 3 && !byEvents) return std::nullopt;
  const auto size = parseUnsigned(argv[argc - 2]);
  const auto seed = parseUnsigned(argv[argc - 1]);
  if (!size || !seed) return std::nullopt;
  return byEvents ? feedsum::generateFeedOfEvents(*size, *seed) : feedsum::generateFeed(*size, *seed);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::string> made = feedFor(argc, argv);
  if (!made) return usage();
  const std::string& feed = *made;
  if (std::fwrite(feed.data(), 1, feed.size(), stdout) != feed.size() || std::fflush(stdout) != 0) {
    std::perror("generate_feed");
    return 1;
  }
  return 0;
}
