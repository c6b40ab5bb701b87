// Byte scanners for the JSON hot loops: each looks at many bytes at a time
// (SSE2 on x86-64, NEON on 64-bit Arm, a portable loop elsewhere) and hands
// long runs to a wider routine (AVX2) when the processor has one.
// Every scanner reads only bytes inside [p, end) and returns end when nothing
// in the range matches.
//
// scan::find and scan::skipSpace pick the routine; each routine compiled into
// the build is also reachable by name (scan::portable, scan::sse2,
// scan::neon, scan::avx2), so that each can be held to the same answers.
// Defining FEEDSUM_PORTABLE_SCAN builds the portable loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(FEEDSUM_PORTABLE_SCAN)
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FEEDSUM_SCAN_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FEEDSUM_SCAN_AVX2 1
#endif
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FEEDSUM_SCAN_NEON 1
#endif
#endif

#if defined(__GNUC__) || defined(__clang__)
#define FEEDSUM_SCAN_INLINE inline __attribute__((always_inline))
#else
#define FEEDSUM_SCAN_INLINE inline
#endif

namespace feedsum::scan {

// The bytes a scanner stops at.
enum class Stop {
  kStringSpecial,  // '"', '\\' or a control byte below 0x20: where a string's checking stops
  kStringDecode,   // '"', '\\' or any byte of 0x80 and above: where a string's plain copying stops
};

// Runs of at least this many bytes go to the wide routine.
inline constexpr std::size_t kWideRun = 64;

// Returns the first byte in [p, end) that stops `stop`, using the widest
// routine the processor offers; for long runs.
template <Stop stop>
const char* findWide(const char* p, const char* end);

namespace detail {

template <Stop stop>
inline bool isStop(unsigned char c) {
  switch (stop) {
    case Stop::kStringSpecial: return c == '"' || c == '\\' || c < 0x20;
    case Stop::kStringDecode: return c == '"' || c == '\\' || c >= 0x80;
  }
  return false;
}

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace detail

// One byte at a time: the routine of last resort, and the tail of the others.
namespace portable {

// Returns the first byte in [p, end) that stops `stop`.
template <Stop stop>
FEEDSUM_SCAN_INLINE const char* find(const char* p, const char* end) {
  while (p < end && !detail::isStop<stop>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Returns the first byte in [p, end) that is not JSON white space.
FEEDSUM_SCAN_INLINE const char* skipSpace(const char* p, const char* end) {
  while (p < end && detail::isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace portable

#if FEEDSUM_SCAN_SSE2
// Sixteen bytes at a time with SSE2, which every x86-64 processor has.
namespace sse2 {

inline constexpr int kBlock = 16;

// A 16-bit mask with bit i set when byte i of the block stops `stop`.
template <Stop stop>
FEEDSUM_SCAN_INLINE unsigned blockMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quoteOrEscape =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  // A control byte is its own minimum with 0x1F; a byte of 0x80 and above has its top bit set already.
  const __m128i other = stop == Stop::kStringSpecial ? _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v) : v;
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quoteOrEscape, other)));
}

// A mask with bit i set when byte i of the block is not JSON white space.
FEEDSUM_SCAN_INLINE unsigned nonSpaceMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i space =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
}

// The index of the first byte a non-zero mask marks.
FEEDSUM_SCAN_INLINE int firstBit(unsigned mask) { return __builtin_ctz(mask); }

}  // namespace sse2
#endif

#if FEEDSUM_SCAN_NEON
// Sixteen bytes at a time with NEON, which every 64-bit Arm processor has.
namespace neon {

inline constexpr int kBlock = 16;

// A 64-bit mask holding four bits per byte, all set when that byte matches.
FEEDSUM_SCAN_INLINE std::uint64_t narrow(uint8x16_t matches) {
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(matches), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
}

// A mask with the four bits of byte i set when that byte stops `stop`.
template <Stop stop>
FEEDSUM_SCAN_INLINE std::uint64_t blockMask(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  const uint8x16_t quoteOrEscape = vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\')));
  const uint8x16_t other = stop == Stop::kStringSpecial ? vcltq_u8(v, vdupq_n_u8(0x20)) : vcgeq_u8(v, vdupq_n_u8(0x80));
  return narrow(vorrq_u8(quoteOrEscape, other));
}

// A mask with the four bits of byte i set when that byte is not JSON white
// space.
FEEDSUM_SCAN_INLINE std::uint64_t nonSpaceMask(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  const uint8x16_t space = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vceqq_u8(v, vdupq_n_u8('\n'))),
                                    vorrq_u8(vceqq_u8(v, vdupq_n_u8('\t')), vceqq_u8(v, vdupq_n_u8('\r'))));
  return ~narrow(space);
}

// The index of the first byte a non-zero mask marks.
FEEDSUM_SCAN_INLINE int firstBit(std::uint64_t mask) { return __builtin_ctzll(mask) >> 2; }

}  // namespace neon
#endif

#if FEEDSUM_SCAN_SSE2 || FEEDSUM_SCAN_NEON
#define FEEDSUM_SCAN_BLOCKS 1
// The block loops read the same for either instruction set.
#if FEEDSUM_SCAN_SSE2
namespace sse2 {
#else
namespace neon {
#endif

// Returns the first byte in [p, end) that stops `stop`, a block at a time,
// the last few bytes one at a time.
template <Stop stop>
FEEDSUM_SCAN_INLINE const char* find(const char* p, const char* end) {
  while (end - p >= kBlock) {
    if (const auto mask = blockMask<stop>(p)) return p + firstBit(mask);
    p += kBlock;
  }
  return portable::find<stop>(p, end);
}

// Returns the first byte in [p, end) that is not JSON white space, a block
// at a time.
FEEDSUM_SCAN_INLINE const char* skipSpace(const char* p, const char* end) {
  while (end - p >= kBlock) {
    if (const auto mask = nonSpaceMask(p)) return p + firstBit(mask);
    p += kBlock;
  }
  return portable::skipSpace(p, end);
}

}  // namespace sse2 or neon

// The block routine this build has.
#if FEEDSUM_SCAN_SSE2
namespace blocks = sse2;
#else
namespace blocks = neon;
#endif
#endif

#if FEEDSUM_SCAN_AVX2
// Sixty-four bytes at a time with AVX2, for processors that have it.
namespace avx2 {

// Whether this processor runs the AVX2 routines: AVX2 with the bit
// instructions every processor that has it also has (POPCNT, BMI1, BMI2,
// PCLMULQDQ), and an operating system that saves the wide registers.
bool available();

// Returns the first byte in [p, end) that stops `stop`; call only when
// available().
template <Stop stop>
const char* find(const char* p, const char* end);

}  // namespace avx2

// Sixty-four bytes in one register with AVX-512, for processors that have it.
namespace avx512 {

// Whether this processor runs the AVX-512 routines: everything
// avx2::available() asks for, AVX-512 F, BW and VBMI2 (which packs bytes by
// a mask: Ice Lake, Zen 4 and later), and an operating system that saves the
// 512-bit registers and the mask registers. An earlier processor with
// AVX-512 runs the AVX2 routines.
bool available();

}  // namespace avx512
#endif

// Returns the first byte in [p, end) that stops `stop`: a couple of blocks
// inline, then the wide routine when the run is long.
template <Stop stop>
FEEDSUM_SCAN_INLINE const char* find(const char* p, const char* end) {
#if FEEDSUM_SCAN_BLOCKS
  for (int block = 0; end - p >= blocks::kBlock; ++block) {
    if (block == 2 && static_cast<std::size_t>(end - p) >= kWideRun) return findWide<stop>(p, end);
    if (const auto mask = blocks::blockMask<stop>(p)) return p + blocks::firstBit(mask);
    p += blocks::kBlock;
  }
#endif
  return portable::find<stop>(p, end);
}

// Returns the first byte in [p, end) that is not JSON white space; quick when
// the first byte already is not.
FEEDSUM_SCAN_INLINE const char* skipSpace(const char* p, const char* end) {
  if (p < end && !detail::isSpace(static_cast<unsigned char>(*p))) return p;
#if FEEDSUM_SCAN_BLOCKS
  return blocks::skipSpace(p, end);
#else
  return portable::skipSpace(p, end);
#endif
}

}  // namespace feedsum::scan
