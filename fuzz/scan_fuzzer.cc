// Holds every byte scanner routine compiled into the build to a
// byte-at-a-time loop on arbitrary bytes: each stop kind and skipSpace, from
// each of the first sixteen offsets (so every alignment) to the end; and
// every structural index routine, on the bytes whole and in pieces whose
// sizes the bytes themselves give, so that pieces end at arbitrary places.
//
// Input layout: the bytes to scan, as they are. They are copied into a heap
// block of exactly their size, so that a read past the end is caught by
// AddressSanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "byte_scan.h"
#include "check.h"
#include "scan_routines.h"

namespace {

using feedsum::fuzzing::check;

using feedsum::scan::testing::IndexRoutineByName;
using feedsum::scan::testing::ScanRoutine;

// The routines of a list that this processor runs.
template <class Routine>
std::vector<Routine> usable(const std::vector<Routine>& routines) {
  std::vector<Routine> runnable;
  for (const Routine& routine : routines) {
    if (routine.usable()) runnable.push_back(routine);
  }
  return runnable;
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

void checkIndex(const std::vector<IndexRoutineByName>& routines, std::string_view input) {
  namespace t = feedsum::scan::testing;
  const t::IndexFound expected = t::referencePositions(input);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < std::min<std::size_t>(input.size(), 8); ++i) {
    pieces.push_back(1 + static_cast<unsigned char>(input[i]) % 97);
  }
  for (const IndexRoutineByName& routine : routines) {
    check(t::positionsInPieces(routine.index, input, {}) == expected);
    check(t::positionsInPieces(routine.index, input, pieces) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ScanRoutine> routines = usable(feedsum::scan::testing::compiledRoutines());
  static const std::vector<IndexRoutineByName> indexRoutines = usable(feedsum::scan::testing::compiledIndexRoutines());
  const auto bytes = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* end = bytes.get() + size;
  for (std::size_t start = 0; start <= std::min<std::size_t>(size, 16); ++start) {
    checkRange(routines, bytes.get() + start, end);
  }
  checkIndex(indexRoutines, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
