// Byte scanners for the JSON hot loops: each looks at many bytes at a time
// (SSE2 on x86-64, NEON on 64-bit Arm, a portable loop elsewhere) and hands
// long runs to a wider routine (AVX2) when the processor has one.
// Every scanner reads only bytes inside [p, end) and returns end when nothing
// in the range matches.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FEEDSUM_SCAN_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define FEEDSUM_SCAN_NEON 1
#endif

namespace feedsum::scan {

// The bytes a scanner stops at.
enum class Stop {
  kStringSpecial,   // '"', '\\' or a control byte below 0x20
  kQuoteOrEscape,   // '"' or '\\'
  kStringDecode,    // '"', '\\' or any byte of 0x80 and above
  kBracketOrQuote,  // '"', '[', ']', '{', '}'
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
    case Stop::kStringSpecial:
      return c == '"' || c == '\\' || c < 0x20;
    case Stop::kQuoteOrEscape:
      return c == '"' || c == '\\';
    case Stop::kStringDecode:
      return c == '"' || c == '\\' || c >= 0x80;
    case Stop::kBracketOrQuote:
      return c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}';
  }
  return false;
}

#if FEEDSUM_SCAN_SSE2
// A 16-bit mask with bit i set when byte i of the block stops `stop`.
template <Stop stop>
inline unsigned blockMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  switch (stop) {
    case Stop::kStringSpecial: {
      const __m128i escape = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, escape), control)));
    }
    case Stop::kQuoteOrEscape: {
      const __m128i escape = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, escape)));
    }
    case Stop::kStringDecode: {
      const __m128i escape = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, escape), v)));
    }
    case Stop::kBracketOrQuote: {
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i open = _mm_cmpeq_epi8(folded, _mm_set1_epi8('{'));
      const __m128i close = _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, open), close)));
    }
  }
  return 0;
}

// A mask with bit i set when byte i of the block is not JSON white space.
inline unsigned nonSpaceMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i space = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
}

inline int firstBit(unsigned mask) { return __builtin_ctz(mask); }
inline constexpr int kBlock = 16;

#elif FEEDSUM_SCAN_NEON
// A 64-bit mask holding four bits per byte, all set when that byte matches.
inline std::uint64_t narrow(uint8x16_t matches) {
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(matches), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
}

template <Stop stop>
inline std::uint64_t blockMask(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  const uint8x16_t quote = vceqq_u8(v, vdupq_n_u8('"'));
  switch (stop) {
    case Stop::kStringSpecial:
      return narrow(vorrq_u8(vorrq_u8(quote, vceqq_u8(v, vdupq_n_u8('\\'))), vcltq_u8(v, vdupq_n_u8(0x20))));
    case Stop::kQuoteOrEscape:
      return narrow(vorrq_u8(quote, vceqq_u8(v, vdupq_n_u8('\\'))));
    case Stop::kStringDecode:
      return narrow(vorrq_u8(vorrq_u8(quote, vceqq_u8(v, vdupq_n_u8('\\'))), vcgeq_u8(v, vdupq_n_u8(0x80))));
    case Stop::kBracketOrQuote: {
      const uint8x16_t folded = vorrq_u8(v, vdupq_n_u8(0x20));
      return narrow(vorrq_u8(vorrq_u8(quote, vceqq_u8(folded, vdupq_n_u8('{'))), vceqq_u8(folded, vdupq_n_u8('}'))));
    }
  }
  return 0;
}

inline std::uint64_t nonSpaceMask(const char* p) {
  const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  const uint8x16_t space = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vceqq_u8(v, vdupq_n_u8('\n'))),
                                    vorrq_u8(vceqq_u8(v, vdupq_n_u8('\t')), vceqq_u8(v, vdupq_n_u8('\r'))));
  return ~narrow(space);
}

inline int firstBit(std::uint64_t mask) { return __builtin_ctzll(mask) >> 2; }
inline constexpr int kBlock = 16;
#endif

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace detail

#if defined(__GNUC__) || defined(__clang__)
#define FEEDSUM_SCAN_INLINE inline __attribute__((always_inline))
#else
#define FEEDSUM_SCAN_INLINE inline
#endif

// Returns the first byte in [p, end) that stops `stop`.
template <Stop stop>
FEEDSUM_SCAN_INLINE const char* find(const char* p, const char* end) {
#if FEEDSUM_SCAN_SSE2 || FEEDSUM_SCAN_NEON
  for (int blocks = 0; end - p >= detail::kBlock; ++blocks) {
    if (blocks == 2 && static_cast<std::size_t>(end - p) >= kWideRun) return findWide<stop>(p, end);
    if (const auto mask = detail::blockMask<stop>(p)) return p + detail::firstBit(mask);
    p += detail::kBlock;
  }
#endif
  while (p < end && !detail::isStop<stop>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Returns the first byte in [p, end) that is not JSON white space.
FEEDSUM_SCAN_INLINE const char* skipSpace(const char* p, const char* end) {
  if (p < end && !detail::isSpace(static_cast<unsigned char>(*p))) return p;
#if FEEDSUM_SCAN_SSE2 || FEEDSUM_SCAN_NEON
  while (end - p >= detail::kBlock) {
    if (const auto mask = detail::nonSpaceMask(p)) return p + detail::firstBit(mask);
    p += detail::kBlock;
  }
#endif
  while (p < end && detail::isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace feedsum::scan
