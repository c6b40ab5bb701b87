// What the benchmarks make of their samples: timings taken in rounds, each
// round timing every contender once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace feedsum::bench {

// The median of `values`, which must not be empty: the middle one, or the
// mean of the two middle ones.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median over the rounds of `a`'s time over `b`'s in the same round,
// which load that comes and goes moves less than a ratio of medians. Both
// hold one sample a round.
inline double pairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  ratios.reserve(a.size());
  for (std::size_t round = 0; round < a.size(); ++round) ratios.push_back(a[round] / b[round]);
  return median(std::move(ratios));
}

}  // namespace feedsum::bench
