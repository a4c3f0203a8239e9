// The search plan: what a compiled pattern knows about where a match can
// begin, worked out once at compile time so that a search skips start
// positions at which no trial could match. Callers of the library use varnek.h.
#ifndef VARNEK_PLAN_H
#define VARNEK_PLAN_H

#include "bytes.h"
#include "credit.h"
#include "nodes.h"
#include "single_byte.h"

namespace varnek {
struct PatProgram;
// The widest block of positions that the plan's scan tests at once: the
// scan's own check of the processor decides, and a test may narrow it.
enum class ScanWidth : uint8_t { kPlain, k16, k32 };
// Past this many top-level alternatives they are tried in turn, undispatched.
inline constexpr int kDispatchLimit = 64;

// For tests, the one switch: what a compiled pattern's searches use, whatever
// the choice of engine (search.cpp) would take, by what the plan tells it.
//   kChoice      the choice's own engines (and undoes what was forced)
//   kProgram     the flat program where the pattern has one, the walk where
//                not; never a shaped search, never the memo
//   kWalk        the walk, with the plan's scans and dispatch; never the memo
//   kEveryStart  the walk at every start, its alternatives in turn: no scan,
//                no dispatch, no bound from the required byte; never the memo
//   kMemo        the memo from every series' first trial
//   kLateMemo    the choice's engines, and the memo once the whole credit
//                is spent, without the start filter taken before it
//   kFilter      the choice's engines, at the starts that the start filter
//                leaves from every series' first trial on, and the memo
//                once the credit is spent
// and the widest block the plan's scan tests at once: a processor that has
// wider blocks still tests the narrower scans. force() sets one compiled
// pattern, not while other threads search it; force_compiles() every pattern
// compiled from then on (trovex's own included), as the compile applies it.
enum class Forced : uint8_t { kChoice, kProgram, kWalk, kEveryStart, kMemo, kLateMemo, kFilter };
void force(const PatNode *root, Forced engine, ScanWidth width = ScanWidth::k32);
void force_compiles(Forced engine, ScanWidth width = ScanWidth::k32);
}

namespace varnek {

// The prefix scan's tables: the only alternative begins with `len` bytes,
// byte k matching b when (b | either[k]) == is[k]: 0x20 for a letter in
// either case.
struct PrefixScan {
  alignas(16) unsigned char is[32];
  alignas(16) unsigned char either[32];
  int len;
  int rare, rare2;  // the indexes of its two rarest bytes, looked for first
};

// The tuple scan's tables: every match begins with the literals of one of
// `count` tuples, tuple t's lens[t] of them, byte j matching b when
// (b | either[t][j]) == is[t][j]. The nibble tables hold their first `len`
// bytes, which every tuple has, a bit per bucket of tuples: a position can
// begin tuple t only where, for every j, nibble_lo[j][low nibble of byte j]
// and nibble_hi[j][high nibble] both hold the bit of t's bucket (t % 8). A
// candidate is checked for the whole of its tuple.
struct TupleScan {
  alignas(16) unsigned char either[16][16];
  alignas(16) unsigned char is[16][16];
  alignas(16) unsigned char nibble_lo[4][16];
  alignas(16) unsigned char nibble_hi[4][16];
  unsigned char lens[16];
  int count;
  int len;
};

// The pair scan's table: bit (b0 << 8 | b1) set for every pair of bytes
// that a match may begin with.
struct PairScan {
  unsigned char bits[8192];
};

struct PatAltPlan {
  PatSet first;  // bytes at which this alternative may begin a match
  bool any;      // it may begin with any byte, or match empty
  bool bol;      // it begins with '^'
};

}  // namespace varnek

struct PatPlan {
  PatSet first;           // union of `first` over the alternatives without '^'
  unsigned char starts[256];  // 1 for each byte of `first`: tested by one load, where every start position pays
  // Where every alternative begins with '^' (kLookBolOnly): 1 for each byte
  // at a line's start from which a match may begin (every byte where the
  // alternatives are not dispatched, or one may match empty), so that the
  // filter's pass over the line starts tests each by one load.
  unsigned char line_begins[256];
  int only_byte;          // the one byte of `first`, or -1
  bool no_start;          // `first` is empty: no start without '^' can begin a match
  bool every_start;       // every position must be tried
  bool bol;               // some alternative begins with '^'
  uint16_t refs;          // bit k: a back-reference reads capture k (all of them where the analysis stopped)
  uint16_t captures;      // bit k: a trial may record capture k; no trial writes the others
  uint8_t capture_top;    // the highest of them, 0 for none
  // Where a search begins: with a trial at the text's first byte (kLookEvery:
  // at every byte), with a scan, or with a trial at a line's start and a
  // scan after it (kLookBol), or only the trial (kLookBolOnly); kLookNever
  // where no start position can begin a match.
  enum Look : uint8_t { kLookScan, kLookEvery, kLookBol, kLookBolOnly, kLookNever } first_look;
  int required;           // a byte that every match contains, or -1
  int anchor;             // a byte every match holds at anchor_at bytes from its start, or -1
  int anchor_at;
  bool pairs_on;          // every match begins with a byte pair set in the pairs' table
  // The tables of the scan chosen, in the plan's block after `alt_plans`: the
  // prefix's, the tuples' or the pairs'; null for every other scan.
  const varnek::PrefixScan *prefix;
  const varnek::TupleScan *tuples;
  const varnek::PairScan *pairs;
  bool first_byte_decides;  // a byte of `first` is worth a trial at once: no finer scan applies
  // The search needs no trial: the program's shape (PatProgram::shape) is
  // one byte, or one run of a byte that may be one byte long, with no '^':
  // its first bytes are the byte's, and a match begins at every candidate.
  bool shaped;
  // The start filter's automaton, built by the first search that takes the
  // memo and released with the pattern: read only through start_filter_of
  // (starts.h), which says what it holds. Null (not built yet) as the plan's
  // block is made.
  void *start_filter;
  // Which scan pat_next_candidate runs, chosen once: the first that applies
  // of the prefix, the one first byte, the fixed-offset byte, the tuples,
  // the ranges, the pairs and the table of first bytes.
  enum Scan : uint8_t { kScanPrefix, kScanOnly, kScanAnchor, kScanTuples, kScanRanges, kScanPairs, kScanStarts } scan;
  varnek::ScanWidth width;  // of the scan's blocks
  int nranges;            // when few: `first` is these ranges of byte values
  unsigned char lo[3], hi[3];
  varnek::MemoUse memo_use;  // what the pattern's series do with the memo
  // The flat program of the alternatives, in the same block after the scan's tables;
  // null where the plan does not dispatch or the pattern has no flat form,
  // and the node walk runs every trial.
  const varnek::PatProgram *program;
  int dispatched;         // entries of `alt_plans`; 0 when the alternatives are tried in turn
  // Where it dispatches more than one alternative: per byte, bit i for each
  // alternative i that may begin there ('^' or not), in the same block after
  // `alt_plans`; and the bits of those that begin with '^'.
  const uint64_t *alts_by_byte;
  uint64_t bol_alts;
  // What the choice of engine and the first look read, as the compile left
  // them: varnek::force changes those fields and puts them back from here.
  struct Built {
    Look first_look;
    bool every_start;
    int required;
    const varnek::PatProgram *program;
    int dispatched;
    bool shaped;
    varnek::MemoUse memo_use;
    varnek::ScanWidth width;
    Scan scan;  // as chosen, before a processor without the ranges' blocks narrows it
  } built;
  varnek::PatAltPlan alt_plans[1];  // one per top-level alternative; the block is sized for them
};

namespace varnek {

// The alternatives that may begin a match at p, bit i for alternative i,
// where the plan dispatches (dispatched > 0): by the table of bits where there is
// more than one, by the one alternative's first bytes where not.
inline uint64_t pat_alts_at(const PatPlan &plan, const char *p, const char *line_start) {
  const auto b = static_cast<unsigned char>(*p);
  if (plan.alts_by_byte == nullptr) {
    const PatAltPlan &a = plan.alt_plans[0];
    return (a.bol && p != line_start) || (!a.any && !pat_has_bit(&a.first, b)) ? 0 : 1;
  }
  uint64_t alts = plan.alts_by_byte[b];
  if (p != line_start) alts &= ~plan.bol_alts;
  return alts;
}

// Works out the root's search plan and builds its program; null when no
// block can be had.
PatPlan *pat_plan_new(const PatNode *root);

// The widest block that `scan` can test at once on this processor: kPlain
// for a scan without blocks, and for the ranges where the processor has none.
ScanWidth pat_scan_width(PatPlan::Scan scan);

// The next position from p on, up to last, at which an alternative without
// '^' may begin a match; null when there is none. Reads nothing before the
// text's first byte `begin`, nor at or past end.
const char *pat_next_candidate(const PatPlan &plan, const char *begin, const char *p, const char *last,
                               const char *end);

}  // namespace varnek

#endif
