// anchor_bench FEED SAMPLES SAMPLE_SECONDS: times the working tree's
// decodeFeed against an anchor commit's, both in this one program (see
// anchor_bench.sh), with simdjson's On-Demand API filling the same records
// beside them. The contenders take turns sample by sample, starting one
// further along each round, so that load from elsewhere on the machine falls
// on all alike; the anchor runs twice, and its ratio to itself is the noise
// floor of the run. Each sample repeats a decode for about SAMPLE_SECONDS (0:
// once).

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "simdjson_feed_decoder.h"

double decodeWithAnchor(const std::string& body, int iterations, std::size_t* events);
double decodeWithWorkingTree(const std::string& body, int iterations, std::size_t* events);

namespace {

struct Contender {
  const char* name;
  std::function<double(int, std::size_t*)> decode;  // seconds per decode
  int iterations = 1;
  std::vector<double> seconds;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median over the rounds of a's time over b's in the same round.
double pairedRatio(const Contender& a, const Contender& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.seconds.size(); ++i) ratios.push_back(a.seconds[i] / b.seconds[i]);
  return median(ratios);
}

double simdjsonDecode(feedsum::SimdjsonFeedDecoder& decoder, const simdjson::padded_string& body, int iterations,
                      std::size_t* events) {
  std::vector<feedsum::DecodeResult> results;
  results.reserve(static_cast<std::size_t>(iterations));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) results.push_back(decoder.decode(body));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto* list = std::get_if<feedsum::EventList>(&results.front());
  *events = list == nullptr ? 0 : list->size();
  return seconds / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: anchor_bench FEED SAMPLES SAMPLE_SECONDS\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const simdjson::padded_string padded(body);
  const int samples = std::max(1, std::atoi(argv[2]));
  const double sampleSeconds = std::atof(argv[3]);

  feedsum::SimdjsonFeedDecoder skipping(feedsum::SimdjsonFeedDecoder::Unread::kSkip);
  feedsum::SimdjsonFeedDecoder validating(feedsum::SimdjsonFeedDecoder::Unread::kValidate);
  std::vector<Contender> contenders = {
      {"anchor", [&](int n, std::size_t* e) { return decodeWithAnchor(body, n, e); }},
      {"working tree", [&](int n, std::size_t* e) { return decodeWithWorkingTree(body, n, e); }},
      {"anchor again", [&](int n, std::size_t* e) { return decodeWithAnchor(body, n, e); }},
      {"simdjson On-Demand, unread unchecked",
       [&](int n, std::size_t* e) { return simdjsonDecode(skipping, padded, n, e); }},
      {"simdjson On-Demand, validating",
       [&](int n, std::size_t* e) { return simdjsonDecode(validating, padded, n, e); }},
  };
  std::printf("%s: %zu bytes\n", argv[1], body.size());
  for (Contender& contender : contenders) {
    std::size_t events = 0;
    const double once = contender.decode(1, &events);
    contender.iterations = sampleSeconds > 0 ? std::clamp(static_cast<int>(sampleSeconds / once), 1, 100000) : 1;
    std::printf("%-38s %zu events, %d decodes a sample\n", contender.name, events, contender.iterations);
  }
  for (int round = 0; round < samples; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& contender = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      std::size_t events = 0;
      contender.seconds.push_back(contender.decode(contender.iterations, &events));
    }
  }
  for (const Contender& contender : contenders) {
    std::printf("%-38s median %10.1f us, best %10.1f us\n", contender.name, median(contender.seconds) * 1e6,
                *std::min_element(contender.seconds.begin(), contender.seconds.end()) * 1e6);
  }
  std::printf("working tree / anchor, paired      %.3f\n", pairedRatio(contenders[1], contenders[0]));
  std::printf("anchor again / anchor (noise)      %.3f\n", pairedRatio(contenders[2], contenders[0]));
  std::printf("working tree / On-Demand unread    %.3f\n", pairedRatio(contenders[1], contenders[3]));
  std::printf("anchor / On-Demand unread          %.3f\n", pairedRatio(contenders[0], contenders[3]));
  std::printf("working tree / On-Demand validating %.3f\n", pairedRatio(contenders[1], contenders[4]));
  return 0;
}
