// anchor_bench FEED SAMPLES SAMPLE_SECONDS [MODE [ROUTINE]]: times the
// working tree's decoder against an anchor commit's, both in this one
// program (see anchor_bench.sh), on the feed in the file FEED.
//
// MODE is `whole` (decodeFeed of the whole body, the default), `slices` (the
// body handed over in 128 KB pieces) or `walk` (the walk alone, with a
// visitor that fills nothing). With the records filled, simdjson's On-Demand
// API fills the same records from the whole body beside them, in its normal
// use and checking every value (as decode_bench). ROUTINE makes the working
// tree index with that routine (portable, sse2, avx2, avx512, neon) rather
// than the widest, and the anchor too where it has that routine.
//
// The contenders take turns sample by sample, starting one further along
// each round, so that load from elsewhere on the machine falls on all alike;
// the anchor runs twice, and its ratio to itself is the noise floor of the
// run. Each sample repeats a decode for about SAMPLE_SECONDS (0: once).

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sample_statistics.h"
#include "simdjson_feed_decoder.h"
#include "simdjson_normal_feed_decoder.h"

// The entry points of anchor_bench_entry.cc, once for each tree.
namespace feedsum::bench {
double decodeSeconds(std::string_view body, std::size_t slice, int iterations, std::size_t* events);
double walkSeconds(std::string_view body, int iterations, std::size_t* valueEnd);
bool useRoutine(std::string_view name);
}  // namespace feedsum::bench

namespace feedsum_anchor::bench {
double decodeSeconds(std::string_view body, std::size_t slice, int iterations, std::size_t* events);
double walkSeconds(std::string_view body, int iterations, std::size_t* valueEnd);
bool useRoutine(std::string_view name);
}  // namespace feedsum_anchor::bench

namespace {

using feedsum::bench::median;
using feedsum::bench::pairedRatio;

constexpr const char* kUsage = "usage: anchor_bench FEED SAMPLES SAMPLE_SECONDS [whole|slices|walk [ROUTINE]]";
constexpr std::size_t kSliceBytes = 128 * 1024;

// One decoder under timing: seconds per decode for a number of decodes,
// with what it found (events, or where the value ends) in `found`.
using Timed = std::function<double(int iterations, std::size_t* found)>;

struct Contender {
  const char* name;
  Timed decode;
  int iterations = 1;
  std::vector<double> seconds;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "anchor_bench: %s\n", message.c_str());
  std::exit(2);
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

template <class Decoder>
double simdjsonSeconds(Decoder& decoder, const simdjson::padded_string& body, int iterations, std::size_t* events) {
  std::vector<feedsum::DecodeResult> results;
  results.reserve(static_cast<std::size_t>(iterations));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) results.push_back(decoder.decode(body));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto* list = std::get_if<feedsum::EventList>(&results.front());
  *events = list == nullptr ? 0 : list->size();
  return seconds / iterations;
}

// The two trees' decoders in `mode`: the anchor, the working tree, the
// anchor again.
std::vector<Contender> treeContenders(const std::string& mode, std::string_view body) {
  if (mode == "walk") {
    const Timed anchor = [body](int n, std::size_t* found) {
      return feedsum_anchor::bench::walkSeconds(body, n, found);
    };
    return {{"anchor", anchor},
            {"working tree", [body](int n, std::size_t* found) { return feedsum::bench::walkSeconds(body, n, found); }},
            {"anchor again", anchor}};
  }
  const std::size_t slice = mode == "slices" ? kSliceBytes : body.size();
  const Timed anchor = [body, slice](int n, std::size_t* found) {
    return feedsum_anchor::bench::decodeSeconds(body, slice, n, found);
  };
  return {{"anchor", anchor},
          {"working tree",
           [body, slice](int n, std::size_t* found) { return feedsum::bench::decodeSeconds(body, slice, n, found); }},
          {"anchor again", anchor}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) fail(kUsage);
  const std::string mode = argc > 4 ? argv[4] : "whole";
  if (mode != "whole" && mode != "slices" && mode != "walk") fail(std::string(kUsage) + ": no mode " + mode);
  const std::string routine = argc > 5 ? argv[5] : "";
  if (!routine.empty() && !feedsum::bench::useRoutine(routine)) {
    fail("the working tree has no routine " + routine + " for this processor");
  }
  const bool anchorTakesRoutine = !routine.empty() && feedsum_anchor::bench::useRoutine(routine);
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const simdjson::padded_string padded(body);
  const int samples = std::max(1, std::atoi(argv[2]));
  const double sampleSeconds = std::atof(argv[3]);

  std::vector<Contender> contenders = treeContenders(mode, body);
  feedsum::SimdjsonNormalFeedDecoder normal;
  feedsum::SimdjsonFeedDecoder checking;
  if (mode != "walk") {
    contenders.push_back({"simdjson On-Demand, normal use",
                          [&](int n, std::size_t* found) { return simdjsonSeconds(normal, padded, n, found); }});
    contenders.push_back({"simdjson On-Demand, every value checked",
                          [&](int n, std::size_t* found) { return simdjsonSeconds(checking, padded, n, found); }});
  }
  std::printf("%s: %zu bytes, %s; index routine: working tree %s, anchor %s\n", argv[1], body.size(), mode.c_str(),
              routine.empty() ? "the widest" : routine.c_str(),
              anchorTakesRoutine ? routine.c_str() : "its own choice");
  for (Contender& contender : contenders) {
    std::size_t found = 0;
    contender.decode(1, &found);  // the first decode pays for cold caches and the parser's buffers
    const double once = contender.decode(1, &found);
    if (once < 0) fail(std::string("the ") + contender.name + " has no walker of its own");
    contender.iterations = sampleSeconds > 0 ? std::clamp(static_cast<int>(sampleSeconds / once), 1, 100000) : 1;
    std::printf("%-40s %zu %s, %d runs a sample\n", contender.name, found, mode == "walk" ? "bytes walked" : "events",
                contender.iterations);
  }
  for (int round = 0; round < samples; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& contender = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      std::size_t found = 0;
      contender.seconds.push_back(contender.decode(contender.iterations, &found));
    }
  }
  for (const Contender& contender : contenders) {
    std::printf("%-40s median %10.1f us, best %10.1f us\n", contender.name, median(contender.seconds) * 1e6,
                minimum(contender.seconds) * 1e6);
  }
  const Contender& anchor = contenders[0];
  const Contender& working = contenders[1];
  const Contender& again = contenders[2];
  std::printf("working tree / anchor, paired           %.3f (best %.3f)\n",
              pairedRatio(working.seconds, anchor.seconds), minimum(working.seconds) / minimum(anchor.seconds));
  std::printf("anchor again / anchor (noise)           %.3f (best %.3f)\n", pairedRatio(again.seconds, anchor.seconds),
              minimum(again.seconds) / minimum(anchor.seconds));
  if (contenders.size() > 3) {
    std::printf("working tree / On-Demand normal use     %.3f\n", pairedRatio(working.seconds, contenders[3].seconds));
    std::printf("anchor / On-Demand normal use           %.3f\n", pairedRatio(anchor.seconds, contenders[3].seconds));
    std::printf("working tree / On-Demand checking all   %.3f\n", pairedRatio(working.seconds, contenders[4].seconds));
  }
  return 0;
}
