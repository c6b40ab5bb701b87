// The byte scanner and structural index routines this build compiles in,
// each under its name, and byte-at-a-time references to hold them to. Shared
// by the scanners' unit tests and their fuzz target.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "byte_scan.h"
#include "structural_scan.h"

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

// One structural index routine by name.
struct IndexRoutineByName {
  std::string_view name;
  bool (*usable)();  // whether this processor runs it
  IndexRoutine index;
};

// Shows a routine by its name in test output.
inline void PrintTo(const IndexRoutineByName& routine, std::ostream* out) { *out << routine.name; }

// The structural index routines compiled into this build, the portable loop
// first, then the one chosen for this processor.
inline std::vector<IndexRoutineByName> compiledIndexRoutines() {
  std::vector<IndexRoutineByName> routines = {{"portable", &always, &structural::portable}};
#if FEEDSUM_SCAN_SSE2
  routines.push_back({"sse2", &always, &structural::sse2});
#endif
#if FEEDSUM_SCAN_AVX2
  routines.push_back({"avx2", &avx2::available, &structural::avx2});
  routines.push_back({"avx512", &avx512::available, &structural::avx512});
#endif
#if FEEDSUM_SCAN_NEON
  routines.push_back({"neon", &always, &structural::neon});
#endif
  routines.push_back({"chosen", &always, structural::chosen()});
  return routines;
}

// What indexing an input finds: its positions, as offsets from the start of
// the input, up to its first fault, if it has one.
struct IndexFound {
  std::vector<std::size_t> positions;
  FaultKind fault = FaultKind::kNone;
  std::size_t faultAt = 0;      // from the start of the input
  std::uint8_t digitsSeen = 0;  // of a \u escape, before a fault of kHexDigit

  bool operator==(const IndexFound&) const = default;
};

// Shows what was found in test output.
inline void PrintTo(const IndexFound& found, std::ostream* out) {
  *out << "positions";
  for (const std::size_t at : found.positions) *out << ' ' << at;
  if (found.fault != FaultKind::kNone) {
    *out << ", fault " << static_cast<int>(found.fault) << " at " << found.faultAt << " after "
         << static_cast<int>(found.digitsSeen) << " digits";
  }
}

// The positions of `input`, worked out one byte at a time from their
// definition in structural_scan.h.
inline IndexFound referencePositions(std::string_view input) {
  const auto isHexDigit = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const std::string_view escapeLetters = "\"\\/bfnrtu";
  IndexFound found;
  const auto fault = [&found](FaultKind kind, std::size_t at, int digitsSeen) {
    found.fault = kind;
    found.faultAt = at;
    found.digitsSeen = static_cast<std::uint8_t>(digitsSeen);
    return found;
  };
  bool escaped = false;      // this byte is escaped
  bool inString = false;     // this byte is inside a string, or closes it
  bool afterScalar = false;  // the byte before belongs to a run outside strings
  int digitsDue = 0;         // of a \u escape, from this byte on
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    const bool quote = c == '"';
    const bool escapes = c == '\\' && !escaped;
    const bool op = c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool scalar = !quote && !op && !space;
    if (inString) {
      if (digitsDue > 0) {
        if (!isHexDigit(c)) return fault(FaultKind::kHexDigit, i, 4 - digitsDue);
        --digitsDue;
      } else if (escaped) {
        if (escapeLetters.find(static_cast<char>(c)) == std::string_view::npos) return fault(FaultKind::kEscape, i, 0);
        if (c == 'u') digitsDue = 4;
      } else if (c < 0x20) {
        return fault(FaultKind::kControl, i, 0);
      }
      if (quote && !escaped) inString = false;
    } else if (quote && !escaped) {
      found.positions.push_back(i);
      inString = true;
    } else if (op || (scalar && !afterScalar)) {
      found.positions.push_back(i);
    }
    escaped = escapes;
    afterScalar = scalar;
  }
  return found;
}

// What `routine` finds when `input` arrives in pieces of the sizes
// `pieceSizes` gives in turn (the rest of the input as one piece when there
// are none), with the carries kept from piece to piece. Each piece, and the
// array its positions go to (with no room beyond what a routine may write),
// is a heap block of exactly its size, so that AddressSanitizer catches any
// access past either.
inline IndexFound positionsInPieces(IndexRoutine routine, std::string_view input,
                                    const std::vector<std::size_t>& pieceSizes) {
  IndexFound found;
  ScanCarries carries;
  std::size_t next = 0;
  for (std::size_t at = 0; at < input.size(); ++next) {
    const std::size_t size =
        pieceSizes.empty() ? input.size() - at : std::min(pieceSizes[next % pieceSizes.size()], input.size() - at);
    const auto piece = std::make_unique<char[]>(size);
    std::copy_n(input.data() + at, size, piece.get());
    const auto out = std::make_unique<std::uint32_t[]>(size + kPositionSlack);
    const std::uint32_t* const end = routine(carries, piece.get(), size, out.get());
    for (const std::uint32_t* p = out.get(); p != end; ++p) found.positions.push_back(at + *p);
    if (carries.fault.kind != FaultKind::kNone) {
      found.fault = carries.fault.kind;
      found.faultAt = at + carries.fault.at;
      found.digitsSeen = carries.fault.digitsSeen;
      // Once it has stopped, a routine indexes nothing more.
      const auto none = std::make_unique<std::uint32_t[]>(kPositionSlack);
      if (routine(carries, input.data(), input.size() - at, none.get()) != none.get()) found.positions.push_back(0);
      return found;
    }
    at += size;
  }
  return found;
}

}  // namespace feedsum::scan::testing
