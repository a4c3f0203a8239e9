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
//    iterations it counts (a one-byte repeat: the end of the run of matching
//    bytes; a repeated group: each iteration's end, chained), so that a run
//    stops at the first position already known;
//  - the rest: whether the rest of the sequence matches from a position, and
//    where it ends, with skip links over the positions known to fail, so that
//    giving back passes a known stretch in one step;
//  - a bounded repeat of a group: the group's outcome at a position, since
//    runs from different starts count their bound differently.
//
// Every stored state is explored at most once while its capture summary
// serves (see below), so the work of a search, or of a series of searches of
// one text, is bounded by the text's length times the pattern's size and the
// bounds of its bounded repeats.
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
#include "memo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plan.h"
#include "single_byte.h"
#include "walk.h"

namespace varnek {

namespace {

// Process-wide test hooks, so relaxed atomics: any thread's search may touch them.
std::atomic<unsigned long> g_fail_after{0};
std::atomic<unsigned long> g_made{0}, g_abandoned{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

// The injector counts every thread's requests: the one that takes it from 1 to 0 is refused.
bool refused() {
  unsigned long n = g_fail_after.load(std::memory_order_relaxed);
  while (n != 0 && !g_fail_after.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n == 1;
}

// result: 0 not yet explored, 1 failed, 2 + the end's offset when it matched.
struct Outcome {
  int32_t result;
  uint32_t sum;  // the exploration's summary in the arena; 0 when it attempted no capture
};

struct RunFrom {
  int32_t end;    // where the greedy run from this boundary ends
  int32_t iters;  // the iterations it counts; kRunUnbounded after an empty one
  uint32_t sum;
  int32_t explored;  // 1 once the run from here is known
};

constexpr int32_t kRunUnbounded = INT32_MAX;
constexpr uint32_t kMask = 0x3FF;

}  // namespace

// A boundary whose run is being explored: the runs of nested repeats stack up here.
struct OpenRun {
  uint64_t clock;
  uint32_t earlier;     // the summary of an earlier exploration of the boundary, or 0
  int32_t at;           // the boundary
  uint16_t set_before;  // the captures set when its exploration began
};

struct MemoClosure {
  const PatNode *node;
  const PatNode *rep, *rest;
  bool single, any;
  uint16_t wrest;       // captures the rest's exploration may attempt
  int32_t *runend;      // one-byte repeat: 1 + the end of the run from each position, 0 unknown
  RunFrom *run;         // unbounded repeat of a group: the run from each boundary
  Outcome *group;       // bounded repeat of a group: the group at each position
  Outcome *rest_at;     // the rest from each position
  // Skip links over positions where the rest is known to fail: link[0] over
  // all of them, link[k] over those whose exploration never attempted capture
  // k. Entry i stands for position i - 1; 0 marks a position to stop at, d a
  // link to position i - 1 - d.
  int32_t *link[10];
};

namespace {

void *take_block(Memo &m, size_t count, size_t size) {
  if (refused()) return nullptr;
  if (count > (kMemoCap - m.bytes) / size) return nullptr;
  void *p = std::calloc(count, size);
  if (p != nullptr) m.bytes += count * size;
  return p;
}

// Grows *block to hold at least `need` elements of `size`; false when it cannot.
bool grow(Memo &m, void **block, size_t *cap, size_t need, size_t size) {
  if (need <= *cap) return true;
  if (refused()) return false;
  size_t more = *cap < 64 ? 64 : *cap * 2;
  if (more < need) more = need;
  if (more > (kMemoCap - m.bytes) / size + *cap) return false;
  void *p = std::realloc(*block, more * size);
  if (p == nullptr) return false;
  m.bytes += (more - *cap) * size;
  *block = p;
  *cap = more;
  return true;
}

template <typename T>
bool ensure(Memo &m, T *&array, size_t count) {
  if (array == nullptr) array = static_cast<T *>(take_block(m, count, sizeof(T)));
  return array != nullptr;
}

MemoClosure *closure_of(Memo &m, const PatNode *x) {
  const auto hash = [](const PatNode *p, uint32_t slots) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B1u) & (slots - 1);
  };
  if (m.slots != 0) {
    for (uint32_t i = hash(x, m.slots); m.closures[i] != nullptr; i = (i + 1) & (m.slots - 1))
      if (m.closures[i]->node == x) return m.closures[i];
  }
  if ((m.used + 1) * 2 > m.slots) {
    const uint32_t slots = m.slots == 0 ? 16 : m.slots * 2;
    auto **table = static_cast<MemoClosure **>(take_block(m, slots, sizeof(MemoClosure *)));
    if (table == nullptr) return nullptr;
    for (uint32_t j = 0; j < m.slots; ++j) {
      MemoClosure *c = m.closures[j];
      if (c == nullptr) continue;
      uint32_t i = hash(c->node, slots);
      while (table[i] != nullptr) i = (i + 1) & (slots - 1);
      table[i] = c;
    }
    std::free(m.closures);
    m.closures = table;
    m.slots = slots;
  }
  // Each closure is a block of its own: a caller keeps its address while the table grows.
  auto *c = static_cast<MemoClosure *>(take_block(m, 1, sizeof(MemoClosure)));
  if (c == nullptr) return nullptr;
  c->node = x;
  c->rep = x->next;
  c->rest = c->rep->next;
  c->single = pat_is_single_byte(c->rep);
  c->any = c->rep->kind == NODE_ANY;
  c->wrest = pat_captures_in(c->rest);
  uint32_t i = hash(x, m.slots);
  while (m.closures[i] != nullptr) i = (i + 1) & (m.slots - 1);
  m.closures[i] = c;
  ++m.used;
  return c;
}

// A state's exploration begins: the tick, and the captures already set.
struct Begun {
  uint64_t clock;
  uint16_t set_before;
};

Begun begin_state(const Search &s) { return {s.memo->clock, static_cast<uint16_t>(s.recorded)}; }

uint16_t attempted_since(const Memo &m, uint64_t clock) {
  uint16_t a = 0;
  if (m.clock == clock) return 0;
  for (int k = 1; k <= 9; ++k)
    if (m.attempt[k] > clock) a = static_cast<uint16_t>(a | 1u << k);
  return a;
}

// A summary: word 0 holds the attempted captures and, ten bits up, those
// whose bounds are unknown; then start and end of each other attempted one.
uint16_t summary_attempted(const Memo &m, uint32_t sum) {
  return sum == 0 ? 0 : static_cast<uint16_t>(m.words[sum] & kMask);
}

bool usable(const Memo &m, uint32_t sum, unsigned recorded) {
  return sum == 0 || ((m.words[sum] >> 10) & kMask & ~recorded) == 0;
}

void replay(Search &s, uint32_t sum) {
  if (sum == 0) return;
  Memo &m = *s.memo;
  const uint32_t *w = m.words + sum;
  const unsigned a = w[0] & kMask, u = (w[0] >> 10) & kMask;
  const uint32_t *pair = w + 1;
  for (int k = 1; k <= 9; ++k) {
    const unsigned bit = 1u << k;
    if ((a & bit) == 0) continue;
    memo_note_attempt(m, k);
    if ((u & bit) != 0) continue;
    if ((s.recorded & bit) == 0) {
      s.match->start[k] = m.base + pair[0];
      s.match->end[k] = m.base + pair[1];
      s.recorded |= bit;
    }
    pair += 2;
  }
}

// The summary of the exploration that began at `f`, merged with `old`, the
// summary of an earlier exploration of the same state (the same attempts,
// possibly other bounds known). False when the arena cannot grow.
bool summarise(Search &s, const Begun &f, uint32_t old, uint32_t *out) {
  Memo &m = *s.memo;
  const unsigned a = attempted_since(m, f.clock);
  if (a == 0) {
    *out = 0;
    return true;
  }
  unsigned u = a & f.set_before;
  uint32_t old_start[10] = {}, old_end[10] = {};
  if (old != 0) {
    const uint32_t *w = m.words + old;
    const unsigned ou = (w[0] >> 10) & kMask;
    const uint32_t *pair = w + 1;
    for (int k = 1; k <= 9; ++k) {
      if ((w[0] & (1u << k)) == 0 || (ou & (1u << k)) != 0) continue;
      old_start[k] = pair[0];
      old_end[k] = pair[1];
      pair += 2;
    }
    u &= ou;
  }
  uint32_t w[19];
  size_t nw = 1;
  w[0] = a | u << 10;
  for (int k = 1; k <= 9; ++k) {
    const unsigned bit = 1u << k;
    if ((a & bit) == 0 || (u & bit) != 0) continue;
    if ((f.set_before & bit) == 0) {
      w[nw++] = static_cast<uint32_t>(s.match->start[k] - m.base);
      w[nw++] = static_cast<uint32_t>(s.match->end[k] - m.base);
    } else {
      w[nw++] = old_start[k];
      w[nw++] = old_end[k];
    }
  }
  // Neighbouring states often made the same first writes: keep one copy.
  if (m.last != 0 && m.last + nw <= m.nwords && std::memcmp(m.words + m.last, w, nw * sizeof w[0]) == 0) {
    *out = static_cast<uint32_t>(m.last);
    return true;
  }
  if (m.nwords == 0) m.nwords = 1;  // index 0 means "no attempt"
  void *block = m.words;
  if (!grow(m, &block, &m.capwords, m.nwords + nw, sizeof(uint32_t))) return false;
  m.words = static_cast<uint32_t *>(block);
  std::memcpy(m.words + m.nwords, w, nw * sizeof w[0]);
  m.last = m.nwords;
  m.nwords += nw;
  *out = static_cast<uint32_t>(m.last);
  return true;
}

// The position that a chain of skip links from i ends at, the chain shortened on the way.
int32_t link_end(int32_t *link, int32_t i) {
  int32_t root = i;
  while (link[root] != 0) root -= link[root];
  while (link[i] != 0) {
    const int32_t next = i - link[i];
    link[i] = i - root;
    i = next;
  }
  return root;
}

// The end of the run of bytes from c that a one-byte repeated node matches.
int16_t run_end(Memo &m, MemoClosure &cl, int32_t c, int32_t *out) {
  if (cl.any) {
    *out = m.n;
    return PAT_OK;
  }
  if (!ensure(m, cl.runend, static_cast<size_t>(m.n) + 1)) return kFallback;
  int32_t *ends = cl.runend;
  // Up to the first byte that fails, or the first position already known.
  const char *const base = m.base;
  const int32_t b = static_cast<int32_t>(
      run_while(base + c, base + m.n,
                [&](unsigned char byte, const char *q) { return ends[q - base] == 0 && pat_single_matches(cl.rep, byte); }) -
      base);
  const int32_t e = b < m.n && ends[b] != 0 ? ends[b] - 1 : b;
  for (int32_t i = c; i < b; ++i) ends[i] = e + 1;
  *out = e;
  return PAT_OK;
}

int64_t widen(int32_t iters) { return iters == kRunUnbounded ? kUnbounded : iters; }

// The greedy run of an unbounded repeat of a group from c: each iteration
// ends where the next begins, so runs from different starts that meet at a
// boundary share the rest of their way.
int16_t run_chain(Search &s, MemoClosure &cl, int32_t c, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!ensure(m, cl.run, static_cast<size_t>(m.n) + 1)) return kFallback;
  const size_t floor = m.nruns;
  int32_t b = c, e = 0;
  int64_t iters = 0;
  bool leaf = false;  // the run ended at a boundary explored here, not at a known one
  for (;;) {
    RunFrom &x = cl.run[b];
    uint32_t old = 0;
    if (x.explored != 0) {
      if (usable(m, x.sum, s.recorded)) {
        replay(s, x.sum);
        e = x.end;
        iters = widen(x.iters);
        break;
      }
      old = x.sum;
    }
    void *block = m.runs;
    if (!grow(m, &block, &m.capruns, m.nruns + 1, sizeof(OpenRun))) {
      m.nruns = floor;
      return kFallback;
    }
    m.runs = static_cast<OpenRun *>(block);
    const Begun f = begin_state(s);
    m.runs[m.nruns++] = OpenRun{f.clock, old, b, f.set_before};
    leaf = true;
    e = b;
    if (b == m.n) break;
    const char *p = m.base + b;
    int16_t st;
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
  // Close the boundaries from the last: each counts one iteration more than the next.
  while (m.nruns > floor) {
    const OpenRun o = m.runs[--m.nruns];
    if (!leaf && iters != kUnbounded) ++iters;
    leaf = false;
    uint32_t sum;
    if (!summarise(s, Begun{o.clock, o.set_before}, o.earlier, &sum)) {
      m.nruns = floor;
      return kFallback;
    }
    cl.run[o.at] = RunFrom{e, iters >= kRunUnbounded ? kRunUnbounded : static_cast<int32_t>(iters), sum, 1};
  }
  *e_out = e;
  *iters_out = iters;
  return PAT_OK;
}

// The greedy run of a bounded repeat of a group: at most max iterations, each
// the group's outcome at its boundary.
int16_t run_bounded(Search &s, MemoClosure &cl, int32_t c, int64_t max, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!ensure(m, cl.group, static_cast<size_t>(m.n) + 1)) return kFallback;
  int32_t p = c;
  int64_t count = 0;
  while (p != m.n && count < max) {
    Outcome &x = cl.group[p];
    if (x.result == 0 || !usable(m, x.sum, s.recorded)) {
      const Begun f = begin_state(s);
      const char *q = m.base + p;
      int16_t st;
      const int64_t r = walk_node<true>(s, &q, cl.rep, &st);
      if (r < 0) return st;
      uint32_t sum;
      if (!summarise(s, f, x.result != 0 ? x.sum : 0, &sum)) return kFallback;
      x = Outcome{r == 0 ? 1 : static_cast<int32_t>(q - m.base) + 2, sum};
    } else {
      replay(s, x.sum);
    }
    if (x.result == 1) break;
    ++count;
    p = x.result - 2;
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
  const auto size = static_cast<size_t>(m.n) + 2;
  if (!ensure(m, cl.rest_at, size) || !ensure(m, cl.link[0], size)) return kFallback;
  for (int k = 1; k <= 9; ++k)
    if ((cl.wrest & (1u << k)) != 0 && !ensure(m, cl.link[k], size)) return kFallback;
  int32_t q = e;
  while (q >= c) {
    int32_t stop = link_end(cl.link[0], q + 1);
    for (unsigned bits = cl.wrest & ~s.recorded; bits != 0; bits &= bits - 1) {
      const int32_t other = link_end(cl.link[__builtin_ctz(bits)], q + 1);
      if (other > stop) stop = other;
    }
    const int32_t p = stop - 1;
    // The positions passed over attempted only captures that are set now, so
    // the record needs nothing from them; but the states around this one must
    // still count those attempts, or they would pass for states that attempt
    // nothing, and serve a later trial in which those captures are unset.
    if (p < q) {
      for (unsigned bits = cl.wrest & s.recorded; bits != 0; bits &= bits - 1) memo_note_attempt(m, __builtin_ctz(bits));
    }
    if (p < c) break;
    Outcome &x = cl.rest_at[p];
    if (x.result != 0 && usable(m, x.sum, s.recorded)) {
      replay(s, x.sum);
    } else {
      const bool fresh = x.result == 0;
      const Begun f = begin_state(s);
      const char *end;
      const int16_t st = walk_seq<true>(s, m.base + p, cl.rest, &end);
      if (st != PAT_OK && st != PAT_NOMATCH) return st;
      uint32_t sum;
      if (!summarise(s, f, fresh ? 0 : x.sum, &sum)) return kFallback;
      x = Outcome{st == PAT_OK ? static_cast<int32_t>(end - m.base) + 2 : 1, sum};
      if (fresh && st == PAT_NOMATCH) {
        const unsigned a = summary_attempted(m, sum);
        cl.link[0][p + 1] = 1;
        for (unsigned bits = cl.wrest & ~a; bits != 0; bits &= bits - 1) cl.link[__builtin_ctz(bits)][p + 1] = 1;
      }
    }
    if (x.result >= 2) {
      *at = p;
      *match_end = m.base + (x.result - 2);
      return PAT_OK;
    }
    q = p - 1;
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
  int32_t q;
  if ((st = give_back(s, cl, c, e, &q, match_end)) != PAT_OK) return st;
  if (q < 0) return PAT_NOMATCH;
  // Each byte given back lowers the count by one, whatever the iterations were.
  return iters - (e - q) < min ? PAT_NOMATCH : PAT_OK;
}

Memo *memo_new(const char *base, size_t n) {
  if (n >= static_cast<size_t>(INT32_MAX) - 2) return nullptr;  // positions are 32-bit
  if (refused()) return nullptr;
  auto *m = static_cast<Memo *>(std::calloc(1, sizeof(Memo)));
  if (m == nullptr) return nullptr;
  m->base = base;
  m->n = static_cast<int32_t>(n);
  m->bytes = sizeof(Memo);
  g_made.fetch_add(1, std::memory_order_relaxed);
  return m;
}

void memo_free(Memo *m) {
  if (m == nullptr) return;
  for (uint32_t i = 0; i < m->slots; ++i) {
    MemoClosure *c = m->closures[i];
    if (c == nullptr) continue;
    std::free(c->runend);
    std::free(c->run);
    std::free(c->group);
    std::free(c->rest_at);
    for (int32_t *l : c->link) std::free(l);
    std::free(c);
  }
  std::free(m->closures);
  std::free(m->words);
  std::free(m->runs);
  std::free(m);
}

void memo_set_policy(MemoPolicy policy) { g_memo_policy.store(policy, std::memory_order_relaxed); }
void memo_fail_after(unsigned long n) { g_fail_after.store(n, std::memory_order_relaxed); }
unsigned long memo_made() { return g_made.load(std::memory_order_relaxed); }
unsigned long memo_abandoned() { return g_abandoned.load(std::memory_order_relaxed); }
void memo_note_abandoned() { g_abandoned.fetch_add(1, std::memory_order_relaxed); }

}  // namespace varnek
