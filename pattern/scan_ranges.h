// The ranges scan (PatPlan::kScanRanges): a match's first byte lies in one
// of at most three ranges of byte values, compared 16 positions at a time
// (SSE2), or 32 where AVX2 is and the range is one; a text's last
// positions, fewer than a block, a position at a time. A processor without SSE2 has no ranges scan: the plan takes the
// next one that applies. Included by scan.cpp only; tested by
// plan_scan_test.cpp.
#ifndef VARNEK_SCAN_RANGES_H
#define VARNEK_SCAN_RANGES_H

#include "scan_blocks.h"

// Internal to scan.cpp, the one file that includes it.
namespace varnek::scan {
namespace {

inline ScanWidth ranges_width() {
#if defined(__SSE2__)
  return __builtin_cpu_supports("avx2") ? ScanWidth::k32 : ScanWidth::k16;
#else
  return ScanWidth::kPlain;
#endif
}

#if defined(__SSE2__)
// One range where AVX2 is (width k32), 32 positions a step: a run of digits
// or of letters between matches a few dozen bytes apart.
__attribute__((target("avx2"))) inline const char *scan_range_32(const PatPlan &plan, const char *p,
                                                                 const char *last) {
  const __m256i lo = _mm256_set1_epi8(static_cast<char>(plan.lo[0]));
  const __m256i width = _mm256_set1_epi8(static_cast<char>(plan.hi[0] - plan.lo[0]));
  for (; last - p >= 31; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i d = _mm256_sub_epi8(v, lo);
    const __m256i hit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, width), d);
    if (const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hit))) return p + __builtin_ctz(bits);
  }
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
  return nullptr;
}

// The first position from p on, up to last, whose byte lies in one of the ranges.
inline const char *scan_ranges(const PatPlan &plan, const char *p, const char *last) {
  // Where matches are many, the next start is often a separator or two past
  // the last match's end: three looks cost less than the vectors' set-up.
  for (const char *stop = last - p > 2 ? p + 2 : last; p <= stop; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
  if (plan.width == ScanWidth::k32 && plan.nranges == 1) return scan_range_32(plan, p, last);
  __m128i lo[3], width[3];
  for (int k = 0; k < plan.nranges; ++k) {
    lo[k] = _mm_set1_epi8(static_cast<char>(plan.lo[k]));
    width[k] = _mm_set1_epi8(static_cast<char>(plan.hi[k] - plan.lo[k]));
  }
  for (; last - p >= 15; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < plan.nranges; ++k) {
      const __m128i d = _mm_sub_epi8(v, lo[k]);  // in range when d <= width, unsigned
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(d, width[k]), d));
    }
    if (const int bits = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(bits));
  }
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
  return nullptr;
}
#endif

}  // namespace
}  // namespace varnek::scan

#endif
