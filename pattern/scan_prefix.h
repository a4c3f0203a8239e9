// The prefix scan (PatPlan::kScanPrefix): the only alternative's leading
// literals, found by their two rarest bytes in blocks of 16 or 32 positions
// (SSE2, AVX2), or a position at a time, then checked whole. A text's last
// positions, fewer than a block, are tested by one more block that ends at
// the last of them where the text holds the bytes before it; a text shorter
// than a block, by a block of its bytes padded with zeros. Included by
// scan.cpp only; tested by plan_scan_test.cpp.
#ifndef VARNEK_SCAN_PREFIX_H
#define VARNEK_SCAN_PREFIX_H

#include "scan_blocks.h"

// Internal to scan.cpp, the one file that includes it.
namespace varnek::scan {
namespace {

// Asked once per compile: a guarded static would tie the library to the C++
// runtime. Blocks of 16 need SSE2's compares, of 32 AVX2.
inline ScanWidth prefix_width() {
#if defined(__SSE2__)
  return __builtin_cpu_supports("avx2") ? ScanWidth::k32 : ScanWidth::k16;
#else
  return ScanWidth::kPlain;
#endif
}

// Whether the prefix begins at p, whose prefix_len bytes lie before end: at
// once where a vector of 16 bytes can be read from p, else byte by byte.
inline bool prefix_at(const PatPlan &plan, const char *p, const char *end) {
  const int n = plan.prefix->len;
  int k = 0;
  for (; n - k > 0 && end - (p + k) >= 16; k += 16)
    if (!masked_equal16(p + k, plan.prefix->is + k, plan.prefix->either + k, std::min(n - k, 16))) return false;
  for (; k < n; ++k)
    if (!masked_equal(static_cast<unsigned char>(p[k]), plan.prefix->either[k], plan.prefix->is[k])) return false;
  return true;
}

// The two rarest bytes of the prefix at their places from p.
inline bool pair_at(const PatPlan &plan, const char *p) {
  const int a = plan.prefix->rare, b = plan.prefix->rare2;
  return masked_equal(static_cast<unsigned char>(p[a]), plan.prefix->either[a], plan.prefix->is[a]) &&
         masked_equal(static_cast<unsigned char>(p[b]), plan.prefix->either[b], plan.prefix->is[b]);
}

const char *scan_prefix_plain(const PatPlan &plan, const char *p, const char *last, const char *end) {
  for (; p <= last; ++p)
    if (pair_at(plan, p) && prefix_at(plan, p, end)) return p;
  return nullptr;
}

#if defined(__SSE2__)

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

// The first position of `bits` (positions from q) whose prefix is whole.
inline const char *first_prefix(const PatPlan &plan, const char *q, unsigned bits, const char *end) {
  for (; bits != 0; bits &= bits - 1)
    if (prefix_at(plan, q + __builtin_ctz(bits), end)) return q + __builtin_ctz(bits);
  return nullptr;
}

const char *scan_prefix_16(const PatPlan &plan, const char *begin, const char *p, const char *last, const char *end) {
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

__attribute__((target("avx2"))) const char *scan_prefix_32(const PatPlan &plan, const char *begin, const char *p,
                                                             const char *last, const char *end) {
  const WidePairTest test(plan);
  for (; last - p >= 31; p += 32)
    if (const char *q = first_prefix(plan, p, test.block(p), end)) return q;
  if (p > last) return nullptr;
  if (last - begin < 31) return scan_prefix_16(plan, begin, p, last, end);
  const char *q = last - 31;
  return first_prefix(plan, q, test.block(q) & (~0u << (p - q)), end);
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
  if (plan.width == ScanWidth::k32) return scan_prefix_32(plan, begin, p, last, end);
  if (plan.width == ScanWidth::k16) return scan_prefix_16(plan, begin, p, last, end);
#endif
  (void)begin;
  return scan_prefix_plain(plan, p, last, end);
}

}  // namespace
}  // namespace varnek::scan

#endif
