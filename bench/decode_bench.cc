// decode_bench [MEGABYTES] [ROUTINE]: times feedsum::decodeFeed, whole and in the
// slices a run hands it, against simdjson's On-Demand API as its users write
// it (reading the fields it needs and passing over the rest unchecked),
// On-Demand made to check every value as feedsum does, and RapidJSON's SAX
// Reader, all filling the same records, on a generated feed of MEGABYTES
// (default 100; 1 MB = 10^6 bytes) and on a page of 30 events; then measures
// the heap that decodeFeed needs beyond the input on the large feed. It
// reports nothing unless every decoder's records have the digest of
// decodeFeed's.

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "allocation_counter.h"
#include "feed_decoder.h"
#include "feed_generator.h"
#include "rapidjson_feed_decoder.h"
#include "sample_statistics.h"
#include "simdjson_feed_decoder.h"
#include "simdjson_normal_feed_decoder.h"
#include "structural_scan.h"

namespace {

using feedsum::DecodeResult;
using feedsum::EventList;
using feedsum::Objects;
using Clock = std::chrono::steady_clock;
using feedsum::bench::median;
using feedsum::bench::pairedRatio;

constexpr std::uint64_t kSeed = 20240514;
constexpr double kDefaultMegabytes = 100;
constexpr double kBytesPerMegabyte = 1e6;
constexpr std::size_t kPageEvents = 30;
// The size of the slices that the gzip inflater hands the decoder.
constexpr std::size_t kSliceBytes = 128 * 1024;
constexpr int kLargeFeedSamples = 11;
constexpr int kPageSamples = 11;
// Each sample on the page repeats the decode for about this long, so that
// the clock's resolution and one-off stalls do not matter.
constexpr double kPageSampleSeconds = 0.05;
// A run whose anchor differs from itself by more than this says so.
constexpr double kNoiseTolerance = 0.03;

struct Feed {
  std::string label;
  std::string body;
  simdjson::padded_string padded;  // simdjson reads past the end of its input
  std::size_t events = 0;
};

// feedsum's own decodes are the ones timed against every baseline. The
// anchor, decodeFeed on the whole body, is also timed against itself: how
// far that ratio is from 1 is the noise of the run.
enum class Role { kOurs, kBaseline, kAnchorAgain };

struct Contender {
  std::string_view name;
  std::function<DecodeResult(const Feed&)> decode;
  Role role = Role::kBaseline;
};

// Seconds per decode, one sample per round; the rounds of all contenders
// are taken side by side.
using Samples = std::vector<double>;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / kBytesPerMegabyte; }

constexpr const char* kUsage = "usage: decode_bench [MEGABYTES] [portable|sse2|avx2|avx512]";

double parseMegabytes(int argc, char** argv) {
  if (argc < 2) return kDefaultMegabytes;
  char* end = nullptr;
  const double value = std::strtod(argv[1], &end);
  if (argc > 3 || *end != '\0' || !(value > 0)) fail(kUsage);
  return value;
}

// Makes feedsum index with the routine named, to compare the routines on one
// processor; returns its name, or the name of the one chosen by default.
std::string useRoutine(int argc, char** argv) {
  namespace structural = feedsum::scan::structural;
  const std::string name = argc > 2 ? argv[2] : "";
  if (name.empty()) return "the widest this processor runs";
  if (name == "portable") {
    structural::use(&structural::portable);
#if FEEDSUM_SCAN_SSE2
  } else if (name == "sse2") {
    structural::use(&structural::sse2);
#endif
#if FEEDSUM_SCAN_AVX2
  } else if (name == "avx2" && feedsum::scan::avx2::available()) {
    structural::use(&structural::avx2);
  } else if (name == "avx512" && feedsum::scan::avx512::available()) {
    structural::use(&structural::avx512);
#endif
  } else {
    fail(std::string(kUsage) + ": this build or processor has no routine " + name);
  }
  return name;
}

Feed makeFeed(std::string label, std::string body) {
  Feed feed;
  feed.label = std::move(label);
  feed.body = std::move(body);
  feed.padded = simdjson::padded_string(feed.body);
  return feed;
}

// The decode as a run does it: the body arriving in slices.
DecodeResult decodeInSlices(const std::string& body) {
  feedsum::FeedDecoder decoder;
  bool wantsMore = true;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += kSliceBytes) {
    wantsMore = decoder.write(std::string_view(body).substr(at, kSliceBytes));
  }
  if (wantsMore) decoder.end();
  return decoder.takeResult();
}

std::vector<Contender> makeContenders() {
  // Shared so that each parser keeps its buffers from one call to the next.
  auto normal = std::make_shared<feedsum::SimdjsonNormalFeedDecoder>();
  auto checking = std::make_shared<feedsum::SimdjsonFeedDecoder>();
  auto sax = std::make_shared<feedsum::RapidjsonFeedDecoder>();
  const auto decodeWhole = [](const Feed& feed) { return feedsum::decodeFeed(feed.body); };
  return {
      {"feedsum::decodeFeed", decodeWhole, Role::kOurs},
      {"feedsum, in 128 KB slices", [](const Feed& feed) { return decodeInSlices(feed.body); }, Role::kOurs},
      {"simdjson On-Demand, normal use", [normal](const Feed& feed) { return normal->decode(feed.padded); }},
      {"simdjson On-Demand, every value checked",
       [checking](const Feed& feed) { return checking->decode(feed.padded); }},
      {"RapidJSON SAX Reader", [sax](const Feed& feed) { return sax->decode(feed.body); }},
      {"feedsum::decodeFeed again (noise)", decodeWhole, Role::kAnchorAgain},
  };
}

EventList recordsOrFail(const Contender& contender, const Feed& feed) {
  DecodeResult result = contender.decode(feed);
  if (const auto* error = std::get_if<feedsum::DecodeError>(&result)) {
    fail(std::string(contender.name) + " failed on the " + feed.label + " feed: " + error->description);
  }
  return std::get<EventList>(std::move(result));
}

// FNV-1a, over each field's length and bytes in turn, so that no two
// different records run together into the same bytes.
class Digest {
 public:
  void add(std::string_view text) {
    add(static_cast<std::uint64_t>(text.size()));
    for (const char c : text) byte(static_cast<unsigned char>(c));
  }
  void add(std::uint64_t number) {
    for (int shift = 0; shift < 64; shift += 8) byte(static_cast<unsigned char>(number >> shift));
  }
  std::uint64_t value() const { return state_; }

 private:
  void byte(unsigned char b) { state_ = (state_ ^ b) * 0x100000001b3u; }

  std::uint64_t state_ = 0xcbf29ce484222325u;
};

// Every field of one record. The text fields are read as string views, as
// any record type that holds text must allow.
std::uint64_t digestOf(const Objects& event) {
  Digest digest;
  for (const std::string_view text :
       {std::string_view(event.UserId), std::string_view(event.Type), std::string_view(event.Repo.Name),
        std::string_view(event.Repo.Url), std::string_view(event.Payload.Ref), std::string_view(event.Payload.RefType),
        std::string_view(event.Payload.FullRef), std::string_view(event.Payload.MasterBranch),
        std::string_view(event.Payload.Desc), std::string_view(event.Payload.PusherType),
        std::string_view(event.CreatedAt)}) {
    digest.add(text);
  }
  digest.add(static_cast<std::uint64_t>(event.Repo.Id));
  digest.add(std::uint64_t{event.Public});
  return digest.value();
}

std::vector<std::uint64_t> digestsOf(const EventList& events) {
  std::vector<std::uint64_t> digests;
  digests.reserve(events.size());
  for (const Objects& event : events) digests.push_back(digestOf(event));
  return digests;
}

std::uint64_t digestOfList(const std::vector<std::uint64_t>& recordDigests) {
  Digest digest;
  digest.add(static_cast<std::uint64_t>(recordDigests.size()));
  for (const std::uint64_t record : recordDigests) digest.add(record);
  return digest.value();
}

std::string hex(std::uint64_t number) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(number));
  return text;
}

// Decodes `feed` with every contender and stops the program unless the
// records of each have the digest of the first's. Returns the number of
// records and the digest of the list.
std::pair<std::size_t, std::uint64_t> checkAgreement(const std::vector<Contender>& contenders, const Feed& feed) {
  const std::vector<std::uint64_t> expected = digestsOf(recordsOrFail(contenders.front(), feed));
  const std::uint64_t expectedDigest = digestOfList(expected);
  for (auto contender = contenders.begin() + 1; contender != contenders.end(); ++contender) {
    const std::vector<std::uint64_t> records = digestsOf(recordsOrFail(*contender, feed));
    const std::uint64_t digest = digestOfList(records);
    if (digest == expectedDigest) continue;
    const auto first = std::mismatch(records.begin(), records.end(), expected.begin(), expected.end()).first;
    fail(std::string(contender->name) + " and " + std::string(contenders.front().name) + " disagree on the " +
         feed.label + " feed: digest " + hex(digest) + " against " + hex(expectedDigest) + ", " +
         std::to_string(records.size()) + " against " + std::to_string(expected.size()) +
         " records, first difference at record " + std::to_string(first - records.begin()));
  }
  return {expected.size(), expectedDigest};
}

// Seconds per decode over one sample of `iterations` decodes. The results
// are freed after the clock stops: freeing them is not decoding.
double timeSample(const Contender& contender, const Feed& feed, int iterations) {
  std::vector<DecodeResult> results;
  results.reserve(static_cast<std::size_t>(iterations));
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < iterations; ++i) results.push_back(contender.decode(feed));
  return secondsSince(start) / iterations;
}

// The decodes that fill a sample, from the fastest of a few short trials: a
// single decode, timed cold and perhaps while the machine is busy, could
// make a sample so short that cold caches weigh on it.
int iterationsFilling(double sampleSeconds, const Contender& contender, const Feed& feed) {
  constexpr int kTrials = 5;
  constexpr double kTrialSeconds = 0.005;
  double fastest = timeSample(contender, feed, 1);
  for (int trial = 0; trial < kTrials; ++trial) {
    const int iterations = std::clamp(static_cast<int>(kTrialSeconds / fastest), 1, 1000000);
    fastest = std::min(fastest, timeSample(contender, feed, iterations));
  }
  return std::clamp(static_cast<int>(sampleSeconds / fastest), 1, 1000000);
}

// The contenders take turns sample by sample, each round starting with the
// next one, so that load from elsewhere on the machine, and whatever one
// decode leaves in the caches, falls on all of them alike.
std::vector<Samples> timeAll(const std::vector<Contender>& contenders, const Feed& feed, int samples,
                             double sampleSeconds) {
  std::vector<int> iterations;
  for (const Contender& contender : contenders) {
    iterations.push_back(sampleSeconds > 0 ? iterationsFilling(sampleSeconds, contender, feed) : 1);
  }
  std::vector<Samples> seconds(contenders.size());
  for (int sample = 0; sample < samples; ++sample) {
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
      const std::size_t i = (static_cast<std::size_t>(sample) + turn) % contenders.size();
      seconds[i].push_back(timeSample(contenders[i], feed, iterations[i]));
    }
  }
  return seconds;
}

std::string formatDuration(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%9.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%9.1f us", seconds * 1e6);
  }
  return text;
}

void printTimings(const std::vector<Contender>& contenders, const Feed& feed, const std::vector<Samples>& seconds) {
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    const double middle = median(seconds[i]);
    const double best = *std::min_element(seconds[i].begin(), seconds[i].end());
    std::printf("%-40s %-10s %s %s %9.1f\n", std::string(contenders[i].name).c_str(), feed.label.c_str(),
                formatDuration(middle).c_str(), formatDuration(best).c_str(), megabytes(feed.body.size()) / middle);
  }
}

void printRatios(const std::vector<Contender>& contenders, const std::vector<Feed>& feeds,
                 const std::vector<std::vector<Samples>>& secondsPerFeed) {
  std::vector<std::size_t> ours;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    if (contenders[i].role == Role::kOurs) ours.push_back(i);
  }
  std::printf("\nfeedsum's time / the baseline's: the median of the rounds' ratios (below 1: feedsum is faster)\n");
  std::printf("%-40s", "baseline");
  for (const Feed& feed : feeds) {
    for (const std::size_t i : ours) std::printf(" %*s", 12, (feed.label + (i == ours.front() ? "" : "*")).c_str());
  }
  std::printf("\n");
  for (std::size_t baseline = 0; baseline < contenders.size(); ++baseline) {
    if (contenders[baseline].role == Role::kOurs) continue;
    std::printf("%-40s", std::string(contenders[baseline].name).c_str());
    for (const std::vector<Samples>& seconds : secondsPerFeed) {
      for (const std::size_t i : ours) std::printf(" %12.3f", pairedRatio(seconds[i], seconds[baseline]));
    }
    std::printf("\n");
  }
  std::printf("(* feedsum in 128 KB slices; otherwise feedsum::decodeFeed on the whole body)\n");
}

// Says so when load from elsewhere on the machine made the anchor differ
// from itself by more than the tolerance, which no ratio of that run can be
// trusted to beat.
void warnOfNoise(const std::vector<Contender>& contenders, const std::vector<Feed>& feeds,
                 const std::vector<std::vector<Samples>>& secondsPerFeed) {
  for (std::size_t again = 0; again < contenders.size(); ++again) {
    if (contenders[again].role != Role::kAnchorAgain) continue;
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      const double noise = pairedRatio(secondsPerFeed[f].front(), secondsPerFeed[f][again]);
      if (std::abs(noise - 1) <= kNoiseTolerance) continue;
      std::printf(
          "NOISY RUN: feedsum::decodeFeed against itself gives %.3f on the %s feed, more than %.0f%% from 1;"
          " take the run again\n",
          noise, feeds[f].label.c_str(), kNoiseTolerance * 100);
    }
  }
}

struct MemoryUse {
  std::size_t peak = 0;      // most held at once during the decode
  std::size_t retained = 0;  // held by the result when the decode returns
};

// Heap that decodeFeed takes beyond what is already allocated, the input
// among it.
MemoryUse measureDecodeMemory(const Feed& feed) {
  feedsum::resetAllocationPeak();
  const std::size_t before = feedsum::allocatedBytes();
  const DecodeResult result = feedsum::decodeFeed(feed.body);
  return {feedsum::peakAllocatedBytes() - before, feedsum::allocatedBytes() - before};
}

void printMemory(const Feed& feed, const MemoryUse& use) {
  const double body = static_cast<double>(feed.body.size());
  std::printf("\nheap of feedsum::decodeFeed on the %s feed, beyond the input:\n", feed.label.c_str());
  std::printf("  peak during the decode       %8.2f MB = %.4f x body\n", megabytes(use.peak),
              static_cast<double>(use.peak) / body);
  std::printf("  held by the records returned %8.2f MB = %.4f x body\n", megabytes(use.retained),
              static_cast<double>(use.retained) / body);
}

std::string sizeLabel(double megabytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%g MB", megabytes);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double targetMegabytes = parseMegabytes(argc, argv);
  const std::string routine = useRoutine(argc, argv);
  const Clock::time_point generationStart = Clock::now();
  std::vector<Feed> feeds;
  feeds.push_back(
      makeFeed(sizeLabel(targetMegabytes),
               feedsum::generateFeed(static_cast<std::size_t>(targetMegabytes * kBytesPerMegabyte), kSeed)));
  feeds.push_back(makeFeed(std::to_string(kPageEvents) + " events", feedsum::generateFeedOfEvents(kPageEvents, kSeed)));
  const double generationSeconds = secondsSince(generationStart);

  const std::vector<Contender> contenders = makeContenders();
  std::vector<std::uint64_t> digests;
  for (Feed& feed : feeds) {
    const auto [events, digest] = checkAgreement(contenders, feed);
    feed.events = events;
    digests.push_back(digest);
  }

  std::printf("seed %llu; 1 MB = 10^6 bytes; feedsum indexes with %s\n", static_cast<unsigned long long>(kSeed),
              routine.c_str());
  // simdjson indexes the input with a kernel chosen at run time, but its
  // On-Demand API reads values with code built for the compiler's target.
  std::printf("simdjson kernels: %s for indexing, %s for reading values\n",
              simdjson::get_active_implementation()->name().c_str(),
              SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    std::printf("%s feed: %zu bytes, %zu events, records' digest %s\n", feeds[i].label.c_str(), feeds[i].body.size(),
                feeds[i].events, hex(digests[i]).c_str());
  }
  std::printf("generated in %.2f s; every decoder's records have that digest\n\n", generationSeconds);
  std::printf("%-40s %-10s %12s %12s %9s\n", "decoder", "feed", "median", "best", "MB/s");

  const std::vector<std::vector<Samples>> seconds = {
      timeAll(contenders, feeds[0], kLargeFeedSamples, 0),
      timeAll(contenders, feeds[1], kPageSamples, kPageSampleSeconds),
  };
  printTimings(contenders, feeds[0], seconds[0]);
  printTimings(contenders, feeds[1], seconds[1]);
  printRatios(contenders, feeds, seconds);
  warnOfNoise(contenders, feeds, seconds);
  printMemory(feeds[0], measureDecodeMemory(feeds[0]));
  return 0;
}
