// The plan's scans: where in a text a match can begin, found many bytes at
// a time so that the matcher tries only those positions.
//
// The vector scans test a block of 16 positions (32 where the processor has
// 32-byte vectors, asked once per compile) in a few instructions, and check
// each position that a block lets through exactly, by the plain test of one
// position. A text's last positions, fewer than a block, are tested by one
// more block that ends at the last of them, overlapping positions already
// tested, where the text holds the bytes before it; only a text shorter
// than a block is tested a position at a time.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "plan.h"

using varnek::ScanWidth;

namespace {

// ---- the plain tests of one position, which every scan ends with ----------

bool pair_allowed(const PatPlan &plan, const char *p) {
  const unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
                        static_cast<unsigned char>(p[1]);
  return (plan.pairs->bits[pair >> 3] >> (pair & 7)) & 1;
}

bool byte_fits(unsigned char b, unsigned char either, unsigned char is) { return (b | either) == is; }

// Whether the prefix begins at p, whose prefix_len bytes lie before end: at
// once where a vector of 16 bytes can be read from p, else byte by byte.
inline bool prefix_at(const PatPlan &plan, const char *p, const char *end) {
  const int n = plan.prefix->len;
  int k = 0;
#if defined(__SSE2__)
  for (; n - k > 0 && end - (p + k) >= 16; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
    const __m128i either = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.prefix->either + k));
    const __m128i is = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.prefix->is + k));
    const auto differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, either), is)));
    const unsigned wanted = n - k >= 16 ? 0xFFFFu : (1u << (n - k)) - 1;
    if ((differ & wanted) != 0) return false;
  }
#endif
  for (; k < n; ++k)
    if (!byte_fits(static_cast<unsigned char>(p[k]), plan.prefix->either[k], plan.prefix->is[k])) return false;
  return true;
}

// The two rarest bytes of the prefix at their places from p.
inline bool pair_at(const PatPlan &plan, const char *p) {
  const int a = plan.prefix->rare, b = plan.prefix->rare2;
  return byte_fits(static_cast<unsigned char>(p[a]), plan.prefix->either[a], plan.prefix->is[a]) &&
         byte_fits(static_cast<unsigned char>(p[b]), plan.prefix->either[b], plan.prefix->is[b]);
}

// Whether the whole of tuple t begins at p, and fits before end: at once
// where a vector of 16 bytes can be read from p.
inline bool tuple_matches(const PatPlan &plan, int t, const char *p, const char *end) {
  const int n = plan.tuples->lens[t];
  if (end - p < n) return false;
#if defined(__SSE2__)
  if (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i either = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->either[t]));
    const __m128i is = _mm_load_si128(reinterpret_cast<const __m128i *>(plan.tuples->is[t]));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, either), is)));
    const unsigned wanted = n >= 16 ? 0xFFFFu : (1u << n) - 1;
    return (same & wanted) == wanted;
  }
#endif
  int j = 0;
  while (j < n && byte_fits(static_cast<unsigned char>(p[j]), plan.tuples->either[t][j], plan.tuples->is[t][j])) ++j;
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

// ---- a position at a time: processors without vectors or the shuffle ----

const char *scan_prefix_bytewise(const PatPlan &plan, const char *p, const char *last, const char *end) {
  for (; p <= last; ++p)
    if (pair_at(plan, p) && prefix_at(plan, p, end)) return p;
  return nullptr;
}

const char *scan_tuples_bytewise(const PatPlan &plan, const char *p, const char *last, const char *end) {
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0 && tuple_at(plan, p, end)) return p;
  return nullptr;
}

#if defined(__SSE2__)

// ---- the blocks: which of 16 or 32 positions from q the vectors let through

// The prefix's two rarest bytes, each against its byte and case.
struct PairTest {
  int a, b;
  __m128i a_or, a_is, b_or, b_is;
  explicit PairTest(const PatPlan &plan)
      : a(plan.prefix->rare),
        b(plan.prefix->rare2),
        a_or(_mm_set1_epi8(static_cast<char>(plan.prefix->either[a]))),
        a_is(_mm_set1_epi8(static_cast<char>(plan.prefix->is[a]))),
        b_or(_mm_set1_epi8(static_cast<char>(plan.prefix->either[b]))),
        b_is(_mm_set1_epi8(static_cast<char>(plan.prefix->is[b]))) {}
  unsigned block(const char *q) const {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(va, a_or), a_is),
                                                                 _mm_cmpeq_epi8(_mm_or_si128(vb, b_or), b_is))));
  }
};

struct WidePairTest {
  int a, b;
  __m256i a_or, a_is, b_or, b_is;
  __attribute__((target("avx2"))) explicit WidePairTest(const PatPlan &plan)
      : a(plan.prefix->rare),
        b(plan.prefix->rare2),
        a_or(_mm256_set1_epi8(static_cast<char>(plan.prefix->either[a]))),
        a_is(_mm256_set1_epi8(static_cast<char>(plan.prefix->is[a]))),
        b_or(_mm256_set1_epi8(static_cast<char>(plan.prefix->either[b]))),
        b_is(_mm256_set1_epi8(static_cast<char>(plan.prefix->is[b]))) {}
  __attribute__((target("avx2"))) unsigned block(const char *q) const {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + b));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_or_si256(va, a_or), a_is), _mm256_cmpeq_epi8(_mm256_or_si256(vb, b_or), b_is))));
  }
};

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

// ---- the scans: blocks from p, then one block that ends at last ----------

// The first position of `bits` (positions from q) whose prefix is whole.
inline const char *first_prefix(const PatPlan &plan, const char *q, unsigned bits, const char *end) {
  for (; bits != 0; bits &= bits - 1)
    if (prefix_at(plan, q + __builtin_ctz(bits), end)) return q + __builtin_ctz(bits);
  return nullptr;
}

// A text too short for one block: the bytes from p to stop, in a block of
// zeros that a block's loads may read whole. The positions that hold a
// zero of the padding are past last, and the bits of a block mask them.
struct Padded {
  alignas(16) char bytes[64];
  Padded(const char *p, const char *stop) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, p, static_cast<size_t>(stop - p));
  }
};

// Positions up to last only: bit i stands for position i of the block.
inline unsigned up_to(long last_index) { return last_index >= 31 ? ~0u : (2u << last_index) - 1; }

const char *scan_prefix(const PatPlan &plan, const char *begin, const char *p, const char *last, const char *end) {
  const PairTest test(plan);
  for (; last - p >= 15; p += 16)
    if (const char *q = first_prefix(plan, p, test.block(p), end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 15) {
    const Padded block(p, last + std::max(plan.prefix->rare, plan.prefix->rare2) + 1);
    return first_prefix(plan, p, test.block(block.bytes) & up_to(last - p), end);
  }
  const char *q = last - 15;
  return first_prefix(plan, q, test.block(q) & (~0u << (p - q)), end);
}

__attribute__((target("avx2"))) const char *scan_prefix_wide(const PatPlan &plan, const char *begin, const char *p,
                                                             const char *last, const char *end) {
  const WidePairTest test(plan);
  for (; last - p >= 31; p += 32)
    if (const char *q = first_prefix(plan, p, test.block(p), end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 31) return scan_prefix(plan, begin, p, last, end);
  const char *q = last - 31;
  return first_prefix(plan, q, test.block(q) & (~0u << (p - q)), end);
}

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
__attribute__((target("ssse3"))) const char *scan_nibbles(const PatPlan &plan, const char *begin, const char *p,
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
__attribute__((target("avx2"))) const char *scan_nibbles_wide(const PatPlan &plan, const char *begin, const char *p,
                                                              const char *last, const char *end) {
  const WideNibbleTest<Len> test(plan);
  for (; last - p >= 31; p += 32)
    if (const char *q = wide_tuples_in(plan, test, p, ~0u, end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 31) return scan_nibbles<Len>(plan, begin, p, last, end);
  const char *q = last - 31;
  return wide_tuples_in(plan, test, q, ~0u << (p - q), end);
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

// The first position from p on, up to last, where the prefix begins. Its
// rarest byte, where it has one case, is looked for by memchr as long as it
// stays rare in this text: where it stands in every few bytes, the calls
// cost more than the blocks that test both rare bytes at once.
const char *find_prefix(const PatPlan &plan, const char *begin, const char *p, const char *last, const char *end) {
  if (plan.prefix->either[plan.prefix->rare] == 0) {
    const char *const from = p;
    for (int stops = 0; p <= last; ++stops) {
      if (stops >= 2 && p - from < 64 * stops) break;
      const auto *r = static_cast<const char *>(
          std::memchr(p + plan.prefix->rare, plan.prefix->is[plan.prefix->rare], static_cast<size_t>(last - p) + 1));
      if (r == nullptr) return nullptr;
      p = r - plan.prefix->rare;
      if (pair_at(plan, p) && prefix_at(plan, p, end)) return p;
      ++p;
    }
    if (p > last) return nullptr;
  }
#if defined(__SSE2__)
  if (plan.width == ScanWidth::k32) return scan_prefix_wide(plan, begin, p, last, end);
  if (plan.width == ScanWidth::k16) return scan_prefix(plan, begin, p, last, end);
#endif
  (void)begin;
  return scan_prefix_bytewise(plan, p, last, end);
}

// The first position from p on, up to last, where one of the plan's tuples
// begins whole, before end.
const char *scan_tuples(const PatPlan &plan, const char *begin, const char *p, const char *last, const char *end) {
#if defined(__SSE2__)
  if (plan.width == ScanWidth::k32) {
    switch (plan.tuples->len) {
      case 2: return scan_nibbles_wide<2>(plan, begin, p, last, end);
      case 3: return scan_nibbles_wide<3>(plan, begin, p, last, end);
      default: return scan_nibbles_wide<4>(plan, begin, p, last, end);
    }
  }
  if (plan.width == ScanWidth::k16) {
    switch (plan.tuples->len) {
      case 2: return scan_nibbles<2>(plan, begin, p, last, end);
      case 3: return scan_nibbles<3>(plan, begin, p, last, end);
      default: return scan_nibbles<4>(plan, begin, p, last, end);
    }
  }
#endif
  (void)begin;
  return scan_tuples_bytewise(plan, p, last, end);
}

}  // namespace

// Asked once per compile: a guarded static would tie the library to the C++
// runtime. The prefix and the ranges need the 16-byte compares of SSE2; the
// tuples' nibble tables the byte shuffle of SSSE3; 32 positions a step, AVX2.
ScanWidth pat_scan_width(PatPlan::Scan scan) {
#if defined(__SSE2__)
  const bool shuffles = __builtin_cpu_supports("ssse3");
  const bool wide = shuffles && __builtin_cpu_supports("avx2");
  switch (scan) {
    case PatPlan::kScanPrefix: return wide ? ScanWidth::k32 : ScanWidth::k16;
    case PatPlan::kScanTuples: return wide ? ScanWidth::k32 : shuffles ? ScanWidth::k16 : ScanWidth::kPlain;
    case PatPlan::kScanRanges: return ScanWidth::k16;
    default: return ScanWidth::kPlain;
  }
#else
  (void)scan;
  return ScanWidth::kPlain;
#endif
}

const char *pat_next_candidate(const PatPlan &plan, const char *begin, const char *p, const char *last,
                               const char *end) {
  if (p > last) return nullptr;
  switch (plan.scan) {
    case PatPlan::kScanPrefix:
      if (end - p < plan.prefix->len) return nullptr;
      return find_prefix(plan, begin, p, std::min(last, end - plan.prefix->len), end);
    case PatPlan::kScanOnly:
      return static_cast<const char *>(std::memchr(p, plan.only, static_cast<size_t>(last - p) + 1));
    case PatPlan::kScanAnchor: {
      // Where the anchor byte stands, a match may begin anchor_at bytes before it.
      const char *stop = last + plan.anchor_at + 1;
      for (const char *q = p + plan.anchor_at; q < stop; ++q) {
        q = static_cast<const char *>(std::memchr(q, plan.anchor, static_cast<size_t>(stop - q)));
        if (q == nullptr) return nullptr;
        if (plan.starts[static_cast<unsigned char>(q[-plan.anchor_at])] != 0) return q - plan.anchor_at;
      }
      return nullptr;
    }
    case PatPlan::kScanTuples: return scan_tuples(plan, begin, p, last, end);
    case PatPlan::kScanRanges:
      // Chosen only where the blocks can be had (pat_scan_width).
#if defined(__SSE2__)
      return scan_ranges(plan, p, last);
#else
      break;
#endif
    case PatPlan::kScanPairs:
      // last is at most end - 2 here, since every match is two bytes or longer.
      for (; p <= last; ++p)
        if (plan.starts[static_cast<unsigned char>(*p)] != 0 && pair_allowed(plan, p)) return p;
      return nullptr;
    default: break;
  }
  for (; p <= last; ++p)
    if (plan.starts[static_cast<unsigned char>(*p)] != 0) return p;
  return nullptr;
}
