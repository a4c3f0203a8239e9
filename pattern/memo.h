// The memo of explored states: what makes a search without back-references
// take time linear in its text, and one with them at most quadratic. See
// memo.cpp for how it works, and search.cpp for when a search takes it.
// Callers of the library use varnek.h.
#ifndef VARNEK_MEMO_H
#define VARNEK_MEMO_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "credit.h"
#include "nodes.h"
#include "plan.h"
#include "search.h"

namespace varnek {

struct MemoClosure;
struct MemoEntry;

struct Memo {
  const char *base;  // positions are offsets from here, 0..n
  int32_t n;
  uint64_t clock = 0;        // one tick per attempt to record a capture
  uint64_t attempt[10] = {};  // the tick of the last attempt at each capture
  MemoClosure **closures = nullptr;  // open-addressed by node
  uint32_t slots = 0, used = 0;
  MemoEntry *entries = nullptr;  // outcomes that a bit cannot hold, open-addressed by closure and position
  uint32_t entry_slots = 0, entry_used = 0;
  uint32_t *words = nullptr;  // the summaries' arena; word 0 stands for "no attempt"
  size_t nwords = 0, capwords = 0, last = 0;
  struct OpenRun *runs = nullptr;  // boundaries of repeat runs being explored
  size_t nruns = 0, capruns = 0;
  size_t bytes = 0;  // taken so far, against kMemoCap
  // The captures that back-references read (bit k), and what they held
  // when the epoch began: every state the memo keeps belongs to the epoch
  // it was explored in, and serves only in it.
  uint16_t refs = 0;
  uint16_t key_set = 0;
  const char *key_start[10] = {}, *key_end[10] = {};
  uint32_t epoch = 1;
  // Bit p set where a match can begin at base + p (starts.h); null where the
  // pattern has no start filter, and every position is tried.
  uint64_t *may_begin = nullptr;
  bool bol = false;  // an alternative begins with '^', which the filter leaves to the line's start
};

// Whether a trial at p may match: the start filter rules out the positions
// at which no match of the alternatives without '^' can begin.
inline bool memo_may_begin(const Memo &m, const char *p, const char *line_start) {
  const auto i = static_cast<uint64_t>(p - m.base);
  return m.may_begin == nullptr || (m.bol && p == line_start) || ((m.may_begin[i / 64] >> (i % 64)) & 1) != 0;
}

// Every capture's attempt, written or not, is a tick: a state's exploration
// attempted capture k when attempt[k] is later than the tick it began at.
inline void memo_note_attempt(Memo &m, int k) { m.attempt[k] = ++m.clock; }

// A memo for the text [base, base + n) searched by `root`; null when its
// first block cannot be had.
Memo *memo_new(const PatNode *root, const char *base, size_t n);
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

// The n-th next block the memo asks for is refused; 0 switches that off.
void memo_fail_after(unsigned long n);
// Memos made and memos given up for lack of memory, since the process began.
unsigned long memo_made();
unsigned long memo_abandoned();
void memo_note_abandoned();

}  // namespace varnek

#endif
