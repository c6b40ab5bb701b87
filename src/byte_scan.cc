#include "byte_scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define FEEDSUM_SCAN_AVX2 1
#endif

namespace feedsum::scan {
namespace {

template <Stop stop>
const char* findBlocks(const char* p, const char* end) {
#if FEEDSUM_SCAN_SSE2 || FEEDSUM_SCAN_NEON
  while (end - p >= detail::kBlock) {
    if (const auto mask = detail::blockMask<stop>(p)) return p + detail::firstBit(mask);
    p += detail::kBlock;
  }
#endif
  while (p < end && !detail::isStop<stop>(static_cast<unsigned char>(*p))) ++p;
  return p;
}

#if FEEDSUM_SCAN_AVX2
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

template <Stop stop>
__attribute__((target("avx2"))) const char* findAvx2(const char* p, const char* end) {
  while (end - p >= 64) {
    const unsigned low = wideMask<stop>(p);
    const unsigned high = wideMask<stop>(p + 32);
    if (low | high) {
      const std::uint64_t both = (static_cast<std::uint64_t>(high) << 32) | low;
      return p + __builtin_ctzll(both);
    }
    p += 64;
  }
  return findBlocks<stop>(p, end);
}

// Bits 1 and 2 of XCR0: the operating system saves the SSE and AVX state.
constexpr unsigned kXmmAndYmmState = 0x6;

__attribute__((target("xsave"))) bool osSavesYmmState() { return (_xgetbv(0) & kXmmAndYmmState) == kXmmAndYmmState; }

// Asks the processor itself, with two CPUID instructions, rather than through
// __builtin_cpu_supports: that links the compiler runtime's start-up probe,
// which runs a dozen or more of them in every process, and on a virtual
// machine each one traps to the hypervisor (about 16 us apiece on the
// development machine). A processor with AVX has leaf 7.
bool detectAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 || !osSavesYmmState()) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
}

bool hasAvx2() {
  static const bool avx2 = detectAvx2();
  return avx2;
}
#endif

}  // namespace

template <Stop stop>
const char* findWide(const char* p, const char* end) {
#if FEEDSUM_SCAN_AVX2
  if (hasAvx2()) return findAvx2<stop>(p, end);
#endif
  return findBlocks<stop>(p, end);
}

template const char* findWide<Stop::kStringSpecial>(const char*, const char*);
template const char* findWide<Stop::kQuoteOrEscape>(const char*, const char*);
template const char* findWide<Stop::kStringDecode>(const char*, const char*);
template const char* findWide<Stop::kBracketOrQuote>(const char*, const char*);

}  // namespace feedsum::scan
