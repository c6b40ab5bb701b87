// Holds every byte scanner routine compiled into the build to a
// byte-at-a-time loop on arbitrary bytes: each stop kind and skipSpace, from
// each of the first sixteen offsets (so every alignment) to the end.
//
// Input layout: the bytes to scan, as they are. They are copied into a heap
// block of exactly their size, so that a read past the end is caught by
// AddressSanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_scan.h"
#include "check.h"
#include "scan_routines.h"

namespace {

using feedsum::fuzzing::check;

using feedsum::scan::testing::ScanRoutine;

// The routines this processor runs.
std::vector<ScanRoutine> usableRoutines() {
  std::vector<ScanRoutine> usable;
  for (const ScanRoutine& routine : feedsum::scan::testing::compiledRoutines()) {
    if (routine.usable()) usable.push_back(routine);
  }
  return usable;
}

void checkRange(const std::vector<ScanRoutine>& routines, const char* p, const char* end) {
  namespace t = feedsum::scan::testing;
  static const auto spaces = t::spaceTable();
  for (std::size_t kind = 0; kind < t::kAllStops.size(); ++kind) {
    const auto table = t::stopTable(t::kAllStops[kind]);
    const char* expected = t::firstMarked(table, p, end);
    for (const ScanRoutine& routine : routines) check(routine.find[kind](p, end) == expected);
  }
  const char* expected = t::firstUnmarked(spaces, p, end);
  for (const ScanRoutine& routine : routines) {
    if (routine.skipSpace != nullptr) check(routine.skipSpace(p, end) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ScanRoutine> routines = usableRoutines();
  const auto bytes = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* end = bytes.get() + size;
  for (std::size_t start = 0; start <= std::min<std::size_t>(size, 16); ++start) {
    checkRange(routines, bytes.get() + start, end);
  }
  return 0;
}
