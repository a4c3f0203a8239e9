// The memo of explored states: what makes a search without back-references
// take time linear in its text, and one with them at most quadratic. See
// memo.cpp for how it works, and search.cpp for when a search takes it.
// Callers of the library use varnek.h.
#ifndef VARNEK_MEMO_H
#define VARNEK_MEMO_H

#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "credit.h"
#include "nodes.h"
#include "open_table.h"
#include "plan.h"
#include "search.h"
#include "summaries.h"

namespace varnek {

struct MemoClosure;

// The closures' table holds each closure's address: a caller keeps it while
// the table grows.
struct ClosureSlot {
  MemoClosure *closure;
  bool free() const { return closure == nullptr; }
  template <class Context>
  bool live(const Context &) const { return true; }
};

// What the exploration of a state found: nothing yet (all zero), a failure,
// or a match and its end; with its capture summary (summaries.h), 0 when it
// attempted no capture.
struct Outcome {
  int32_t found;  // kUnexplored, kFailed, or kMatchEnd plus the end's offset
  uint32_t summary;
  static constexpr int32_t kUnexplored = 0, kFailed = 1, kMatchEnd = 2;
  static Outcome failure(uint32_t summary) { return {kFailed, summary}; }
  static Outcome match(int32_t end, uint32_t summary) { return {kMatchEnd + end, summary}; }
  bool explored() const { return found != kUnexplored; }
  bool failed() const { return found == kFailed; }
  bool matched() const { return found >= kMatchEnd; }
  int32_t end() const { return found - kMatchEnd; }  // of a match
};

// An outcome of the rest that a bit cannot hold: a match, or a failure with a summary.
struct MemoEntry {
  uint32_t id;     // the closure's, 0 for a free slot
  int32_t pos;
  uint32_t epoch;  // an entry of another epoch is stale, and counts as free
  Outcome outcome;
  bool free() const { return id == 0; }
  bool live(const Epochs &e) const { return epoch == e.epoch; }
};

struct Memo {
  const char *base;  // positions are offsets from here, 0..n
  int32_t n;
  BlockCount blocks;  // taken so far, against kMemoCap
  CaptureSummaries summaries;
  // Every state the memo keeps belongs to the epoch it was explored in, and
  // serves only in it.
  Epochs epochs;
  OpenTable<ClosureSlot> closures;  // by node
  OpenTable<MemoEntry> entries;     // outcomes that a bit cannot hold, by closure and position
  struct OpenRun *runs = nullptr;   // boundaries of repeat runs being explored
  size_t nruns = 0, capruns = 0;
  // Bit p set where a match can begin at base + p, for p from filter_from
  // on, read off the pattern's start filter (starts.h) for this text; null
  // where the pattern has none, and every position is tried. Positions
  // before filter_from, which the series had passed when it looked, are
  // tried.
  uint64_t *may_begin = nullptr;
  int32_t filter_from = 0;
  bool bol = false;  // an alternative begins with '^', which the filter leaves to the line's start
  // Whether the trials are the memo's. A series that has spent a small part
  // of its credit first holds the memo for its filter alone: its trials stay
  // the program's or the walk's, at the starts the filter leaves.
  bool active = true;
};

// Whether a trial at p may match: the start filter rules out the positions
// at which no match of the alternatives without '^' can begin.
inline bool memo_may_begin(const Memo &m, const char *p, const char *line_start) {
  const auto i = static_cast<int64_t>(p - m.base);
  return m.may_begin == nullptr || (m.bol && p == line_start) || i < m.filter_from ||
         ((m.may_begin[i / 64] >> (i % 64)) & 1) != 0;
}

// The first start from p to bound (bound < base + n) that the filter leaves,
// the line's start among them where an alternative begins with '^'; null
// where there is none. The memo has a filter.
inline const char *memo_next_begin(const Memo &m, const char *p, const char *bound, const char *line_start) {
  if (p > bound) return nullptr;
  if (m.bol && p == line_start) return p;
  const auto i = static_cast<int64_t>(p - m.base);
  if (i < m.filter_from) return p;
  const auto last = static_cast<int64_t>(bound - m.base);
  uint64_t word = m.may_begin[i / 64] & (~uint64_t{0} << (i % 64));
  int64_t w = i / 64;
  while (word == 0) {
    if (++w > last / 64) return nullptr;
    word = m.may_begin[w];
  }
  const int64_t found = w * 64 + __builtin_ctzll(word);
  return found <= last ? m.base + found : nullptr;
}

inline void memo_note_attempt(Memo &m, int k) { note_attempt(m.summaries, k); }

// A memo for the text [base, base + n) searched by `root`, its filter read
// from position `from` on; null when its first block cannot be had. With
// `active` false it holds the filter alone until memo_activate.
Memo *memo_new(const PatNode *root, const char *base, size_t n, int32_t from = 0, bool active = true);
void memo_free(Memo *m);

// The rest of a sequence from the repeat `closure` at `at`, as the walk
// finds it, with the memo. kFallback when the memo ran out of memory.
int16_t memo_repeat(Search &s, const char *at, const PatNode *closure, const char **match_end);

// Whether the memo may serve a pattern: one the compiler built (its plan
// knows which captures its back-references read).
inline bool memo_serves(const PatNode *root) {
  return root != nullptr && root->kind == NODE_ROOT && root->arg.plan != nullptr;
}

// Whether the memo makes the pattern's searches linear: it has no
// back-references, which alone make a state's outcome depend on what the
// captures hold.
inline bool memo_linear(const PatNode *root) { return memo_serves(root) && root->arg.plan->refs == 0; }

// What a series of `root` does with the memo: the plan says, unless the
// memo cannot serve the pattern.
inline MemoUse memo_use(const PatNode *root) { return memo_serves(root) ? root->arg.plan->memo_use : MemoUse::kNone; }

// The memory the memo may take for one text, beyond which the search goes on without it.
inline constexpr size_t kMemoCap = size_t{1} << 30;

// Memos made (taken for trials) and memos given up for lack of memory, and
// filters taken before a memo, since the process began.
unsigned long memo_made();
unsigned long memo_abandoned();
unsigned long memo_filters_made();
void memo_note_abandoned();
void memo_note_made();

// The memo that held the filter alone runs the trials from now on.
inline void memo_activate(Memo *m) {
  m->active = true;
  memo_note_made();
}

}  // namespace varnek

#endif
