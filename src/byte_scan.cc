#include "byte_scan.h"

#if FEEDSUM_SCAN_AVX2
#include <immintrin.h>
#endif

namespace feedsum::scan {

#if FEEDSUM_SCAN_AVX2
namespace avx2 {
namespace {

template <Stop stop>
__attribute__((target("avx2"))) unsigned wideMask(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  const __m256i escape = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  __m256i hits = _mm256_or_si256(quote, escape);
  if constexpr (stop == Stop::kStringSpecial) {
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
  } else if constexpr (stop == Stop::kStringDecode) {
    hits = _mm256_or_si256(hits, v);
  } else if constexpr (stop == Stop::kBracketOrQuote) {
    const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    hits = _mm256_or_si256(quote, _mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                                  _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))));
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

}  // namespace

bool available() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

template <Stop stop>
__attribute__((target("avx2"))) const char* find(const char* p, const char* end) {
  while (end - p >= 64) {
    const unsigned low = wideMask<stop>(p);
    const unsigned high = wideMask<stop>(p + 32);
    if (low | high) {
      const std::uint64_t both = (static_cast<std::uint64_t>(high) << 32) | low;
      return p + __builtin_ctzll(both);
    }
    p += 64;
  }
  return blocks::find<stop>(p, end);
}

template const char* find<Stop::kStringSpecial>(const char*, const char*);
template const char* find<Stop::kQuoteOrEscape>(const char*, const char*);
template const char* find<Stop::kStringDecode>(const char*, const char*);
template const char* find<Stop::kBracketOrQuote>(const char*, const char*);

}  // namespace avx2
#endif

template <Stop stop>
const char* findWide(const char* p, const char* end) {
#if FEEDSUM_SCAN_AVX2
  if (avx2::available()) return avx2::find<stop>(p, end);
#endif
#if FEEDSUM_SCAN_BLOCKS
  return blocks::find<stop>(p, end);
#else
  return portable::find<stop>(p, end);
#endif
}

template const char* findWide<Stop::kStringSpecial>(const char*, const char*);
template const char* findWide<Stop::kQuoteOrEscape>(const char*, const char*);
template const char* findWide<Stop::kStringDecode>(const char*, const char*);
template const char* findWide<Stop::kBracketOrQuote>(const char*, const char*);

}  // namespace feedsum::scan
