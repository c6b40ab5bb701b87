// side_by_side FILE MODE SAMPLES REPEATS [ROUTINE]: times the decoder of two source
// trees in one process, sample by sample in alternating order, on the feed
// in FILE; MODE is `walk` (the walk alone, with a visitor that fills
// nothing), `whole` (decodeFeed of the whole body) or `slices` (128 KB
// pieces). Each sample repeats the decode REPEATS times. Prints the medians
// and minima of each, the ratio of the new to the anchor, and the anchor
// against a second run of itself (the noise floor of that run). ROUTINE
// makes the new tree index with that routine rather than the widest
// (portable, sse2, avx2, avx512).
//
// Not part of the CMake build: each side is the same file compiled against
// its own tree with `feedsum` renamed. With ANCHOR and NEW two checkouts,
// from the folder of NEW:
//   for side in anchor:$ANCHOR fresh:$NEW; do
//     name=${side%%:*}; tree=${side#*:}
//     flags="-O3 -DNDEBUG -std=c++20 -Dfeedsum=fs_$name -I$tree/src"
//     for f in $tree/src/{byte_scan,feed,json_string,record_builder,feed_decoder,structural_scan}.cc; do
//       [ -f $f ] && g++ $flags -c $f -o $name-$(basename $f .cc).o
//     done
//     g++ $flags "-DSIDE_NAME(x)=${name}_##x" -c bench/side_by_side_decoder.cc -o $name-side.o
//   done
//   g++ -O3 -std=c++20 bench/side_by_side.cc anchor-*.o fresh-*.o -o side_by_side

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

std::size_t anchor_walk(std::string_view body);
std::size_t anchor_decode(std::string_view body, std::size_t slice);
std::size_t fresh_walk(std::string_view body);
std::size_t fresh_decode(std::string_view body, std::size_t slice);
bool fresh_useRoutine(std::string_view name);

namespace {

constexpr std::size_t kSliceBytes = 128 * 1024;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: side_by_side FILE walk|whole|slices SAMPLES REPEATS [ROUTINE]\n", stderr);
    return 2;
  }
  if (argc == 6 && !fresh_useRoutine(argv[5])) {
    std::fprintf(stderr, "side_by_side: the new tree has no routine %s for this processor\n", argv[5]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string mode = argv[2];
  const int samples = std::atoi(argv[3]);
  const int repeats = std::atoi(argv[4]);
  const std::size_t slice = mode == "slices" ? kSliceBytes : std::max<std::size_t>(body.size(), 1);

  std::size_t sink = 0;
  const auto timeOne = [&](bool fresh) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
      if (mode == "walk") {
        sink += fresh ? fresh_walk(body) : anchor_walk(body);
      } else {
        sink += fresh ? fresh_decode(body, slice) : anchor_decode(body, slice);
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / repeats;
  };
  std::vector<double> anchor, fresh, again;
  for (int sample = 0; sample < samples; ++sample) {
    if (sample % 2 == 0) {
      anchor.push_back(timeOne(false));
      again.push_back(timeOne(false));
      fresh.push_back(timeOne(true));
    } else {
      fresh.push_back(timeOne(true));
      anchor.push_back(timeOne(false));
      again.push_back(timeOne(false));
    }
  }
  std::printf(
      "%s, %s (%zu): medians anchor %.3f ms, new %.3f ms; new / anchor %.3f (minima %.3f); "
      "anchor / anchor %.3f (minima %.3f)\n",
      argv[1], mode.c_str(), sink, median(anchor) * 1e3, median(fresh) * 1e3, median(fresh) / median(anchor),
      minimum(fresh) / minimum(anchor), median(again) / median(anchor), minimum(again) / minimum(anchor));
  return 0;
}
