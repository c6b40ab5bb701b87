#include "byte_scan.h"

#if FEEDSUM_SCAN_AVX2
#include <cpuid.h>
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
  }
  return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

// Bits 1 and 2 of XCR0: the operating system saves the SSE and AVX state;
// bits 5 to 7, the AVX-512 mask and 512-bit registers.
constexpr unsigned kXmmAndYmmState = 0x6;
constexpr unsigned kZmmState = 0xE0;

// CPUID leaf 1, ECX; leaf 7, EBX; leaf 7, ECX.
constexpr unsigned kPclmulqdq = 1u << 1;
constexpr unsigned kPopcnt = 1u << 23;
constexpr unsigned kOsxsave = 1u << 27;
constexpr unsigned kAvx = 1u << 28;
constexpr unsigned kBmi1 = 1u << 3;
constexpr unsigned kAvx2 = 1u << 5;
constexpr unsigned kBmi2 = 1u << 8;
constexpr unsigned kAvx512F = 1u << 16;
constexpr unsigned kAvx512Bw = 1u << 30;
constexpr unsigned kAvx512Vbmi2 = 1u << 6;

struct Features {
  bool avx2 = false;
  bool avx512 = false;
};

__attribute__((target("xsave"))) unsigned savedState() { return static_cast<unsigned>(_xgetbv(0)); }

// Asks the processor itself, with two CPUID instructions, rather than through
// __builtin_cpu_supports: that links the compiler runtime's start-up probe,
// which runs a dozen or more of them in every process, and on a virtual
// machine each one traps to the hypervisor (about 16 us apiece on the
// development machine). A processor with AVX has leaf 7.
Features detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned leaf1 = ecx;
  if ((leaf1 & kOsxsave) == 0 || (leaf1 & kAvx) == 0) return {};
  const unsigned state = savedState();
  if ((state & kXmmAndYmmState) != kXmmAndYmmState) return {};
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const unsigned leaf7 = ebx;
  const unsigned leaf7Ecx = ecx;
  constexpr unsigned kAvx2Leaf1 = kPclmulqdq | kPopcnt;
  constexpr unsigned kAvx2Leaf7 = kAvx2 | kBmi1 | kBmi2;
  Features features;
  features.avx2 = (leaf1 & kAvx2Leaf1) == kAvx2Leaf1 && (leaf7 & kAvx2Leaf7) == kAvx2Leaf7;
  features.avx512 = features.avx2 && (state & kZmmState) == kZmmState &&
                    (leaf7 & (kAvx512F | kAvx512Bw)) == (kAvx512F | kAvx512Bw) && (leaf7Ecx & kAvx512Vbmi2) != 0;
  return features;
}

const Features& features() {
  static const Features detected = detect();
  return detected;
}

}  // namespace

bool available() { return features().avx2; }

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
template const char* find<Stop::kStringDecode>(const char*, const char*);

}  // namespace avx2

namespace avx512 {

bool available() { return avx2::features().avx512; }

}  // namespace avx512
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
template const char* findWide<Stop::kStringDecode>(const char*, const char*);

}  // namespace feedsum::scan
