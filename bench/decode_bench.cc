// decode_bench [MEGABYTES]: times feedsum::decodeFeed against simdjson's
// On-Demand API and RapidJSON's SAX Reader, each validating the whole feed
// and filling the same records, on a generated feed of MEGABYTES (default
// 100; 1 MB = 10^6 bytes) and on a page of 30 events; then measures the heap
// that decodeFeed needs beyond the input on the large feed. On-Demand that
// leaves unread values unchecked is timed too, to show what validation costs
// it, but is not one of the baselines.

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "simdjson_feed_decoder.h"

namespace {

using feedsum::DecodeResult;
using feedsum::EventList;
using feedsum::Objects;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 20240514;
constexpr double kDefaultMegabytes = 100;
constexpr double kBytesPerMegabyte = 1e6;
constexpr std::size_t kPageEvents = 30;
// The size of the slices that the gzip inflater hands the decoder.
constexpr std::size_t kSliceBytes = 128 * 1024;
constexpr int kLargeFeedSamples = 5;
constexpr int kPageSamples = 9;
// Each sample on the page repeats the decode for about this long, so that
// the clock's resolution and one-off stalls do not matter.
constexpr double kPageSampleSeconds = 0.05;

struct Feed {
  std::string label;
  std::string body;
  simdjson::padded_string padded;  // simdjson reads past the end of its input
  std::size_t events = 0;
};

struct Contender {
  std::string_view name;
  std::function<DecodeResult(const Feed&)> decode;
  bool baseline = true;  // compared with feedsum in the ratio table
};

struct Timing {
  double medianSeconds = 0;
  double bestSeconds = 0;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
  std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / kBytesPerMegabyte; }

double parseMegabytes(int argc, char** argv) {
  if (argc < 2) return kDefaultMegabytes;
  char* end = nullptr;
  const double value = std::strtod(argv[1], &end);
  if (argc > 2 || *end != '\0' || !(value > 0)) fail("usage: decode_bench [MEGABYTES]");
  return value;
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
  auto onDemand = std::make_shared<feedsum::SimdjsonFeedDecoder>(feedsum::SimdjsonFeedDecoder::Unread::kValidate);
  auto onDemandSkipping = std::make_shared<feedsum::SimdjsonFeedDecoder>(feedsum::SimdjsonFeedDecoder::Unread::kSkip);
  auto sax = std::make_shared<feedsum::RapidjsonFeedDecoder>();
  return {
      {"feedsum::decodeFeed", [](const Feed& feed) { return feedsum::decodeFeed(feed.body); }, false},
      {"feedsum, in 128 KB slices", [](const Feed& feed) { return decodeInSlices(feed.body); }, false},
      {"simdjson On-Demand", [onDemand](const Feed& feed) { return onDemand->decode(feed.padded); }, true},
      {"RapidJSON SAX Reader", [sax](const Feed& feed) { return sax->decode(feed.body); }, true},
      {"simdjson On-Demand, unread unchecked",
       [onDemandSkipping](const Feed& feed) { return onDemandSkipping->decode(feed.padded); }, false},
  };
}

EventList recordsOrFail(const Contender& contender, const Feed& feed) {
  DecodeResult result = contender.decode(feed);
  if (const auto* error = std::get_if<feedsum::DecodeError>(&result)) {
    fail(std::string(contender.name) + " failed on the " + feed.label + " feed: " + error->description);
  }
  return std::get<EventList>(std::move(result));
}

std::size_t firstDifference(const EventList& a, const EventList& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Decodes `feed` with every contender and stops the program unless they all
// fill the same records as the first. Returns the number of records.
std::size_t checkAgreement(const std::vector<Contender>& contenders, const Feed& feed) {
  const EventList expected = recordsOrFail(contenders.front(), feed);
  for (auto contender = contenders.begin() + 1; contender != contenders.end(); ++contender) {
    const EventList records = recordsOrFail(*contender, feed);
    if (records == expected) continue;
    fail(std::string(contender->name) + " and " + std::string(contenders.front().name) + " disagree on the " +
         feed.label + " feed: " + std::to_string(records.size()) + " against " + std::to_string(expected.size()) +
         " records, first difference at record " + std::to_string(firstDifference(records, expected)));
  }
  return expected.size();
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

int iterationsFilling(double sampleSeconds, const Contender& contender, const Feed& feed) {
  const double once = timeSample(contender, feed, 1);
  return std::clamp(static_cast<int>(sampleSeconds / once), 1, 1000000);
}

Timing summarize(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], seconds.front()};
}

// The contenders take turns sample by sample, so that load from elsewhere on
// the machine falls on all of them alike.
std::vector<Timing> timeAll(const std::vector<Contender>& contenders, const Feed& feed, int samples,
                            double sampleSeconds) {
  std::vector<int> iterations;
  for (const Contender& contender : contenders) {
    iterations.push_back(sampleSeconds > 0 ? iterationsFilling(sampleSeconds, contender, feed) : 1);
  }
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int sample = 0; sample < samples; ++sample) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      seconds[i].push_back(timeSample(contenders[i], feed, iterations[i]));
    }
  }
  std::vector<Timing> timings;
  for (std::vector<double>& samplesOfOne : seconds) timings.push_back(summarize(std::move(samplesOfOne)));
  return timings;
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

void printTimings(const std::vector<Contender>& contenders, const Feed& feed, const std::vector<Timing>& timings) {
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    const Timing& timing = timings[i];
    std::printf("%-38s %-10s %s %s %9.1f\n", std::string(contenders[i].name).c_str(), feed.label.c_str(),
                formatDuration(timing.medianSeconds).c_str(), formatDuration(timing.bestSeconds).c_str(),
                megabytes(feed.body.size()) / timing.medianSeconds);
  }
}

void printRatios(const std::vector<Contender>& contenders, const std::vector<Feed>& feeds,
                 const std::vector<std::vector<Timing>>& timingsPerFeed) {
  std::printf("\nfeedsum time / baseline time, medians (below 1: feedsum is faster)\n");
  std::printf("%-38s", "baseline");
  for (const Feed& feed : feeds) std::printf(" %10s", feed.label.c_str());
  std::printf("\n");
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    if (!contenders[i].baseline) continue;
    std::printf("%-38s", std::string(contenders[i].name).c_str());
    for (const std::vector<Timing>& timings : timingsPerFeed) {
      std::printf(" %10.2f", timings.front().medianSeconds / timings[i].medianSeconds);
    }
    std::printf("\n");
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
  const Clock::time_point generationStart = Clock::now();
  std::vector<Feed> feeds;
  feeds.push_back(
      makeFeed(sizeLabel(targetMegabytes),
               feedsum::generateFeed(static_cast<std::size_t>(targetMegabytes * kBytesPerMegabyte), kSeed)));
  feeds.push_back(makeFeed(std::to_string(kPageEvents) + " events", feedsum::generateFeedOfEvents(kPageEvents, kSeed)));
  const double generationSeconds = secondsSince(generationStart);

  const std::vector<Contender> contenders = makeContenders();
  for (Feed& feed : feeds) feed.events = checkAgreement(contenders, feed);

  std::printf("seed %llu; 1 MB = 10^6 bytes\n", static_cast<unsigned long long>(kSeed));
  // simdjson indexes the input with a kernel chosen at run time, but its
  // On-Demand API reads values with code built for the compiler's target.
  std::printf("simdjson kernels: %s for indexing, %s for reading values\n",
              simdjson::get_active_implementation()->name().c_str(),
              SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
  for (const Feed& feed : feeds) {
    std::printf("%s feed: %zu bytes, %zu events\n", feed.label.c_str(), feed.body.size(), feed.events);
  }
  std::printf("generated in %.2f s; all decoders fill the same records\n\n", generationSeconds);
  std::printf("%-38s %-10s %12s %12s %9s\n", "decoder", "feed", "median", "best", "MB/s");

  const std::vector<std::vector<Timing>> timings = {
      timeAll(contenders, feeds[0], kLargeFeedSamples, 0),
      timeAll(contenders, feeds[1], kPageSamples, kPageSampleSeconds),
  };
  printTimings(contenders, feeds[0], timings[0]);
  printTimings(contenders, feeds[1], timings[1]);
  printRatios(contenders, feeds, timings);
  printMemory(feeds[0], measureDecodeMemory(feeds[0]));
  return 0;
}
