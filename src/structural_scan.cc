#include "structural_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ascii.h"

#if FEEDSUM_SCAN_AVX2
#include <immintrin.h>
#endif

// The routines for wider instruction sets are built with those instructions
// enabled one function at a time, since the build itself targets the
// baseline processor; the shared steps below are plain code, which the
// compiler inlines into each of them.
#if FEEDSUM_SCAN_AVX2
#define FEEDSUM_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))
#define FEEDSUM_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt,pclmul")))
#endif

namespace feedsum::scan {
namespace {

constexpr std::size_t kBlock = 64;

// The bytes of one block by class; bit i stands for byte i.
struct Classes {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t op = 0;       // { } [ ] , :
  std::uint64_t space = 0;    // the four bytes of JSON white space
  std::uint64_t control = 0;  // below 0x20
};

// Which bytes a backslash escapes, and which backslashes escape.
struct Escapes {
  std::uint64_t escaped = 0;
  std::uint64_t escape = 0;
};

constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;

// In a run of backslashes that starts on a byte that is not itself escaped,
// every other one escapes the byte after it. Subtracting the starts of the
// runs from the bits after them carries through each run, and the parity of
// where a run starts and ends against the odd bits says which backslashes
// escape; runs that start escaped by the block before are left out of the
// starts and so come out shifted by one.
FEEDSUM_SCAN_INLINE Escapes findEscapes(std::uint64_t backslash, std::uint64_t escapedBefore) {
  const std::uint64_t potential = backslash & ~escapedBefore;
  const std::uint64_t codes = (((potential << 1) | kOddBits) - potential) ^ kOddBits;
  return {codes ^ (backslash | escapedBefore), codes & backslash};
}

// Bit i of the result is the parity of bits 0 to i of x.
FEEDSUM_SCAN_INLINE std::uint64_t prefixXorByShifts(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bits of a block from byte 0 to byte `last`, the bytes that belong to
// the input: a block cut short by the end of a piece is padded past them.
FEEDSUM_SCAN_INLINE std::uint64_t realBytes(unsigned last) { return ~std::uint64_t{0} >> (63 - last); }

// The bytes that may follow a backslash inside a string, and the digits of a
// \u escape.
constexpr std::array<bool, 256> kEscapeLetters = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't', 'u'}) table[c] = true;
  return table;
}();

constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = isAsciiHexDigit(static_cast<char>(c));
  return table;
}();

// The blocks of one stretch of input whose strings hold escapes other than
// \" and \\, each with the bytes those escapes escape. A block is logged
// without a branch and the escapes are checked once the stretch is indexed:
// few blocks hold escapes, and a branch on them in every block is one the
// processor mostly mispredicts. The count of entries is kept apart, so that
// it stays in a register.
struct EscapeLog {
  struct Entry {
    std::uint64_t escaped;          // bit i: byte i of the block, escaped inside a string
    std::uint32_t offset;           // of the block, from the start of the call
    std::uint32_t positionsBefore;  // the positions the call wrote before the block
  };
  static constexpr std::size_t kCapacity = 128;

  // Logs a block after `count` entries; it takes an entry only if it holds
  // escapes.
  FEEDSUM_SCAN_INLINE void add(std::size_t& count, std::uint64_t escaped, std::uint32_t offset,
                               std::uint32_t positionsBefore) {
    entries[count] = {escaped, offset, positionsBefore};
    count += escaped != 0 ? 1 : 0;
  }
  // One entry is always free for the next block.
  static bool full(std::size_t count) { return count >= kCapacity - 1; }

  std::array<Entry, kCapacity> entries;
};

// What checking escapes found: the end of the positions kept, the first
// fault so far, and the digits of a \u escape due after the call.
struct EscapesChecked {
  std::uint32_t* out;
  StringFault fault;
  std::uint64_t hexDue = 0;
};

// Keeps `fault` in `first` unless a fault before it is already there.
void keepFirstFault(StringFault& first, StringFault fault) {
  // A control byte that an escape needed as one of its bytes faults the
  // escape.
  if (first.kind == FaultKind::kNone || fault.at < first.at ||
      (fault.at == first.at && first.kind == FaultKind::kControl)) {
    first = fault;
  }
}

// Checks the digits of a \u escape due from byte `from` of the call on, with
// `digitsSeen` of them seen before it: those among the call's `length` bytes
// from `p`, the rest due after them. Returns false at a byte that is not a
// digit.
bool checkDigits(EscapesChecked& checked, const char* p, std::size_t length, std::size_t from, unsigned digitsSeen) {
  for (unsigned digit = digitsSeen; digit < 4; ++digit) {
    const std::size_t at = from + digit - digitsSeen;
    if (at >= length) {
      checked.hexDue |= std::uint64_t{1} << (at - length);
    } else if (!kHexDigits[static_cast<unsigned char>(p[at])]) {
      keepFirstFault(checked.fault,
                     {FaultKind::kHexDigit, static_cast<std::uint8_t>(digit), static_cast<std::uint32_t>(at)});
      return false;
    }
  }
  return true;
}

// The digits of a \u escape that a call before this one left due (`hexDue`,
// a run from bit 0), from byte 0 on.
[[gnu::noinline]] EscapesChecked checkCarriedDigits(std::uint64_t hexDue, const char* p, std::size_t length,
                                                    std::uint32_t* out) {
  EscapesChecked checked{out, {}};
  const auto due = static_cast<unsigned>(__builtin_popcountll(hexDue));
  checkDigits(checked, p, length, 0, 4 - due);
  return checked;
}

// Checks the escapes of the `count` logged blocks in order against the bytes
// of the call (`length` from `p`), given the fault the blocks found, if any.
// At the first fault, drops the positions from it on, of those that start at
// `first` and end at `out`.
[[gnu::noinline]] EscapesChecked checkEscapes(const char* p, std::size_t length, const EscapeLog& log,
                                              std::size_t count, StringFault fault, std::uint32_t* first,
                                              std::uint32_t* out) {
  EscapesChecked checked{out, fault};
  for (std::size_t entry = 0; entry < count; ++entry) {
    const EscapeLog::Entry& block = log.entries[entry];
    bool faulted = false;
    for (std::uint64_t bits = block.escaped; bits != 0 && !faulted; bits &= bits - 1) {
      const std::size_t at = block.offset + static_cast<std::size_t>(__builtin_ctzll(bits));
      const auto c = static_cast<unsigned char>(p[at]);
      if (!kEscapeLetters[c]) {
        keepFirstFault(checked.fault, {FaultKind::kEscape, 0, static_cast<std::uint32_t>(at)});
        faulted = true;
      } else if (c == 'u') {
        faulted = !checkDigits(checked, p, length, at + 1, 0);
      }
    }
    if (faulted) {
      std::uint32_t* kept = first + block.positionsBefore;
      while (kept != out && *kept < checked.fault.at) ++kept;
      checked.out = kept;
      return checked;
    }
  }
  return checked;
}

// Takes what checking escapes found into the carries; returns the end of
// the positions.
FEEDSUM_SCAN_INLINE std::uint32_t* takeEscapes(ScanCarries& carries, const EscapesChecked& checked) {
  carries.fault = checked.fault;
  carries.hexDue |= checked.hexDue;
  return checked.out;
}

// The positions of a block whose unescaped quotes and in-string bits are
// known, and the carries its byte `last` hands on: a block cut short by the
// end of a piece hands on what its last real byte does. Its escapes go to
// the log; at a control byte inside a string, the positions before it, with
// the fault recorded in the carries.
FEEDSUM_SCAN_INLINE std::uint64_t positionsOf(ScanCarries& carries, const Classes& classes, const Escapes& escapes,
                                              std::uint64_t quotes, std::uint64_t inString, std::uint32_t offset,
                                              unsigned last, EscapeLog& log, std::size_t& logged,
                                              std::uint32_t positionsBefore) {
  const std::uint64_t interior = inString & ~quotes;
  const std::uint64_t scalar = ~(classes.space | classes.op | classes.quote);
  const std::uint64_t scalarStart = scalar & ~((scalar << 1) | carries.afterScalar);
  const std::uint64_t positions = ((classes.op | scalarStart) & ~inString) | (quotes & inString);
  // An escaped quote or backslash is an escape as it stands.
  log.add(logged, escapes.escaped & interior & ~(classes.quote | classes.backslash) & realBytes(last), offset,
          positionsBefore);
  const std::uint64_t controls = classes.control & interior & realBytes(last);
  if (controls != 0) [[unlikely]] {
    const auto at = static_cast<unsigned>(__builtin_ctzll(controls));
    carries.fault = {FaultKind::kControl, 0, offset + at};
    return positions & ((std::uint64_t{1} << at) - 1);
  }
  carries.escaped = (escapes.escape >> last) & 1;
  carries.inString = static_cast<std::uint64_t>(static_cast<std::int64_t>(inString << (63 - last)) >> 63);
  carries.afterScalar = (scalar >> last) & 1;
  return positions;
}

// The index of the lowest set bit; 63 for none, so that the unconditional
// writes below stay defined.
FEEDSUM_SCAN_INLINE std::uint32_t lowestBit(std::uint64_t bits) {
  return static_cast<std::uint32_t>(__builtin_ctzll(bits | (std::uint64_t{1} << 63)));
}

// Appends `offset` plus the index of each set bit. Most blocks hold a few
// positions, so the first eight (and then sixteen) are written without
// looking at how many there are; the entries past the count are garbage
// that the next block or the end of the batch overwrites.
FEEDSUM_SCAN_INLINE std::uint32_t* writePositions(std::uint32_t* out, std::uint64_t bits, std::uint32_t offset) {
  const int count = __builtin_popcountll(bits);
  for (int i = 0; i < 8; ++i) {
    out[i] = offset + lowestBit(bits);
    bits &= bits - 1;
  }
  if (count > 8) {
    for (int i = 8; i < 16; ++i) {
      out[i] = offset + lowestBit(bits);
      bits &= bits - 1;
    }
    for (int i = 16; bits != 0; ++i) {
      out[i] = offset + lowestBit(bits);
      bits &= bits - 1;
    }
  }
  return out + count;
}

// How far ahead of the block at hand its bytes are asked for. A batch is
// indexed in a burst and then walked, which leaves the processor's own
// prefetching behind; asking for the bytes of the next batch while indexing
// this one keeps a long input streaming from memory.
constexpr std::size_t kPrefetchDistance = 2048;

// A hint only: it never faults, so it may point past the input.
FEEDSUM_SCAN_INLINE void prefetchAhead(const char* p) { __builtin_prefetch(p + kPrefetchDistance); }

// The last bytes of a piece, fewer than a block, padded with white space,
// which makes no position and changes no carry.
struct Tail {
  alignas(64) std::array<char, kBlock> bytes;

  Tail(const char* p, std::size_t length) {
    bytes.fill(' ');
    std::memcpy(bytes.data(), p, length);
  }
};

// What each routine does for one block: indexes the block at `p` (64 bytes,
// of which bytes 0 to `last` belong to the input) whose offset from the
// start of the call is `offset`, as positionsOf() does, and appends its
// positions from `out`, `first` being where the call's positions start.
using BlockStep = std::uint32_t* (*)(ScanCarries& carries, const char* p, std::uint32_t offset, unsigned last,
                                     std::uint32_t* out, EscapeLog& log, std::size_t& logged,
                                     const std::uint32_t* first);

// A routine, given its block step: whole blocks, then the rest of the bytes
// as one padded block whose carries come from its last real byte, with the
// logged escapes checked whenever the log fills, at a fault and at the end.
//
// The steps of the wider instruction sets are built for them by a target
// attribute and this driver for the baseline, so none of them may be inlined
// into the driver itself (GCC refuses to build the call when the step is
// always_inline). Each routine is flattened instead: the driver and the step
// are inlined into the routine, which has the step's target. GCC does that
// through the routine's flatten attribute; clang flattens one level only,
// so the driver has one too, which marks its calls to be inlined wherever
// they end up.
template <BlockStep kStep>
[[gnu::flatten]] inline std::uint32_t* indexBlocks(ScanCarries& carries, const char* p, std::size_t length,
                                                   std::uint32_t* out) {
  if (carries.fault.kind != FaultKind::kNone) return out;
  // The carries stay in registers: the positions stored could alias them.
  ScanCarries local = carries;
  if (local.hexDue != 0) {
    out = takeEscapes(local, checkCarriedDigits(std::exchange(local.hexDue, 0), p, length, out));
    if (local.fault.kind != FaultKind::kNone) {
      carries = local;
      return out;
    }
  }
  std::uint32_t* const first = out;
  EscapeLog log;
  std::size_t logged = 0;
  std::uint32_t offset = 0;
  for (; length - offset >= kBlock; offset += kBlock) {
    prefetchAhead(p + offset);
    out = kStep(local, p + offset, offset, 63, out, log, logged, first);
    if (local.fault.kind != FaultKind::kNone || EscapeLog::full(logged)) [[unlikely]] {
      out = takeEscapes(local, checkEscapes(p, length, log, std::exchange(logged, 0), local.fault, first, out));
      if (local.fault.kind != FaultKind::kNone) break;
    }
  }
  if (offset != length && local.fault.kind == FaultKind::kNone) {
    const Tail tail(p + offset, length - offset);
    out = kStep(local, tail.bytes.data(), offset, static_cast<unsigned>(length - offset - 1), out, log, logged, first);
  }
  if (logged != 0) out = takeEscapes(local, checkEscapes(p, length, log, logged, local.fault, first, out));
  carries = local;
  return out;
}

// ---- The portable loop ------------------------------------------------------

enum ClassBit : std::uint8_t { kQuote = 1, kBackslash = 2, kOp = 4, kSpace = 8, kControl = 16 };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> table{};
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  for (const unsigned char c : {'{', '}', '[', ']', ',', ':'}) table[c] = kOp;
  for (int c = 0; c < 0x20; ++c) table[c] = kControl;
  for (const unsigned char c : {' ', '\t', '\n', '\r'}) table[c] |= kSpace;
  return table;
}();

// The bits `bit` of eight class codes, one a byte of `codes`, gathered into
// eight bits: a multiplication moves the flag of byte k to bit 56 + k, and no
// two partial products meet, so nothing carries between them.
constexpr std::uint64_t gatherClass(std::uint64_t codes, unsigned bit) {
  return (((codes >> bit) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56;
}

// Eight bytes at a time: their class codes side by side in a word, then each
// class's eight bits at once.
Classes classifyPortable(const char* p) {
  Classes classes;
  for (unsigned word = 0; word < kBlock / 8; ++word) {
    std::uint64_t codes = 0;
    for (unsigned i = 0; i < 8; ++i) {
      codes |= std::uint64_t{kByteClasses[static_cast<unsigned char>(p[8 * word + i])]} << (8 * i);
    }
    const unsigned shift = 8 * word;
    classes.quote |= gatherClass(codes, 0) << shift;
    classes.backslash |= gatherClass(codes, 1) << shift;
    classes.op |= gatherClass(codes, 2) << shift;
    classes.space |= gatherClass(codes, 3) << shift;
    classes.control |= gatherClass(codes, 4) << shift;
  }
  return classes;
}

std::uint32_t* blockPortable(ScanCarries& carries, const char* p, std::uint32_t offset, unsigned last,
                             std::uint32_t* out, EscapeLog& log, std::size_t& logged, const std::uint32_t* first) {
  const Classes classes = classifyPortable(p);
  const Escapes escapes = findEscapes(classes.backslash, carries.escaped);
  const std::uint64_t quotes = classes.quote & ~escapes.escaped;
  const std::uint64_t inString = prefixXorByShifts(quotes) ^ carries.inString;
  return writePositions(out,
                        positionsOf(carries, classes, escapes, quotes, inString, offset, last, log, logged,
                                    static_cast<std::uint32_t>(out - first)),
                        offset);
}

// ---- SSE2: four blocks of 16 bytes ------------------------------------------

#if FEEDSUM_SCAN_SSE2
struct Sse2Quarter {
  unsigned quote, backslash, op, space, control;
};

FEEDSUM_SCAN_INLINE Sse2Quarter classifySse2Quarter(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Only [ and { (and ] and }) are the same but for the bit 0x20.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i brackets =
      _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
  const __m128i op = _mm_or_si128(brackets, _mm_or_si128(is(','), is(':')));
  const __m128i space = _mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(is('\t'), is('\r')));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  const auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  return {bits(is('"')), bits(is('\\')), bits(op), bits(space), bits(control)};
}

Classes classifySse2(const char* p) {
  Classes classes;
  for (unsigned quarter = 0; quarter < 4; ++quarter) {
    const Sse2Quarter q = classifySse2Quarter(p + 16 * quarter);
    const unsigned shift = 16 * quarter;
    classes.quote |= std::uint64_t{q.quote} << shift;
    classes.backslash |= std::uint64_t{q.backslash} << shift;
    classes.op |= std::uint64_t{q.op} << shift;
    classes.space |= std::uint64_t{q.space} << shift;
    classes.control |= std::uint64_t{q.control} << shift;
  }
  return classes;
}

FEEDSUM_SCAN_INLINE std::uint32_t* blockSse2(ScanCarries& carries, const char* p, std::uint32_t offset, unsigned last,
                                             std::uint32_t* out, EscapeLog& log, std::size_t& logged,
                                             const std::uint32_t* first) {
  const Classes classes = classifySse2(p);
  const Escapes escapes = findEscapes(classes.backslash, carries.escaped);
  const std::uint64_t quotes = classes.quote & ~escapes.escaped;
  const std::uint64_t inString = prefixXorByShifts(quotes) ^ carries.inString;
  return writePositions(out,
                        positionsOf(carries, classes, escapes, quotes, inString, offset, last, log, logged,
                                    static_cast<std::uint32_t>(out - first)),
                        offset);
}
#endif

// ---- AVX2: two blocks of 32 bytes, and AVX-512: one of 64 -------------------

#if FEEDSUM_SCAN_AVX2
// Bit i of the result is the parity of bits 0 to i of x: a carry-less
// multiplication by all ones.
FEEDSUM_TARGET_AVX2 FEEDSUM_SCAN_INLINE std::uint64_t prefixXorByClmul(std::uint64_t x) {
  const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// A table of 16 bytes repeated for each 128-bit lane of a 512-bit register,
// as byte shuffles look up within a lane.
constexpr std::array<char, 64> inEveryLane(const std::array<char, 16>& table) {
  std::array<char, 64> lanes{};
  for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i] = table[i % table.size()];
  return lanes;
}

// White space by its low four bits: the one space byte with those bits, or 0,
// which no byte with other low bits equals (a byte of 0x80 and above looks
// up 0 too).
constexpr std::array<char, 64> kSpaceByLowBits =
    inEveryLane({' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0});
// The structural bytes with 0x20 set, by their low four bits: ',' ':' '{' '}'
// and, folded onto the last two, '[' and ']'. Two control bytes fold onto ','
// and ':' too and are taken out afterwards.
constexpr std::array<char, 64> kOpByLowBits = inEveryLane({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0});

struct Avx2Half {
  unsigned quote, backslash, op, space, control;
};

FEEDSUM_TARGET_AVX2 FEEDSUM_SCAN_INLINE Avx2Half classifyAvx2Half(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i spaceTable = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSpaceByLowBits.data()));
  const __m256i opTable = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOpByLowBits.data()));
  const __m256i space = _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(spaceTable, v));
  const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  const __m256i op = _mm256_andnot_si256(control, _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(opTable, v)));
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  return {static_cast<unsigned>(_mm256_movemask_epi8(quote)), static_cast<unsigned>(_mm256_movemask_epi8(backslash)),
          static_cast<unsigned>(_mm256_movemask_epi8(op)), static_cast<unsigned>(_mm256_movemask_epi8(space)),
          static_cast<unsigned>(_mm256_movemask_epi8(control))};
}

FEEDSUM_TARGET_AVX2 FEEDSUM_SCAN_INLINE Classes classifyAvx2(const char* p) {
  const Avx2Half low = classifyAvx2Half(p);
  const Avx2Half high = classifyAvx2Half(p + 32);
  const auto join = [](unsigned lowBits, unsigned highBits) {
    return std::uint64_t{lowBits} | std::uint64_t{highBits} << 32;
  };
  return {join(low.quote, high.quote), join(low.backslash, high.backslash), join(low.op, high.op),
          join(low.space, high.space), join(low.control, high.control)};
}

FEEDSUM_TARGET_AVX2 std::uint32_t* blockAvx2(ScanCarries& carries, const char* p, std::uint32_t offset, unsigned last,
                                             std::uint32_t* out, EscapeLog& log, std::size_t& logged,
                                             const std::uint32_t* first) {
  const Classes classes = classifyAvx2(p);
  const Escapes escapes = findEscapes(classes.backslash, carries.escaped);
  const std::uint64_t quotes = classes.quote & ~escapes.escaped;
  const std::uint64_t inString = prefixXorByClmul(quotes) ^ carries.inString;
  return writePositions(out,
                        positionsOf(carries, classes, escapes, quotes, inString, offset, last, log, logged,
                                    static_cast<std::uint32_t>(out - first)),
                        offset);
}

FEEDSUM_TARGET_AVX512 FEEDSUM_SCAN_INLINE Classes classifyAvx512(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i spaceTable = _mm512_loadu_si512(kSpaceByLowBits.data());
  const __m512i opTable = _mm512_loadu_si512(kOpByLowBits.data());
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  const std::uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  const std::uint64_t op = _mm512_cmpeq_epi8_mask(folded, _mm512_shuffle_epi8(opTable, v)) & ~control;
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')), op,
          _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(spaceTable, v)), control};
}

// Sixteen offsets from the bytes of one 128-bit lane of `packed`, plus
// `base`, stored from `out`. (The masked forms with every lane set, because
// GCC 12 warns about the undefined vector the plain forms start from.)
template <int kLane>
FEEDSUM_TARGET_AVX512 FEEDSUM_SCAN_INLINE void storeLane(std::uint32_t* out, __m512i packed, __m512i base) {
  const __m128i bytes = _mm512_maskz_extracti32x4_epi32(0xF, packed, kLane);
  _mm512_storeu_si512(out, _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xFFFF, bytes), base));
}

// Appends `offset` plus the index of each set bit: the indexes are packed by
// the bits into the first bytes of a register at once, and each sixteen of
// them widened and stored. Most blocks hold no more than sixteen positions.
FEEDSUM_TARGET_AVX512 FEEDSUM_SCAN_INLINE std::uint32_t* compressPositions(std::uint32_t* out, std::uint64_t bits,
                                                                           std::uint32_t offset) {
  const __m512i indexes =
      _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
                      39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i packed = _mm512_maskz_compress_epi8(bits, indexes);
  const __m512i base = _mm512_set1_epi32(static_cast<int>(offset));
  const auto count = static_cast<unsigned>(__builtin_popcountll(bits));
  storeLane<0>(out, packed, base);
  if (count > 16) [[unlikely]] {
    storeLane<1>(out + 16, packed, base);
    if (count > 32) {
      storeLane<2>(out + 32, packed, base);
      if (count > 48) storeLane<3>(out + 48, packed, base);
    }
  }
  return out + count;
}

FEEDSUM_TARGET_AVX512 std::uint32_t* blockAvx512(ScanCarries& carries, const char* p, std::uint32_t offset,
                                                 unsigned last, std::uint32_t* out, EscapeLog& log, std::size_t& logged,
                                                 const std::uint32_t* first) {
  const Classes classes = classifyAvx512(p);
  const Escapes escapes = findEscapes(classes.backslash, carries.escaped);
  const std::uint64_t quotes = classes.quote & ~escapes.escaped;
  const std::uint64_t inString = prefixXorByClmul(quotes) ^ carries.inString;
  return compressPositions(out,
                           positionsOf(carries, classes, escapes, quotes, inString, offset, last, log, logged,
                                       static_cast<std::uint32_t>(out - first)),
                           offset);
}
#endif

// ---- NEON: four blocks of 16 bytes ------------------------------------------

#if FEEDSUM_SCAN_NEON
// One bit per byte from four vectors of matches: each byte keeps the bit of
// its place within eight, and three rounds of pairwise adds gather them.
FEEDSUM_SCAN_INLINE std::uint64_t gatherBits(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

struct NeonQuarter {
  uint8x16_t quote, backslash, op, space, control;
};

FEEDSUM_SCAN_INLINE NeonQuarter classifyNeonQuarter(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  const auto is = [v](std::uint8_t c) { return vceqq_u8(v, vdupq_n_u8(c)); };
  const uint8x16_t folded = vorrq_u8(v, vdupq_n_u8(0x20));
  const uint8x16_t brackets = vorrq_u8(vceqq_u8(folded, vdupq_n_u8('{')), vceqq_u8(folded, vdupq_n_u8('}')));
  return {is('"'), is('\\'), vorrq_u8(brackets, vorrq_u8(is(','), is(':'))),
          vorrq_u8(vorrq_u8(is(' '), is('\n')), vorrq_u8(is('\t'), is('\r'))), vcltq_u8(v, vdupq_n_u8(0x20))};
}

Classes classifyNeon(const char* p) {
  const NeonQuarter a = classifyNeonQuarter(p);
  const NeonQuarter b = classifyNeonQuarter(p + 16);
  const NeonQuarter c = classifyNeonQuarter(p + 32);
  const NeonQuarter d = classifyNeonQuarter(p + 48);
  return {gatherBits(a.quote, b.quote, c.quote, d.quote),
          gatherBits(a.backslash, b.backslash, c.backslash, d.backslash), gatherBits(a.op, b.op, c.op, d.op),
          gatherBits(a.space, b.space, c.space, d.space), gatherBits(a.control, b.control, c.control, d.control)};
}

FEEDSUM_SCAN_INLINE std::uint32_t* blockNeon(ScanCarries& carries, const char* p, std::uint32_t offset, unsigned last,
                                             std::uint32_t* out, EscapeLog& log, std::size_t& logged,
                                             const std::uint32_t* first) {
  const Classes classes = classifyNeon(p);
  const Escapes escapes = findEscapes(classes.backslash, carries.escaped);
  const std::uint64_t quotes = classes.quote & ~escapes.escaped;
  const std::uint64_t inString = prefixXorByShifts(quotes) ^ carries.inString;
  return writePositions(out,
                        positionsOf(carries, classes, escapes, quotes, inString, offset, last, log, logged,
                                    static_cast<std::uint32_t>(out - first)),
                        offset);
}
#endif

IndexRoutine widestRoutine() {
#if FEEDSUM_SCAN_AVX2
  if (avx512::available()) return &structural::avx512;
  if (avx2::available()) return &structural::avx2;
#endif
#if FEEDSUM_SCAN_SSE2
  return &structural::sse2;
#elif FEEDSUM_SCAN_NEON
  return &structural::neon;
#else
  return &structural::portable;
#endif
}

IndexRoutine routineInUse = nullptr;

}  // namespace

// Each routine is the driver around its own block step, flattened into one
// function (see indexBlocks).
namespace structural {

[[gnu::flatten]] std::uint32_t* portable(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out) {
  return indexBlocks<blockPortable>(carries, p, length, out);
}

#if FEEDSUM_SCAN_SSE2
[[gnu::flatten]] std::uint32_t* sse2(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out) {
  return indexBlocks<blockSse2>(carries, p, length, out);
}
#endif

#if FEEDSUM_SCAN_AVX2
[[gnu::flatten]] FEEDSUM_TARGET_AVX2 std::uint32_t* avx2(ScanCarries& carries, const char* p, std::size_t length,
                                                         std::uint32_t* out) {
  return indexBlocks<blockAvx2>(carries, p, length, out);
}

[[gnu::flatten]] FEEDSUM_TARGET_AVX512 std::uint32_t* avx512(ScanCarries& carries, const char* p, std::size_t length,
                                                             std::uint32_t* out) {
  return indexBlocks<blockAvx512>(carries, p, length, out);
}
#endif

#if FEEDSUM_SCAN_NEON
[[gnu::flatten]] std::uint32_t* neon(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out) {
  return indexBlocks<blockNeon>(carries, p, length, out);
}
#endif

IndexRoutine chosen() {
  if (routineInUse == nullptr) routineInUse = widestRoutine();
  return routineInUse;
}

void use(IndexRoutine routine) { routineInUse = routine; }

}  // namespace structural

const char* StructuralIndex::index(const char* begin, const char* end) {
  if (!positions_) positions_.reset(new std::uint32_t[kBatchBytes + kPositionSlack + 1]);
  if (carries_.fault.kind != FaultKind::kNone) {
    positions_[0] = 0;
    return begin;
  }
  std::size_t length = std::min(static_cast<std::size_t>(end - begin), kBatchBytes);
  std::uint32_t* const last = structural::chosen()(carries_, begin, length, positions_.get());
  if (carries_.fault.kind != FaultKind::kNone) length = carries_.fault.at;
  *last = static_cast<std::uint32_t>(length);
  return begin + length;
}

}  // namespace feedsum::scan
