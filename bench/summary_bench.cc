// summary_bench [EVENTS] [--before-at-full-size] [--once ROW]: times
// feedsum::indexObjects on feeds of EVENTS events (default 50,000): one
// event for each of as many repositories, whose names are ordinary or built
// to collide under libstdc++'s std::hash; events of one repository whose
// types collide so; and events all alike. The ordinary feeds, the events
// all alike and a 30-event page also go through the summary of b6b9c28 (the
// same rows, under std::hash), and SipHash-1-3 is timed against std::hash
// alone. Contenders take turns within each round, in an order shuffled
// every round; the ordinary feed runs twice a round, and the ratio of the
// two is the noise floor. Then the summary of b6b9c28 on the colliding
// names at an eighth, a quarter and half of EVENTS (and all of them when
// asked: a minute or more), and what drawing the process's key costs.
// --once ROW runs the contender of that row of the table once and nothing
// else, for counting its instructions under callgrind.

#include <sys/types.h>
// getentropy: <sys/random.h> on macOS, and on glibc beside <unistd.h>.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "colliding_names.h"
#include "feed_decoder.h"
#include "feed_generator.h"
#include "keyed_hash.h"
#include "sample_statistics.h"
#include "summary.h"

namespace {

using feedsum::EventList;
using feedsum::Objects;
using feedsum::Output;
using Clock = std::chrono::steady_clock;
using feedsum::bench::median;
using feedsum::bench::pairedRatio;

constexpr std::size_t kDefaultEvents = 50000;
constexpr std::uint64_t kSeed = 20240514;
constexpr std::size_t kPageEvents = 30;
constexpr int kRounds = 31;
// Each sample repeats its work for at least this long, so that the clock's
// resolution and one-off stalls do not matter.
constexpr double kSampleSeconds = 0.02;
constexpr int kEntropyDraws = 1001;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "summary_bench: %s\n", message.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string formatDuration(double seconds) {
  char text[32];
  if (seconds >= 1) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
  }
  return text;
}

// Keeps the compiler from dropping work whose result nothing reads.
volatile std::size_t gKeep = 0;

std::size_t parseCount(const char* text, unsigned long long least) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value < least) fail("usage: summary_bench [EVENTS] [--before-at-full-size] [--once ROW]");
  return static_cast<std::size_t>(value);
}

// ---- The summary of b6b9c28, kept to show what the keyed hash changed ----

struct RepoType {
  std::string_view repo;
  std::string_view type;

  bool operator==(const RepoType&) const = default;
};

struct RepoTypeHash {
  std::size_t operator()(const RepoType& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.repo) * 31 + hash(key.type);
  }
};

std::vector<Output> indexObjectsOfB6b9c28(const EventList& table) {
  std::unordered_map<std::string_view, std::size_t> rowOf;
  std::vector<std::pair<std::string_view, std::string_view>> data;
  std::unordered_map<RepoType, std::int64_t, RepoTypeHash> data_count;
  for (const Objects& j : table) {
    const auto [slot, added] = rowOf.try_emplace(j.Repo.Name, data.size());
    if (added) {
      data.emplace_back(j.Repo.Name, j.Type);
    } else {
      data[slot->second].second = j.Type;
    }
    ++data_count[RepoType{j.Repo.Name, j.Type}];
  }
  std::vector<Output> output;
  output.reserve(data.size());
  for (const auto& [repoName, repoType] : data) {
    const std::int64_t count = data_count[RepoType{repoName, repoType}];
    output.push_back(Output{std::string(repoName), std::string(repoType), count});
  }
  return output;
}

// ---- Feeds ----

// Decodes the feed of the given (type, repository name) pairs as a run
// would, so that the records are what the decoder makes.
EventList decodeEvents(const std::vector<std::pair<std::string, std::string>>& events) {
  feedsum::DecodeResult result = feedsum::decodeFeed(feedsum::feedOfTypesAndNames(events));
  if (auto* error = std::get_if<feedsum::DecodeError>(&result)) fail("a feed did not decode: " + error->description);
  return std::move(std::get<EventList>(result));
}

// Distinct names as long as the colliding ones, each in one event.
std::vector<std::string> ordinaryNames(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "ordinary/repo-%010zu", i);
    names.emplace_back(name);
  }
  return names;
}

EventList oneEventPerName(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> events;
  for (const std::string& name : names) events.emplace_back("PushEvent", name);
  return decodeEvents(events);
}

EventList oneRepositoryWithTypes(const std::vector<std::string>& types) {
  std::vector<std::pair<std::string, std::string>> events;
  for (const std::string& type : types) events.emplace_back(type, "one/repository");
  return decodeEvents(events);
}

EventList oneRepositoryOneType(std::size_t count) {
  return decodeEvents(std::vector<std::pair<std::string, std::string>>(count, {"PushEvent", "one/repository"}));
}

EventList generatedPage() {
  feedsum::DecodeResult result = feedsum::decodeFeed(feedsum::generateFeedOfEvents(kPageEvents, kSeed));
  if (!std::holds_alternative<EventList>(result)) fail("the generated page did not decode");
  return std::move(std::get<EventList>(result));
}

// ---- Timing ----

struct Contender {
  Contender(std::string name, std::function<void()> work) : name(std::move(name)), work(std::move(work)) {}

  std::string name;
  std::function<void()> work;
  int repeats = 1;  // per sample, set so that a sample lasts kSampleSeconds
  std::vector<double> samples;
};

int repeatsFor(const std::function<void()>& work) {
  int repeats = 1;
  for (;;) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i) work();
    if (secondsSince(start) >= kSampleSeconds || repeats >= (1 << 20)) return repeats;
    repeats *= 2;
  }
}

double sample(const Contender& contender) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < contender.repeats; ++i) contender.work();
  return secondsSince(start) / contender.repeats;
}

// splitmix64, for an order of the contenders that changes every round and
// is the same on every run.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = state += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Shuffled, not rotated: a rotation keeps each contender after the same
// neighbour, whose leftovers in the caches and the allocator then weigh on
// it every round.
void runRounds(std::vector<Contender>& contenders) {
  for (Contender& contender : contenders) contender.repeats = repeatsFor(contender.work);
  std::vector<std::size_t> order(contenders.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::uint64_t random = kSeed;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[nextRandom(random) % i]);
    for (const std::size_t i : order) contenders[i].samples.push_back(sample(contenders[i]));
  }
}

template <typename Hash>
std::function<void()> hashAll(const std::vector<std::string>& names, Hash hash) {
  return [&names, hash] {
    std::size_t sum = 0;
    for (const std::string& name : names) sum += hash(std::string_view(name));
    gKeep = sum;
  };
}

std::function<void()> summarise(const EventList& events, std::vector<Output> (*summary)(const EventList&)) {
  return [&events, summary] { gKeep = summary(events).size(); };
}

void printRoundsTable(const std::vector<Contender>& contenders, const std::vector<std::pair<int, int>>& ratios) {
  std::printf("%-3s %-58s %12s %12s\n", "row", "contender", "median", "best");
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    const Contender& contender = contenders[i];
    std::printf("%-3zu %-58s %12s %12s\n", i + 1, contender.name.c_str(),
                formatDuration(median(contender.samples)).c_str(),
                formatDuration(*std::min_element(contender.samples.begin(), contender.samples.end())).c_str());
  }
  std::printf("\n%-92s %8s %8s\n", "ratio", "medians", "paired");
  for (const auto& [a, b] : ratios) {
    const std::string label = contenders[a].name + " / " + contenders[b].name;
    std::printf("%-92s %8.3f %8.3f\n", label.c_str(), median(contenders[a].samples) / median(contenders[b].samples),
                pairedRatio(contenders[a].samples, contenders[b].samples));
  }
}

void timeB6b9c28OnCollidingNames(const std::vector<std::string>& names, bool fullSize) {
  std::printf("\nthe summary of b6b9c28 (std::hash) on colliding names, one run each\n");
  std::printf("%10s %12s %14s\n", "events", "time", "per event");
  for (const std::size_t divisor : {8, 4, 2, 1}) {
    if (divisor == 1 && !fullSize) break;
    const std::vector<std::string> some(names.begin(),
                                        names.begin() + static_cast<std::ptrdiff_t>(names.size() / divisor));
    const EventList events = oneEventPerName(some);
    const Clock::time_point start = Clock::now();
    gKeep = indexObjectsOfB6b9c28(events).size();
    const double seconds = secondsSince(start);
    std::printf("%10zu %12s %14s\n", some.size(), formatDuration(seconds).c_str(),
                formatDuration(seconds / static_cast<double>(some.size())).c_str());
  }
}

void timeEntropy(double firstKeySeconds) {
  std::vector<double> draws;
  for (int i = 0; i < kEntropyDraws; ++i) {
    unsigned char bytes[16];
    const Clock::time_point start = Clock::now();
    if (getentropy(bytes, sizeof bytes) != 0) fail(std::string("getentropy: ") + std::strerror(errno));
    draws.push_back(secondsSince(start));
  }
  std::printf("\nthe process's key: first processHashKey() %s; getentropy of 16 bytes, median of %d: %s\n",
              formatDuration(firstKeySeconds).c_str(), kEntropyDraws, formatDuration(median(draws)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else asks for it, so that this is the draw a run makes.
  const Clock::time_point keyStart = Clock::now();
  gKeep = static_cast<std::size_t>(feedsum::processHashKey().k0);
  const double firstKeySeconds = secondsSince(keyStart);

  std::size_t count = kDefaultEvents;
  bool fullSize = false;
  std::size_t once = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--before-at-full-size") {
      fullSize = true;
    } else if (arg == "--once" && i + 1 < argc) {
      once = parseCount(argv[++i], 1);
    } else {
      count = parseCount(argv[i], 8);
    }
  }

  const std::vector<std::string> ordinary = ordinaryNames(count);
  const std::vector<std::string> colliding = feedsum::namesCollidingUnderStdHash(count);
  const EventList ordinaryFeed = oneEventPerName(ordinary);
  const EventList collidingFeed = oneEventPerName(colliding);
  const EventList collidingTypes = oneRepositoryWithTypes(colliding);
  const EventList sameEvents = oneRepositoryOneType(count);
  const EventList page = generatedPage();
  const std::string events = std::to_string(count) + " events";

  std::vector<Contender> contenders = {
      {"ordinary names, " + events, summarise(ordinaryFeed, feedsum::indexObjects)},
      {"ordinary names, again", summarise(ordinaryFeed, feedsum::indexObjects)},
      {"colliding names", summarise(collidingFeed, feedsum::indexObjects)},
      {"colliding types in one repository", summarise(collidingTypes, feedsum::indexObjects)},
      {"ordinary names, b6b9c28 (std::hash)", summarise(ordinaryFeed, indexObjectsOfB6b9c28)},
      {"30-event page", summarise(page, feedsum::indexObjects)},
      {"30-event page, b6b9c28 (std::hash)", summarise(page, indexObjectsOfB6b9c28)},
      {"SipHash-1-3 of the ordinary names", hashAll(ordinary, feedsum::KeyedHash())},
      {"std::hash of the ordinary names", hashAll(ordinary, std::hash<std::string_view>())},
      {"one repository, one type", summarise(sameEvents, feedsum::indexObjects)},
      {"one repository, one type, b6b9c28 (std::hash)", summarise(sameEvents, indexObjectsOfB6b9c28)},
  };
  if (once != 0) {
    if (once > contenders.size()) fail("no such row: " + std::to_string(once));
    contenders[once - 1].work();
    return 0;
  }
  runRounds(contenders);
  std::printf("indexObjects, %d rounds (time of one call)\n", kRounds);
  printRoundsTable(contenders, {{1, 0}, {2, 0}, {3, 0}, {0, 4}, {5, 6}, {9, 10}, {7, 8}});

  timeB6b9c28OnCollidingNames(colliding, fullSize);
  timeEntropy(firstKeySeconds);
  return 0;
}
