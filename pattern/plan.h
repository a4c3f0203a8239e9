// The search plan: what a compiled pattern knows about where a match can
// begin, worked out once at compile time so that a search skips start
// positions at which no trial could match. Callers of the library use varnek.h.
#ifndef VARNEK_PLAN_H
#define VARNEK_PLAN_H

#include "bytes.h"
#include "nodes.h"
#include "single_byte.h"

namespace varnek {
struct PatProgram;
}

struct PatAltPlan {
  PatSet first;  // bytes at which this alternative may begin a match
  bool any;      // it may begin with any byte, or match empty
  bool bol;      // it begins with '^'
};

struct PatPlan {
  PatSet first;           // union of `first` over the alternatives without '^'
  unsigned char starts[256];  // 1 for each byte of `first`: tested by one load, where every start position pays
  int only;               // the one byte of `first`, or -1
  bool none;              // `first` is empty
  bool every;             // every position must be tried
  bool bol;               // some alternative begins with '^'
  uint16_t refs;          // bit k: a back-reference reads capture k (all of them where the analysis stopped)
  uint16_t captures;      // bit k: a trial may record capture k; no trial writes the others
  uint8_t capture_top;    // the highest of them, 0 for none
  // Where a search begins: with a trial at the text's first byte (kLookEvery:
  // at every byte), with a scan, or with a trial at a line's start and a
  // scan after it (kLookBol), or only the trial (kLookBolOnly); kLookNever
  // where no start position can begin a match.
  enum Look : uint8_t { kLookScan, kLookEvery, kLookBol, kLookBolOnly, kLookNever } look;
  int required;           // a byte that every match contains, or -1
  // The only alternative begins with prefix_len bytes, byte k matching b
  // when (b | prefix_or[k]) == prefix[k]: 0x20 for a letter in either case.
  int prefix_len;
  alignas(16) unsigned char prefix[32];
  alignas(16) unsigned char prefix_or[32];
  int rare, rare2;        // the prefix's indexes of its two rarest bytes, looked for first
  int anchor;             // a byte every match holds at anchor_at bytes from its start, or -1
  int anchor_at;
  bool pairs_on;          // every match begins with a byte pair set in `pairs`
  unsigned char pairs[8192];
  // When few: every match begins with the literals of one of these tuples,
  // tuple t's tuple_lens[t] of them, byte j matching b when
  // (b | tuple_or[t][j]) == tuple_is[t][j]. The nibble tables hold their
  // first tuple_len bytes, which every tuple has; a candidate is checked
  // for the whole of its tuple.
  int tuples;
  int tuple_len;
  alignas(16) unsigned char tuple_or[16][16];
  alignas(16) unsigned char tuple_is[16][16];
  unsigned char tuple_lens[16];
  bool shuffles;          // the processor has the byte shuffle the nibble tables need
  bool wide;              // and 32-byte vectors: the scans take 32 positions a step
  // The start filter's automaton, built by the first search that takes the
  // memo and released with the pattern: read only through start_filter_of
  // (starts.h), which says what it holds. In the room that teddy_lo's
  // alignment leaves, so that no other field moves.
  void *start_filter;
  // The tuples' bytes by nibble, a bit per bucket of tuples: a position can
  // begin tuple t only where, for every j, teddy_lo[j][low nibble of byte j]
  // and teddy_hi[j][high nibble] both hold the bit of t's bucket (t % 8).
  alignas(16) unsigned char teddy_lo[4][16];
  alignas(16) unsigned char teddy_hi[4][16];
  bool quick;             // a byte of `first` is worth a trial at once: no finer scan applies
  // The pattern is one byte (kShapedByte), or one run of a byte that may be
  // one byte long (kShapedRun), with no '^': its first bytes are the byte's,
  // and a match begins at every candidate.
  enum Shaped : uint8_t { kNotShaped, kShapedByte, kShapedRun } shaped;
  // Which scan pat_next_candidate runs, chosen once: the first that applies
  // of the prefix, the one first byte, the fixed-offset byte, the tuples,
  // the ranges, the pairs and the table of first bytes.
  enum Scan : uint8_t { kScanPrefix, kScanOnly, kScanAnchor, kScanTuples, kScanRanges, kScanPairs, kScanStarts } scan;
  int nranges;            // when few: `first` is these ranges of byte values
  unsigned char lo[3], hi[3];
  // The flat program of the alternatives, in the same block after `alt`;
  // null where the plan does not dispatch or the pattern has no flat form,
  // and the node walk runs every trial.
  const varnek::PatProgram *program;
  int alts;               // entries of `alt`; 0 when the alternatives are tried in turn
  // Where it dispatches more than one alternative: per byte, bit i for each
  // alternative i that may begin there ('^' or not), in the same block after
  // `alt`; and the bits of those that begin with '^'.
  const uint64_t *alts_at;
  uint64_t bol_alts;
  PatAltPlan alt[1];      // one per top-level alternative; the block is sized for them
};

// The alternatives that may begin a match at p, bit i for alternative i,
// where the plan dispatches (alts > 0): by the table of bits where there is
// more than one, by the one alternative's first bytes where not.
inline uint64_t pat_alts_at(const PatPlan &plan, const char *p, const char *line_start) {
  const auto b = static_cast<unsigned char>(*p);
  if (plan.alts_at == nullptr) {
    const PatAltPlan &a = plan.alt[0];
    return (a.bol && p != line_start) || (!a.any && !pat_has_bit(&a.first, b)) ? 0 : 1;
  }
  uint64_t alts = plan.alts_at[b];
  if (p != line_start) alts &= ~plan.bol_alts;
  return alts;
}

// The next position from p on, up to last, at which an alternative without
// '^' may begin a match; null when there is none. Reads nothing before the
// text's first byte `begin`, nor at or past end.
const char *pat_next_candidate(const PatPlan &plan, const char *begin, const char *p, const char *last,
                               const char *end);

#endif
