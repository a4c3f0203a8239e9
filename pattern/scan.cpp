// The plan's scans: where in a text a match can begin, found many bytes at
// a time so that the matcher tries only those positions. The scans of one
// byte, of a byte at a fixed offset (memchr) and of the pairs and the first
// bytes (a position at a time) are here; the prefix's, the tuples' and the
// ranges', which test blocks of positions with vectors, each in its own file
// with the check of the processor it needs. Every candidate that a block
// lets through is checked exactly, by the plain test of one position.
#include <cstring>

#include "plan.h"
#include "scan_prefix.h"
#include "scan_ranges.h"
#include "scan_tuples.h"

using varnek::ScanWidth;
using namespace varnek::scan;

namespace {

bool pair_allowed(const PatPlan &plan, const char *p) {
  const unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8 |
                        static_cast<unsigned char>(p[1]);
  return (plan.pairs->bits[pair >> 3] >> (pair & 7)) & 1;
}

}  // namespace

ScanWidth varnek::pat_scan_width(PatPlan::Scan scan) {
  switch (scan) {
    case PatPlan::kScanPrefix: return prefix_width();
    case PatPlan::kScanTuples: return tuple_width();
    case PatPlan::kScanRanges: return ranges_width();
    default: return ScanWidth::kPlain;
  }
}

const char *varnek::pat_next_candidate(const PatPlan &plan, const char *begin, const char *p, const char *last,
                                       const char *end) {
  if (p > last) return nullptr;
  switch (plan.scan) {
    case PatPlan::kScanPrefix:
      if (end - p < plan.prefix->len) return nullptr;
      return find_prefix(plan, begin, p, std::min(last, end - plan.prefix->len), end);
    case PatPlan::kScanOnly:
      return static_cast<const char *>(std::memchr(p, plan.only_byte, static_cast<size_t>(last - p) + 1));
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
