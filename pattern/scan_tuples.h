// The tuple scan (PatPlan::kScanTuples): the leading literals of a few
// alternatives, let through by nibble tables, a few byte shuffles per block
// of 16 or 32 positions (SSSE3, AVX2) whatever their number, or tested a
// position at a time, then checked whole. A text's last positions are
// tested as the prefix scan tests them (scan_prefix.h). Included by
// scan.cpp only; tested by plan_scan_test.cpp.
#ifndef VARNEK_SCAN_TUPLES_H
#define VARNEK_SCAN_TUPLES_H

#include "scan_blocks.h"

// Internal to scan.cpp, the one file that includes it.
namespace varnek::scan {
namespace {

// Asked once per compile. The nibble tables need SSSE3's byte shuffle;
// blocks of 32, AVX2.
inline ScanWidth tuple_width() {
#if defined(__SSE2__)
  const bool shuffles = __builtin_cpu_supports("ssse3");
  return shuffles && __builtin_cpu_supports("avx2") ? ScanWidth::k32 : shuffles ? ScanWidth::k16 : ScanWidth::kPlain;
#else
  return ScanWidth::kPlain;
#endif
}

// Whether the whole of tuple t begins at p, and fits before end: at once
// where a vector of 16 bytes can be read from p.
inline bool tuple_matches(const PatPlan &plan, int t, const char *p, const char *end) {
  const int n = plan.tuples->lens[t];
  if (end - p < n) return false;
  if (end - p >= 16) return masked_equal16(p, plan.tuples->is[t], plan.tuples->either[t], n);
  int j = 0;
  while (j < n && masked_equal(static_cast<unsigned char>(p[j]), plan.tuples->either[t][j], plan.tuples->is[t][j])) ++j;
  return j == n;
}

bool tuple_at(const PatPlan &plan, const char *p, const char *end) {
  for (int t = 0; t < plan.tuples->count; ++t)
    if (tuple_matches(plan, t, p, end)) return true;
  return false;
}

// Whether a tuple of one of the buckets whose bits are set begins at p.
inline bool bucket_tuple_at(const PatPlan &plan, unsigned buckets, const char *p, const char *end) {
  for (; buckets != 0; buckets &= buckets - 1)
    for (int t = __builtin_ctz(buckets); t < plan.tuples->count; t += 8)
      if (tuple_matches(plan, t, p, end)) return true;
  return false;
}

const char *scan_tuples_plain(const PatPlan &plan, const char *p, const char *last, const char *end) {
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0 && tuple_at(plan, p, end)) return p;
  return nullptr;
}

#if defined(__SSE2__)

// The nibble tables of the tuples' first Len bytes: per position, a byte of
// the buckets whose tuples may begin there.
template <int Len>
struct NibbleTest {
  __m128i lo[static_cast<size_t>(Len)], hi[static_cast<size_t>(Len)];
  __attribute__((target("ssse3"))) explicit NibbleTest(const PatPlan &plan) {
#pragma GCC unroll 4
    for (int j = 0; j < Len; ++j) {
      lo[j] = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->nibble_lo[j]));
      hi[j] = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->nibble_hi[j]));
    }
  }
  __attribute__((target("ssse3"))) __m128i buckets(const char *q) const {
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    __m128i all = _mm_set1_epi8(-1);
#pragma GCC unroll 4
    for (int j = 0; j < Len; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j));
      const __m128i l = _mm_shuffle_epi8(lo[j], _mm_and_si128(v, low_nibbles));
      const __m128i h = _mm_shuffle_epi8(hi[j], _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles));
      all = _mm_and_si128(all, _mm_and_si128(l, h));
    }
    return all;
  }
};

template <int Len>
struct WideNibbleTest {
  __m256i lo[static_cast<size_t>(Len)], hi[static_cast<size_t>(Len)];
  __attribute__((target("avx2"))) explicit WideNibbleTest(const PatPlan &plan) {
#pragma GCC unroll 4
    for (int j = 0; j < Len; ++j) {
      lo[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->nibble_lo[j])));
      hi[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->nibble_hi[j])));
    }
  }
  __attribute__((target("avx2"))) __m256i buckets(const char *q) const {
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    __m256i all = _mm256_set1_epi8(-1);
#pragma GCC unroll 4
    for (int j = 0; j < Len; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + j));
      const __m256i l = _mm256_shuffle_epi8(lo[j], _mm256_and_si256(v, low_nibbles));
      const __m256i h = _mm256_shuffle_epi8(hi[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles));
      all = _mm256_and_si256(all, _mm256_and_si256(l, h));
    }
    return all;
  }
};

// The first position of `bits` (positions from q, whose bucket bytes are
// at `buckets`) where a tuple of its buckets begins.
inline const char *first_tuple(const PatPlan &plan, const char *q, unsigned bits, const unsigned char *buckets,
                               const char *end) {
  for (; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctz(bits);
    if (bucket_tuple_at(plan, buckets[i], q + i, end)) return q + i;
  }
  return nullptr;
}

// The positions of the block of bytes at `bytes` (the text from q, or its
// copy) that `keep` keeps and the nibble tables let through, checked for a
// whole tuple in the text from q.
template <int Len>
__attribute__((target("ssse3"), always_inline)) inline const char *tuples_in(const PatPlan &plan,
                                                                            const NibbleTest<Len> &test,
                                                                            const char *bytes, const char *q,
                                                                            unsigned keep, const char *end) {
  const __m128i buckets = test.buckets(bytes);
  const unsigned bits =
      keep & ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(buckets, _mm_setzero_si128())));
  if (bits == 0) return nullptr;
  alignas(16) unsigned char at[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(at), buckets);
  return first_tuple(plan, q, bits, at, end);
}

// The tuple scan by nibble tables: a few shuffles per block whatever the
// number of tuples, and an exact check where they let one pass.
template <int Len>
__attribute__((target("ssse3"))) const char *scan_tuples_16(const PatPlan &plan, const char *begin, const char *p,
                                                          const char *last, const char *end) {
  const NibbleTest<Len> test(plan);
  for (; last - p >= 15; p += 16)
    if (const char *q = tuples_in(plan, test, p, p, 0xFFFFu, end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 15) {
    // The tuples' first bytes from p: the last tuple read ends Len bytes past last.
    const Padded block(p, last + Len);
    return tuples_in(plan, test, block.bytes, p, up_to(last - p), end);
  }
  const char *q = last - 15;
  return tuples_in(plan, test, q, q, 0xFFFFu & (~0u << (p - q)), end);
}

template <int Len>
__attribute__((target("avx2"), always_inline)) inline const char *wide_tuples_in(const PatPlan &plan,
                                                                                const WideNibbleTest<Len> &test,
                                                                                const char *q, unsigned keep,
                                                                                const char *end) {
  const __m256i buckets = test.buckets(q);
  const unsigned bits =
      keep & ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(buckets, _mm256_setzero_si256())));
  if (bits == 0) return nullptr;
  alignas(32) unsigned char at[32];
  _mm256_store_si256(reinterpret_cast<__m256i *>(at), buckets);
  return first_tuple(plan, q, bits, at, end);
}

template <int Len>
__attribute__((target("avx2"))) const char *scan_tuples_32(const PatPlan &plan, const char *begin, const char *p,
                                                              const char *last, const char *end) {
  const WideNibbleTest<Len> test(plan);
  for (; last - p >= 31; p += 32)
    if (const char *q = wide_tuples_in(plan, test, p, ~0u, end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 31) return scan_tuples_16<Len>(plan, begin, p, last, end);
  const char *q = last - 31;
  return wide_tuples_in(plan, test, q, ~0u << (p - q), end);
}

#endif

// The first position from p on, up to last, where one of the plan's tuples
// begins whole, before end.
const char *scan_tuples(const PatPlan &plan, const char *begin, const char *p, const char *last, const char *end) {
#if defined(__SSE2__)
  if (plan.width == ScanWidth::k32) {
    switch (plan.tuples->len) {
      case 2: return scan_tuples_32<2>(plan, begin, p, last, end);
      case 3: return scan_tuples_32<3>(plan, begin, p, last, end);
      default: return scan_tuples_32<4>(plan, begin, p, last, end);
    }
  }
  if (plan.width == ScanWidth::k16) {
    switch (plan.tuples->len) {
      case 2: return scan_tuples_16<2>(plan, begin, p, last, end);
      case 3: return scan_tuples_16<3>(plan, begin, p, last, end);
      default: return scan_tuples_16<4>(plan, begin, p, last, end);
    }
  }
#endif
  (void)begin;
  return scan_tuples_plain(plan, p, last, end);
}

}  // namespace
}  // namespace varnek::scan

#endif
