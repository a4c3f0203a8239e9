// The memo of explored states.
//
// Without back-references the outcome of matching the rest of a sequence
// from a position depends on nothing but that place and position: not on how
// it was reached, nor on the captures recorded so far. The plain matcher
// nevertheless explores the same states again and again: every start
// position, every give-back step of an outer repeat, and every search of the
// same line reaches them anew. The memo keeps, per repeat, what was learnt:
//
//  - the run: where the greedy run from a position ends and how many
//    iterations it counts (a one-byte repeat: the first byte from there that
//    the repeated node does not match, in a bitmap of the text; a repeated
//    group: each iteration's end, chained), so that a run stops at the
//    first position already known;
//  - the rest: a bit per position where the rest of the sequence is known to
//    fail, in a bitmap whose summary finds the nearest unknown position in a
//    few words, so that giving back passes a known stretch in one step; the
//    rare outcomes that a bit cannot hold (a match and its end, a failure
//    that attempted captures) in a table by closure and position;
//  - a bounded repeat of a group: the group's outcome at a position, since
//    runs from different starts count their bound differently.
//
// Every stored state is explored at most once while its capture summary
// serves (see below), so the work of a search, or of a series of searches of
// one text, is bounded by the text's length times the pattern's size and the
// bounds of its bounded repeats.
//
// Memory, for a text of n bytes: about n/8 bytes per repeat for the rest's
// failures, n/8 more for each capture its rest may attempt, and n/8 for the
// run of a one-byte repeat other than `.`; a repeat of a group keeps 16 bytes
// (8 for a bounded one) per position its runs reach. Matches and captures'
// summaries take room as they occur. All of it counts against kMemoCap.
//
// Captures. A failed exploration leaves captures in the record (the first
// write of each capture wins and is never undone inside a trial), and a later
// success of the same alternative reports them. Skipping an exploration must
// therefore leave the record as the exploration would have. With each state
// the memo keeps a summary of its exploration: the captures it attempted
// (written or not), and for those that were still unset when it began, the
// bounds it wrote. Replaying a summary writes those bounds where the record
// is still unset. A capture that was already set when the state was explored
// has no known bounds; the summary serves only where that capture is set
// again, and elsewhere the state is explored anew, which learns its bounds.
// A state is thus explored at most once per capture more.
//
// Back-references. The outcome of a state then depends on the bytes that the
// captures they read hold, and on whether those are set. Within one trial the
// record only grows, so those captures pass through at most ten settings; the
// memo keys its states by the setting (the epoch): a state serves only where
// the captures that back-references read are set alike and hold the same
// bytes, which makes every state explored at most once per epoch. A trial is
// then linear, a search at most quadratic, and linear where those captures
// hold the same bytes at every start. A state during whose exploration the
// setting changed belongs to no epoch and is not kept; each block of the
// memo's arrays carries the epoch it was written in, so that a new epoch
// finds them empty without a pass over them.
//
// This file is the repeat algorithm; its mechanisms are beside it: the
// levelled bitmap and the stamped arrays (bitmap.h), the open-addressed
// table of closures and of outcomes (open_table.h), the capture summaries
// and the epochs (summaries.h), and the blocks it counts (blocks.h). Tested
// by tests/memo_test.cpp, against the plain matcher, and by fuzz/memo_fuzzer.cpp.
#include "memo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bitmap.h"
#include "plan.h"
#include "single_byte.h"
#include "starts.h"
#include "walk.h"

namespace varnek {

namespace {

std::atomic<unsigned long> g_made{0}, g_abandoned{0}, g_filters{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

struct RunFrom {
  int32_t end;         // where the greedy run from this boundary ends
  int32_t iterations;  // the iterations it counts; kRunUnbounded after an empty one
  uint32_t summary;    // the run's capture summary (summaries.h)
  int32_t explored;    // 1 once the run from here is known
};

constexpr int32_t kRunUnbounded = INT32_MAX;

}  // namespace

// A boundary whose run is being explored: the runs of nested repeats stack up here.
struct OpenRun {
  uint64_t clock;
  uint32_t earlier;     // the summary of an earlier exploration of the boundary, or 0
  int32_t at;           // the boundary
  uint16_t set_before;  // the captures set when its exploration began
  uint32_t epoch;       // the epoch it began in
};

struct MemoClosure {
  const PatNode *node;
  const PatNode *rep, *rest;
  uint32_t id;             // its part of the keys of Memo::entries
  bool single, any;
  uint16_t rest_captures;  // captures the rest's exploration may attempt
  Bitmap matches;          // one-byte repeat: bit p where the repeated node matches the byte at p
  // Positions where the rest is known to fail: failed[0] all of them,
  // failed[k] those whose exploration never attempted capture k (k in rest_captures).
  Bitmap failed[10];
  Stamped<RunFrom> run;    // unbounded repeat of a group: the run from each boundary
  Stamped<Outcome> group;  // bounded repeat of a group: the group at each position
};

namespace {

uint32_t entry_hash(uint32_t id, int32_t pos) {
  return static_cast<uint32_t>((uint64_t{id} * 0x9E3779B97F4A7C15u ^ static_cast<uint32_t>(pos)) * 0x9E3779B1u);
}

uint32_t node_hash(const PatNode *p) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B1u); }

// The outcome of closure `id`'s rest at pos in the current epoch, or null.
MemoEntry *find_entry(Memo &m, uint32_t id, int32_t pos) {
  const uint32_t epoch = m.epochs.epoch;
  return table_find(m.entries, entry_hash(id, pos),
                    [id, pos, epoch](const MemoEntry &e) { return e.id == id && e.pos == pos && e.epoch == epoch; });
}

// Keeps an outcome; false when the table cannot grow. Stale entries go when it does.
bool put_entry(Memo &m, uint32_t id, int32_t pos, Outcome outcome) {
  if (MemoEntry *e = find_entry(m, id, pos)) {
    e->outcome = outcome;
    return true;
  }
  const auto hash = [](const MemoEntry &e) { return entry_hash(e.id, e.pos); };
  if (!table_make_room(m.blocks, m.entries, 1024, m.epochs, hash)) return false;
  table_put(m.entries, entry_hash(id, pos), MemoEntry{id, pos, m.epochs.epoch, outcome}, m.epochs);
  return true;
}

MemoClosure *closure_of(Memo &m, const PatNode *x) {
  if (const ClosureSlot *found = table_find(m.closures, node_hash(x), [x](const ClosureSlot &c) { return c.closure->node == x; }))
    return found->closure;
  const auto hash = [](const ClosureSlot &c) { return node_hash(c.closure->node); };
  if (!table_make_room(m.blocks, m.closures, 16, m, hash)) return nullptr;
  // Each closure is a block of its own: a caller keeps its address while the table grows.
  auto *c = static_cast<MemoClosure *>(take_block(m.blocks, 1, sizeof(MemoClosure)));
  if (c == nullptr) return nullptr;
  *c = MemoClosure{};
  c->node = x;
  c->rep = x->next;
  c->rest = c->rep->next;
  c->id = m.closures.used + 1;
  c->single = pat_is_single_byte(c->rep);
  c->any = c->rep->kind == NODE_ANY;
  c->rest_captures = pat_captures_in(c->rest);
  table_put(m.closures, node_hash(x), ClosureSlot{c}, m);
  return c;
}

// Without back-references there is one epoch.
inline bool follow_epoch(Search &s) { return s.memo->epochs.refs == 0 || epoch_follow_record(s.memo->epochs, s); }

StateStart begin_state(const Search &s) {
  return {s.memo->summaries.clock, static_cast<uint16_t>(s.recorded), s.memo->epochs.epoch};
}

// Whether the state that began in `epoch` may be kept: the setting of the
// captures that back-references read is still the one it began with.
bool may_keep_state(Search &s, uint32_t epoch, int16_t *status) {
  if (!follow_epoch(s)) {
    *status = kFallback;
    return false;
  }
  *status = PAT_OK;
  return s.memo->epochs.epoch == epoch;
}

inline bool serves(const Memo &m, uint32_t summary, unsigned recorded) {
  return summary_serves(m.summaries, summary, recorded);
}
inline void replay(Search &s, uint32_t summary) { summary_replay(s.memo->summaries, s, s.memo->base, summary); }
inline bool summarise(Search &s, const StateStart &f, uint32_t old, uint32_t *out) {
  return summarise(s.memo->summaries, s.memo->blocks, s, s.memo->base, f, old, out);
}

// The end of the run of bytes from c that a one-byte repeated node matches:
// the first position from c whose byte it does not match, or the end. The
// bitmap of the bytes it matches is made at the first run, in one pass.
int16_t run_end(Memo &m, MemoClosure &cl, int32_t c, int32_t *out) {
  if (cl.any) {
    *out = m.n;
    return PAT_OK;
  }
  if (cl.matches.levels == 0) {
    if (!bitmap_make(m.blocks, cl.matches, static_cast<size_t>(m.n) + 1, false)) return kFallback;
    for (int32_t p = 0; p < m.n; ++p)
      if (pat_single_matches(cl.rep, static_cast<unsigned char>(m.base[p]))) bitmap_set(cl.matches, static_cast<uint32_t>(p), 0);
  }
  *out = static_cast<int32_t>(bitmap_next_clear(cl.matches, c, 0));
  return PAT_OK;
}

// A run's stored count as the repeat counts it.
int64_t stored_iterations(int32_t iterations) { return iterations == kRunUnbounded ? kUnbounded : iterations; }

// The greedy run of an unbounded repeat of a group from c: each iteration
// ends where the next begins, so runs from different starts that meet at a
// boundary share the rest of their way.
int16_t run_chain(Search &s, MemoClosure &cl, int32_t c, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!stamped_make(m.blocks, cl.run, static_cast<size_t>(m.n) + 1)) return kFallback;
  const size_t floor = m.nruns;
  int32_t b = c, e = 0;
  int64_t iters = 0;
  bool leaf = false;  // the run ended at a boundary explored here, not at a known one
  int16_t st;
  for (;;) {
    if (!follow_epoch(s)) {
      m.nruns = floor;
      return kFallback;
    }
    const RunFrom x = stamped_at(cl.run, b, m.epochs.epoch);
    uint32_t old = 0;
    if (x.explored != 0) {
      if (serves(m, x.summary, s.recorded)) {
        replay(s, x.summary);
        e = x.end;
        iters = stored_iterations(x.iterations);
        break;
      }
      old = x.summary;
    }
    void *block = m.runs;
    if (!grow_block(m.blocks, &block, &m.capruns, m.nruns + 1, sizeof(OpenRun))) {
      m.nruns = floor;
      return kFallback;
    }
    m.runs = static_cast<OpenRun *>(block);
    const StateStart f = begin_state(s);
    m.runs[m.nruns++] = OpenRun{f.clock, old, b, f.set_before, f.epoch};
    leaf = true;
    e = b;
    if (b == m.n) break;
    const char *p = m.base + b;
    const int64_t r = walk_node<true>(s, &p, cl.rep, &st);
    if (r < 0) {
      m.nruns = floor;
      return st;
    }
    if (r == 0) break;
    if (r == 1) {
      iters = kUnbounded;
      break;
    }
    b = static_cast<int32_t>(p - m.base);
    leaf = false;
  }
  if (!follow_epoch(s)) {
    m.nruns = floor;
    return kFallback;
  }
  // Close the boundaries from the last: each counts one iteration more than the next.
  while (m.nruns > floor) {
    const OpenRun o = m.runs[--m.nruns];
    if (!leaf && iters != kUnbounded) ++iters;
    leaf = false;
    if (o.epoch != m.epochs.epoch) continue;
    uint32_t summary;
    if (!summarise(s, StateStart{o.clock, o.set_before, o.epoch}, o.earlier, &summary)) {
      m.nruns = floor;
      return kFallback;
    }
    stamped_at(cl.run, o.at, m.epochs.epoch) = RunFrom{e, iters >= kRunUnbounded ? kRunUnbounded : static_cast<int32_t>(iters), summary, 1};
  }
  *e_out = e;
  *iters_out = iters;
  return PAT_OK;
}

// The greedy run of a bounded repeat of a group: at most max iterations, each
// the group's outcome at its boundary.
int16_t run_bounded(Search &s, MemoClosure &cl, int32_t c, int64_t max, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!stamped_make(m.blocks, cl.group, static_cast<size_t>(m.n) + 1)) return kFallback;
  int32_t p = c;
  int64_t count = 0;
  int16_t st;
  while (p != m.n && count < max) {
    if (!follow_epoch(s)) return kFallback;
    Outcome x = stamped_at(cl.group, p, m.epochs.epoch);
    if (!x.explored() || !serves(m, x.summary, s.recorded)) {
      const StateStart f = begin_state(s);
      const char *q = m.base + p;
      const int64_t r = walk_node<true>(s, &q, cl.rep, &st);
      if (r < 0) return st;
      Outcome now = r == 0 ? Outcome::failure(0) : Outcome::match(static_cast<int32_t>(q - m.base), 0);
      if (may_keep_state(s, f.epoch, &st)) {
        if (!summarise(s, f, x.explored() ? x.summary : 0, &now.summary)) return kFallback;
        stamped_at(cl.group, p, m.epochs.epoch) = now;
      } else if (st != PAT_OK) {
        return st;
      }
      x = now;
    } else {
      replay(s, x.summary);
    }
    if (x.failed()) break;
    ++count;
    p = x.end();
  }
  *e_out = p;
  *iters_out = count;
  return PAT_OK;
}

// Gives back from e down to c: the highest position at which the rest
// matches (*at, and the rest's end in *match_end), or *at = -1. Positions
// known to fail are passed over unless their exploration attempted a capture
// that is unset now, which only a replay can set.
int16_t give_back(Search &s, MemoClosure &cl, int32_t c, int32_t e, int32_t *at, const char **match_end) {
  Memo &m = *s.memo;
  const auto size = static_cast<size_t>(m.n) + 1;
  const bool stamped = m.epochs.refs != 0;
  if (!bitmap_make(m.blocks, cl.failed[0], size, stamped)) return kFallback;
  for (int k = 1; k <= 9; ++k)
    if ((cl.rest_captures & (1u << k)) != 0 && !bitmap_make(m.blocks, cl.failed[k], size, stamped)) return kFallback;
  int16_t st;
  int32_t q = e;
  while (q >= c) {
    if (!follow_epoch(s)) return kFallback;
    const uint32_t epoch = m.epochs.epoch;
    int64_t p = bitmap_prev_clear(cl.failed[0], q, epoch);
    for (unsigned bits = cl.rest_captures & ~s.recorded; bits != 0; bits &= bits - 1) {
      const int64_t other = bitmap_prev_clear(cl.failed[__builtin_ctz(bits)], q, epoch);
      if (other > p) p = other;
    }
    // The positions passed over attempted only captures that are set now, so
    // the record needs nothing from them; but the states around this one must
    // still count those attempts, or they would pass for states that attempt
    // nothing, and serve a later trial in which those captures are unset.
    if (p < q) {
      for (unsigned bits = cl.rest_captures & s.recorded; bits != 0; bits &= bits - 1) memo_note_attempt(m, __builtin_ctz(bits));
    }
    if (p < c) break;
    const auto pos = static_cast<int32_t>(p);
    Outcome x{Outcome::kUnexplored, 0};
    if (const MemoEntry *entry = find_entry(m, cl.id, pos)) {
      x = entry->outcome;
    } else if (bitmap_bit(cl.failed[0], static_cast<uint32_t>(pos), epoch)) {
      x = Outcome::failure(0);
    }
    if (x.explored() && serves(m, x.summary, s.recorded)) {
      replay(s, x.summary);
    } else {
      const bool fresh = !x.explored();
      const StateStart f = begin_state(s);
      const char *end;
      st = walk_seq<true>(s, m.base + pos, cl.rest, &end);
      if (st != PAT_OK && st != PAT_NOMATCH) return st;
      const uint32_t earlier = fresh ? 0 : x.summary;
      x = st == PAT_OK ? Outcome::match(static_cast<int32_t>(end - m.base), 0) : Outcome::failure(0);
      int16_t kept;
      if (may_keep_state(s, f.epoch, &kept)) {
        if (!summarise(s, f, earlier, &x.summary)) return kFallback;
        // A fresh failure that attempted nothing is a bit; anything else an entry.
        if ((x.matched() || x.summary != 0 || !fresh) && !put_entry(m, cl.id, pos, x)) return kFallback;
        if (fresh && x.failed()) {
          const unsigned a = summary_attempted(m.summaries, x.summary);
          bitmap_set(cl.failed[0], static_cast<uint32_t>(pos), epoch);
          for (unsigned bits = cl.rest_captures & ~a; bits != 0; bits &= bits - 1)
            bitmap_set(cl.failed[__builtin_ctz(bits)], static_cast<uint32_t>(pos), epoch);
        }
      } else if (kept != PAT_OK) {
        return kept;
      }
    }
    if (x.matched()) {
      *at = pos;
      *match_end = m.base + x.end();
      return PAT_OK;
    }
    q = pos - 1;
  }
  *at = -1;
  return PAT_OK;
}

}  // namespace

int16_t memo_repeat(Search &s, const char *at, const PatNode *closure, const char **match_end) {
  if (closure->next == nullptr) return PAT_ECORRUPT;
  Memo &m = *s.memo;
  MemoClosure *found = closure_of(m, closure);
  if (found == nullptr) return kFallback;
  MemoClosure &cl = *found;
  const auto c = static_cast<int32_t>(at - m.base);
  const int64_t min = closure->arg.min, max = closure->arg.max;
  int32_t e = c;
  int64_t iters = 0;
  int16_t st;
  if (cl.single) {
    int32_t run;
    if ((st = run_end(m, cl, c, &run)) != PAT_OK) return st;
    e = max == 0 || run - c <= max ? run : static_cast<int32_t>(c + max);
    iters = e - c;
  } else if (max == 0) {
    if ((st = run_chain(s, cl, c, &e, &iters)) != PAT_OK) return st;
  } else {
    if ((st = run_bounded(s, cl, c, max, &e, &iters)) != PAT_OK) return st;
  }
  if (cl.rest == nullptr) {
    if (iters < min) return PAT_NOMATCH;
    *match_end = m.base + e;
    return PAT_OK;
  }
  int32_t q = -1;
  if ((st = give_back(s, cl, c, e, &q, match_end)) != PAT_OK) return st;
  if (q < 0) return PAT_NOMATCH;
  // Each byte given back lowers the count by one, whatever the iterations were.
  return iters - (e - q) < min ? PAT_NOMATCH : PAT_OK;
}

Memo *memo_new(const PatNode *root, const char *base, size_t n, int32_t from, bool active) {
  if (n >= static_cast<size_t>(INT32_MAX) - 2) return nullptr;  // positions are 32-bit
  if (block_refused()) return nullptr;
  auto *m = static_cast<Memo *>(std::calloc(1, sizeof(Memo)));
  if (m == nullptr) return nullptr;
  *m = Memo{};
  m->base = base;
  m->n = static_cast<int32_t>(n);
  m->blocks = BlockCount{sizeof(Memo), kMemoCap};
  m->epochs.refs = root->arg.plan->refs;
  // Without the filter every start is tried, which is slower, not wrong.
  if (const StartAutomaton *automaton = start_filter_of(root)) {
    m->may_begin = static_cast<uint64_t *>(take_block(m->blocks, (n + 63) / 64 + 1, sizeof(uint64_t)));
    if (m->may_begin != nullptr) start_positions(*automaton, base, from, m->n, m->may_begin, &m->blocks);
    m->filter_from = from;
    m->bol = automaton->bol;
  }
  m->active = active;
  (active ? g_made : g_filters).fetch_add(1, std::memory_order_relaxed);
  return m;
}

void memo_free(Memo *m) {
  if (m == nullptr) return;
  for (uint32_t i = 0; i < m->closures.size; ++i) {
    MemoClosure *c = m->closures.slots[i].closure;
    if (c == nullptr) continue;
    bitmap_free(c->matches);
    for (Bitmap &b : c->failed) bitmap_free(b);
    stamped_free(c->run);
    stamped_free(c->group);
    std::free(c);
  }
  table_free(m->closures);
  std::free(m->may_begin);
  table_free(m->entries);
  summaries_free(m->summaries);
  std::free(m->runs);
  std::free(m);
}

unsigned long memo_made() { return g_made.load(std::memory_order_relaxed); }
unsigned long memo_abandoned() { return g_abandoned.load(std::memory_order_relaxed); }
unsigned long memo_filters_made() { return g_filters.load(std::memory_order_relaxed); }
void memo_note_abandoned() { g_abandoned.fetch_add(1, std::memory_order_relaxed); }
void memo_note_made() { g_made.fetch_add(1, std::memory_order_relaxed); }

}  // namespace varnek
