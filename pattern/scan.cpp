// The plan's scans: where in a text a match can begin, found many bytes at
// a time so that the matcher tries only those positions.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "plan.h"

namespace {

bool pair_allowed(const PatPlan &plan, const char *p) {
  const unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
                        static_cast<unsigned char>(p[1]);
  return (plan.pairs[pair >> 3] >> (pair & 7)) & 1;
}

bool tuple_matches(const PatPlan &plan, int t, const char *p) {
  int j = 0;
  while (j < plan.tuple_len && (static_cast<unsigned char>(p[j]) | plan.tuple_or[t][j]) == plan.tuple_is[t][j]) ++j;
  return j == plan.tuple_len;
}

bool tuple_at(const PatPlan &plan, const char *p) {
  for (int t = 0; t < plan.tuples; ++t)
    if (tuple_matches(plan, t, p)) return true;
  return false;
}

// Whether a tuple of one of the buckets whose bits are set begins at p.
bool bucket_tuple_at(const PatPlan &plan, unsigned buckets, const char *p) {
  for (; buckets != 0; buckets &= buckets - 1)
    for (int t = __builtin_ctz(buckets); t < plan.tuples; t += 8)
      if (tuple_matches(plan, t, p)) return true;
  return false;
}

// The tuple scan a byte at a time: for short texts and processors without the shuffle.
const char *scan_tuples_bytewise(const PatPlan &plan, const char *p, const char *last) {
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0 && tuple_at(plan, p)) return p;
  return nullptr;
}

#if defined(__SSE2__)
// The tuple scan by nibble tables: a few shuffles per sixteen positions
// whatever the number of tuples, and an exact check where they let one pass.
template <int Len>
__attribute__((target("ssse3"))) const char *scan_nibbles(const PatPlan &plan, const char *p, const char *last) {
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  __m128i lo[static_cast<size_t>(Len)], hi[static_cast<size_t>(Len)];
  for (int j = 0; j < Len; ++j) {
    lo[j] = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.teddy_lo[j]));
    hi[j] = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.teddy_hi[j]));
  }
  for (; last - p >= 16; p += 16) {
    __m128i buckets = _mm_set1_epi8(-1);
    for (int j = 0; j < Len; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
      const __m128i l = _mm_shuffle_epi8(lo[j], _mm_and_si128(v, low_nibbles));
      const __m128i h = _mm_shuffle_epi8(hi[j], _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles));
      buckets = _mm_and_si128(buckets, _mm_and_si128(l, h));
    }
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(buckets, _mm_setzero_si128()))) ^ 0xFFFFu;
    if (bits == 0) continue;
    alignas(16) unsigned char at[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), buckets);
    for (; bits != 0; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      if (bucket_tuple_at(plan, at[i], p + i)) return p + i;
    }
  }
  return scan_tuples_bytewise(plan, p, last);
}

// The first position from p on, up to last, whose byte lies in one of the ranges.
const char *scan_ranges(const PatPlan &plan, const char *p, const char *last) {
  // Where matches are many, the next start is often a separator or two past
  // the last match's end: three looks cost less than the vectors' set-up.
  for (const char *stop = last - p > 2 ? p + 2 : last; p <= stop; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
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

// The first position from p on, up to last, where one of the plan's tuples
// begins; tuple_len bytes from there are read, which every match holds.
const char *scan_tuples(const PatPlan &plan, const char *p, const char *last) {
#if defined(__SSE2__)
  if (plan.shuffles) {
    switch (plan.tuple_len) {
      case 2: return scan_nibbles<2>(plan, p, last);
      case 3: return scan_nibbles<3>(plan, p, last);
      default: return scan_nibbles<4>(plan, p, last);
    }
  }
#endif
  return scan_tuples_bytewise(plan, p, last);
}

}  // namespace

const char *pat_next_candidate(const PatPlan &plan, const char *p, const char *last, const char *end) {
  if (p > last) return nullptr;
  if (plan.prefix_len >= 2) {
    // Look for the prefix's rarest byte, then check the whole prefix around it.
    const auto len = static_cast<size_t>(plan.prefix_len);
    if (static_cast<size_t>(end - p) < len) return nullptr;
    const char *scan_end = std::min(last, end - len) + plan.rare + 1;
    for (const char *q = p + plan.rare; q < scan_end; ++q) {
      q = static_cast<const char *>(std::memchr(q, plan.prefix[plan.rare], static_cast<size_t>(scan_end - q)));
      if (q == nullptr) return nullptr;
      if (std::memcmp(q - plan.rare, plan.prefix, len) == 0) return q - plan.rare;
    }
    return nullptr;
  }
  if (plan.only >= 0) {
    return static_cast<const char *>(std::memchr(p, plan.only, static_cast<size_t>(last - p) + 1));
  }
  if (plan.anchor >= 0) {
    // Where the anchor byte stands, a match may begin anchor_at bytes before it.
    const char *stop = last + plan.anchor_at + 1;
    for (const char *q = p + plan.anchor_at; q < stop; ++q) {
      q = static_cast<const char *>(std::memchr(q, plan.anchor, static_cast<size_t>(stop - q)));
      if (q == nullptr) return nullptr;
      if (plan.starts[static_cast<unsigned char>(q[-plan.anchor_at])] != 0) return q - plan.anchor_at;
    }
    return nullptr;
  }
  if (plan.tuples > 0) return scan_tuples(plan, p, last);
#if defined(__SSE2__)
  if (plan.nranges > 0) return scan_ranges(plan, p, last);
#endif
  if (plan.pairs_on) {
    // last is at most end - 2 here, since every match is two bytes or longer.
    for (; p <= last; ++p)
      if (plan.starts[static_cast<unsigned char>(*p)] != 0 && pair_allowed(plan, p)) return p;
    return nullptr;
  }
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
  return nullptr;
}
