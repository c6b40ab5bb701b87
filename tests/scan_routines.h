// The byte scanner routines this build compiles in, each under its name, and
// a byte-at-a-time reference to hold them to. Shared by the scanner's unit
// tests and its fuzz target.
#pragma once

#include <array>
#include <ostream>
#include <string_view>
#include <vector>

#include "byte_scan.h"

namespace feedsum::scan::testing {

using FindFn = const char* (*)(const char*, const char*);

// Every stop kind, in the order of ScanRoutine::find.
inline constexpr std::array<Stop, 2> kAllStops = {Stop::kStringSpecial, Stop::kStringDecode};

// One way of scanning: a routine by name, or the dispatching entry points.
struct ScanRoutine {
  std::string_view name;
  bool (*usable)();                           // whether this processor runs it
  std::array<FindFn, kAllStops.size()> find;  // by the index of the stop kind in kAllStops
  FindFn skipSpace;                           // nullptr when the routine has none
};

// Shows a routine by its name in test output.
inline void PrintTo(const ScanRoutine& routine, std::ostream* out) { *out << routine.name; }

inline bool always() { return true; }

#define FEEDSUM_SCAN_FINDS(f) \
  { &f<Stop::kStringSpecial>, &f<Stop::kStringDecode> }

// The routines compiled into this build, the portable loop first, then the
// dispatching find and skipSpace and the long-run entry.
inline std::vector<ScanRoutine> compiledRoutines() {
  std::vector<ScanRoutine> routines = {{"portable", &always, FEEDSUM_SCAN_FINDS(portable::find), &portable::skipSpace}};
#if FEEDSUM_SCAN_SSE2
  routines.push_back({"sse2", &always, FEEDSUM_SCAN_FINDS(sse2::find), &sse2::skipSpace});
#endif
#if FEEDSUM_SCAN_AVX2
  routines.push_back({"avx2", &avx2::available, FEEDSUM_SCAN_FINDS(avx2::find), nullptr});
#endif
#if FEEDSUM_SCAN_NEON
  routines.push_back({"neon", &always, FEEDSUM_SCAN_FINDS(neon::find), &neon::skipSpace});
#endif
  routines.push_back({"dispatch", &always, FEEDSUM_SCAN_FINDS(find), &skipSpace});
  routines.push_back({"wide", &always, FEEDSUM_SCAN_FINDS(findWide), nullptr});
  return routines;
}

#undef FEEDSUM_SCAN_FINDS

// The bytes each kind stops at, listed out rather than computed the way the
// scanners compute them.
inline std::array<bool, 256> stopTable(Stop stop) {
  std::array<bool, 256> table{};
  table['"'] = table['\\'] = true;
  switch (stop) {
    case Stop::kStringSpecial:
      for (int c = 0x00; c <= 0x1F; ++c) table[c] = true;
      break;
    case Stop::kStringDecode:
      for (int c = 0x80; c <= 0xFF; ++c) table[c] = true;
      break;
  }
  return table;
}

// The bytes skipSpace passes over.
inline std::array<bool, 256> spaceTable() {
  std::array<bool, 256> table{};
  table[' '] = table['\n'] = table['\t'] = table['\r'] = true;
  return table;
}

// The reference answer: the first byte in [p, end) that `table` marks, or end.
inline const char* firstMarked(const std::array<bool, 256>& table, const char* p, const char* end) {
  while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The reference answer for skipSpace.
inline const char* firstUnmarked(const std::array<bool, 256>& table, const char* p, const char* end) {
  while (p < end && table[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace feedsum::scan::testing
