// What every fuzz target asserts with: a failed check aborts, which libFuzzer
// reports as a crash with the input that caused it, and the corpus replay as
// a failed test.
#pragma once

#include <cstdlib>

namespace feedsum::fuzzing {

// Aborts unless `condition` holds.
inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace feedsum::fuzzing
