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
#include "memo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "plan.h"
#include "single_byte.h"
#include "starts.h"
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

// Entries of a stamped array, and words of a bitmap level, under one epoch stamp.
constexpr int kStampShift = 6;
constexpr uint32_t kStampBlock = 1u << kStampShift;
// Levels of a bitmap: 64^6 bits cover any text the memo takes.
constexpr int kLevels = 6;

// A bitmap over positions, with a summary per level: bit j of level l + 1 is
// set when word j of level l is all ones, so that the nearest clear bit on
// either side of a position is found in a few words, however far it is.
// Where `stamps` are kept, a block of words written in another epoch reads
// as clear.
struct Bitmap {
  uint64_t *words[kLevels] = {};
  uint32_t *stamps[kLevels] = {};
  uint32_t nwords[kLevels] = {};
  int levels = 0;
};

// An array whose blocks read as zero outside the epoch they were written in.
template <class T>
struct Stamped {
  T *data = nullptr;
  uint32_t *stamps = nullptr;
};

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
  uint32_t id;          // its part of the keys of Memo::entries
  bool single, any;
  uint16_t wrest;       // captures the rest's exploration may attempt
  Bitmap matches;       // one-byte repeat: bit p where the repeated node matches the byte at p
  // Positions where the rest is known to fail: failed[0] all of them,
  // failed[k] those whose exploration never attempted capture k (k in wrest).
  Bitmap failed[10];
  Stamped<RunFrom> run;    // unbounded repeat of a group: the run from each boundary
  Stamped<Outcome> group;  // bounded repeat of a group: the group at each position
};

// An outcome of the rest that a bit cannot hold: a match, or a failure with a summary.
struct MemoEntry {
  uint32_t id;     // the closure's, 0 for a free slot
  int32_t pos;
  uint32_t epoch;  // an entry of another epoch is stale, and counts as free
  Outcome outcome;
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

size_t stamp_count(size_t count) { return (count + kStampBlock - 1) / kStampBlock; }

// The bitmap for `bits` positions, its levels in one block; stamped where
// its contents belong to an epoch.
bool ensure_bits(Memo &m, Bitmap &b, size_t bits, bool stamped) {
  if (b.levels != 0) return true;
  size_t words[kLevels], total = 0;
  int levels = 0;
  for (size_t n = bits; levels < kLevels; ++levels) {
    words[levels] = (n + 63) / 64;
    total += words[levels] + (stamped ? (stamp_count(words[levels]) + 1) / 2 : 0);
    if (words[levels] == 1) {
      ++levels;
      break;
    }
    n = words[levels];
  }
  auto *block = static_cast<uint64_t *>(take_block(m, total, sizeof(uint64_t)));
  if (block == nullptr) return false;
  for (int l = 0; l < levels; ++l) {
    b.words[l] = block;
    b.nwords[l] = static_cast<uint32_t>(words[l]);
    block += words[l];
    if (stamped) {
      b.stamps[l] = reinterpret_cast<uint32_t *>(block);
      block += (stamp_count(words[l]) + 1) / 2;
    }
  }
  b.levels = levels;
  return true;
}

uint64_t word_of(const Bitmap &b, int l, uint32_t w, uint32_t epoch) {
  if (b.stamps[l] != nullptr && b.stamps[l][w >> kStampShift] != epoch) return 0;
  return b.words[l][w];
}

uint64_t &word_to_write(Bitmap &b, int l, uint32_t w, uint32_t epoch) {
  if (b.stamps[l] != nullptr) {
    uint32_t &stamp = b.stamps[l][w >> kStampShift];
    if (stamp != epoch) {
      const uint32_t first = w & ~(kStampBlock - 1);
      const uint32_t count = b.nwords[l] - first < kStampBlock ? b.nwords[l] - first : kStampBlock;
      std::memset(b.words[l] + first, 0, count * sizeof(uint64_t));
      stamp = epoch;
    }
  }
  return b.words[l][w];
}

void set_bit(Bitmap &b, uint32_t p, uint32_t epoch) {
  for (int l = 0; l < b.levels; ++l) {
    uint64_t &w = word_to_write(b, l, p >> 6, epoch);
    w |= uint64_t{1} << (p & 63);
    if (w != ~uint64_t{0}) return;
    p >>= 6;
  }
}

bool bit_of(const Bitmap &b, uint32_t p, uint32_t epoch) { return (word_of(b, 0, p >> 6, epoch) >> (p & 63)) & 1; }

// The highest position, at most q, whose bit is clear; -1 when none. Up
// the levels while the words hold nothing clear below where the search
// stands, then down through the highest clear bit of each word below.
int64_t prev_clear(const Bitmap &b, int64_t q, uint32_t epoch) {
  int l = 0;
  for (;;) {
    if (q < 0) return -1;
    const auto w = static_cast<uint32_t>(q >> 6);
    const uint64_t clear = ~word_of(b, l, w, epoch) & (~uint64_t{0} >> (63 - (q & 63)));
    if (clear != 0) {
      q = int64_t{w} * 64 + 63 - __builtin_clzll(clear);
      break;
    }
    q = int64_t{w} - 1;
    if (l + 1 == b.levels) return -1;  // the top is one word
    ++l;
  }
  // A clear bit above level 0 stands for a word below with a clear bit.
  for (; l > 0; --l) q = q * 64 + 63 - __builtin_clzll(~word_of(b, l - 1, static_cast<uint32_t>(q), epoch));
  return q;
}

// The lowest position from p on whose bit is clear; -1 when none lies within
// the bitmap's words.
int64_t next_clear(const Bitmap &b, int64_t p, uint32_t epoch) {
  int l = 0;
  for (;;) {
    const auto w = static_cast<uint32_t>(p >> 6);
    if (w >= b.nwords[l]) return -1;
    const uint64_t clear = ~word_of(b, l, w, epoch) & (~uint64_t{0} << (p & 63));
    if (clear != 0) {
      p = int64_t{w} * 64 + __builtin_ctzll(clear);
      break;
    }
    p = int64_t{w} + 1;
    if (l + 1 == b.levels) return -1;
    ++l;
  }
  for (; l > 0; --l) {
    const auto w = static_cast<uint32_t>(p);
    if (w >= b.nwords[l - 1]) return -1;  // a word past the end reads as clear above it
    p = p * 64 + __builtin_ctzll(~word_of(b, l - 1, w, epoch));
  }
  return p;
}

template <class T>
bool ensure_stamped(Memo &m, Stamped<T> &a, size_t count) {
  if (a.data != nullptr) return true;
  a.stamps = static_cast<uint32_t *>(take_block(m, stamp_count(count), sizeof(uint32_t)));
  if (a.stamps == nullptr) return false;
  a.data = static_cast<T *>(take_block(m, stamp_count(count) * kStampBlock, sizeof(T)));
  return a.data != nullptr;
}

// Entry i as the current epoch has it; a block of another epoch is cleared first.
template <class T>
T &stamped_at(Memo &m, Stamped<T> &a, int32_t i) {
  uint32_t &stamp = a.stamps[static_cast<uint32_t>(i) >> kStampShift];
  if (stamp != m.epoch) {
    std::memset(static_cast<void *>(a.data + (static_cast<uint32_t>(i) & ~(kStampBlock - 1))), 0, kStampBlock * sizeof(T));
    stamp = m.epoch;
  }
  return a.data[i];
}

uint32_t entry_hash(uint32_t id, int32_t pos, uint32_t slots) {
  return static_cast<uint32_t>((uint64_t{id} * 0x9E3779B97F4A7C15u ^ static_cast<uint32_t>(pos)) * 0x9E3779B1u) &
         (slots - 1);
}

// The outcome of closure `id`'s rest at pos in the current epoch, or null.
MemoEntry *find_entry(Memo &m, uint32_t id, int32_t pos) {
  if (m.entry_slots == 0) return nullptr;
  for (uint32_t i = entry_hash(id, pos, m.entry_slots);; i = (i + 1) & (m.entry_slots - 1)) {
    MemoEntry &e = m.entries[i];
    if (e.id == 0) return nullptr;
    if (e.id == id && e.pos == pos && e.epoch == m.epoch) return &e;
  }
}

// Keeps an outcome; false when the table cannot grow. Stale entries go when it does.
bool put_entry(Memo &m, uint32_t id, int32_t pos, Outcome outcome) {
  if (MemoEntry *e = find_entry(m, id, pos)) {
    e->outcome = outcome;
    return true;
  }
  if ((m.entry_used + 1) * 2 > m.entry_slots) {
    uint32_t live = 0;
    for (uint32_t i = 0; i < m.entry_slots; ++i) live += m.entries[i].id != 0 && m.entries[i].epoch == m.epoch;
    uint32_t slots = m.entry_slots == 0 ? 1024 : m.entry_slots;
    while ((live + 1) * 4 > slots) slots *= 2;
    auto *table = static_cast<MemoEntry *>(take_block(m, slots, sizeof(MemoEntry)));
    if (table == nullptr) return false;
    for (uint32_t j = 0; j < m.entry_slots; ++j) {
      const MemoEntry &e = m.entries[j];
      if (e.id == 0 || e.epoch != m.epoch) continue;
      uint32_t i = entry_hash(e.id, e.pos, slots);
      while (table[i].id != 0) i = (i + 1) & (slots - 1);
      table[i] = e;
    }
    std::free(m.entries);
    m.bytes -= size_t{m.entry_slots} * sizeof(MemoEntry);
    m.entries = table;
    m.entry_slots = slots;
    m.entry_used = live;
  }
  uint32_t i = entry_hash(id, pos, m.entry_slots);
  while (m.entries[i].id != 0 && m.entries[i].epoch == m.epoch) i = (i + 1) & (m.entry_slots - 1);
  // A stale slot is taken over; only a free one adds to the count.
  if (m.entries[i].id == 0) ++m.entry_used;
  m.entries[i] = MemoEntry{id, pos, m.epoch, outcome};
  return true;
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
  *c = MemoClosure{};
  c->node = x;
  c->rep = x->next;
  c->rest = c->rep->next;
  c->id = m.used + 1;
  c->single = pat_is_single_byte(c->rep);
  c->any = c->rep->kind == NODE_ANY;
  c->wrest = pat_captures_in(c->rest);
  uint32_t i = hash(x, m.slots);
  while (m.closures[i] != nullptr) i = (i + 1) & (m.slots - 1);
  m.closures[i] = c;
  ++m.used;
  return c;
}

// The epoch of the record as it stands: a new one where the captures that
// back-references read are set otherwise, or hold other bytes, than when
// the current one began. False when the epochs ran out.
[[gnu::noinline]] bool next_epoch(Search &s) {
  Memo &m = *s.memo;
  const PatMatch &r = *s.match;
  const auto set = static_cast<uint16_t>(s.recorded & m.refs);
  bool same = set == m.key_set;
  for (unsigned bits = set; same && bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    if (r.start[k] == m.key_start[k] && r.end[k] == m.key_end[k]) continue;
    const auto len = static_cast<size_t>(r.end[k] - r.start[k]);
    same = len == static_cast<size_t>(m.key_end[k] - m.key_start[k]) && std::memcmp(r.start[k], m.key_start[k], len) == 0;
  }
  if (same) return true;
  if (++m.epoch == 0) return false;
  m.key_set = set;
  for (unsigned bits = set; bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    m.key_start[k] = r.start[k];
    m.key_end[k] = r.end[k];
  }
  return true;
}

// Without back-references there is one epoch.
inline bool follow_epoch(Search &s) { return s.memo->refs == 0 || next_epoch(s); }

// A state's exploration begins: the tick, the captures already set, and the epoch.
struct Begun {
  uint64_t clock;
  uint16_t set_before;
  uint32_t epoch;
};

Begun begin_state(const Search &s) { return {s.memo->clock, static_cast<uint16_t>(s.recorded), s.memo->epoch}; }

// Whether the state that began in `epoch` may be kept: the setting of the
// captures that back-references read is still the one it began with.
bool still_in(Search &s, uint32_t epoch, int16_t *status) {
  if (!follow_epoch(s)) {
    *status = kFallback;
    return false;
  }
  *status = PAT_OK;
  return s.memo->epoch == epoch;
}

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

// The end of the run of bytes from c that a one-byte repeated node matches:
// the first position from c whose byte it does not match, or the end. The
// bitmap of the bytes it matches is made at the first run, in one pass.
int16_t run_end(Memo &m, MemoClosure &cl, int32_t c, int32_t *out) {
  if (cl.any) {
    *out = m.n;
    return PAT_OK;
  }
  if (cl.matches.levels == 0) {
    if (!ensure_bits(m, cl.matches, static_cast<size_t>(m.n) + 1, false)) return kFallback;
    for (int32_t p = 0; p < m.n; ++p)
      if (pat_single_matches(cl.rep, static_cast<unsigned char>(m.base[p]))) set_bit(cl.matches, static_cast<uint32_t>(p), 0);
  }
  *out = static_cast<int32_t>(next_clear(cl.matches, c, 0));
  return PAT_OK;
}

int64_t widen(int32_t iters) { return iters == kRunUnbounded ? kUnbounded : iters; }

// The greedy run of an unbounded repeat of a group from c: each iteration
// ends where the next begins, so runs from different starts that meet at a
// boundary share the rest of their way.
int16_t run_chain(Search &s, MemoClosure &cl, int32_t c, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!ensure_stamped(m, cl.run, static_cast<size_t>(m.n) + 1)) return kFallback;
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
    const RunFrom x = stamped_at(m, cl.run, b);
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
    if (o.epoch != m.epoch) continue;
    uint32_t sum;
    if (!summarise(s, Begun{o.clock, o.set_before, o.epoch}, o.earlier, &sum)) {
      m.nruns = floor;
      return kFallback;
    }
    stamped_at(m, cl.run, o.at) = RunFrom{e, iters >= kRunUnbounded ? kRunUnbounded : static_cast<int32_t>(iters), sum, 1};
  }
  *e_out = e;
  *iters_out = iters;
  return PAT_OK;
}

// The greedy run of a bounded repeat of a group: at most max iterations, each
// the group's outcome at its boundary.
int16_t run_bounded(Search &s, MemoClosure &cl, int32_t c, int64_t max, int32_t *e_out, int64_t *iters_out) {
  Memo &m = *s.memo;
  if (!ensure_stamped(m, cl.group, static_cast<size_t>(m.n) + 1)) return kFallback;
  int32_t p = c;
  int64_t count = 0;
  int16_t st;
  while (p != m.n && count < max) {
    if (!follow_epoch(s)) return kFallback;
    Outcome x = stamped_at(m, cl.group, p);
    if (x.result == 0 || !usable(m, x.sum, s.recorded)) {
      const Begun f = begin_state(s);
      const char *q = m.base + p;
      const int64_t r = walk_node<true>(s, &q, cl.rep, &st);
      if (r < 0) return st;
      const Outcome found{r == 0 ? 1 : static_cast<int32_t>(q - m.base) + 2, 0};
      if (still_in(s, f.epoch, &st)) {
        uint32_t sum;
        if (!summarise(s, f, x.result != 0 ? x.sum : 0, &sum)) return kFallback;
        stamped_at(m, cl.group, p) = Outcome{found.result, sum};
      } else if (st != PAT_OK) {
        return st;
      }
      x = found;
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
  const auto size = static_cast<size_t>(m.n) + 1;
  const bool stamped = m.refs != 0;
  if (!ensure_bits(m, cl.failed[0], size, stamped)) return kFallback;
  for (int k = 1; k <= 9; ++k)
    if ((cl.wrest & (1u << k)) != 0 && !ensure_bits(m, cl.failed[k], size, stamped)) return kFallback;
  int16_t st;
  int32_t q = e;
  while (q >= c) {
    if (!follow_epoch(s)) return kFallback;
    const uint32_t epoch = m.epoch;
    int64_t p = prev_clear(cl.failed[0], q, epoch);
    for (unsigned bits = cl.wrest & ~s.recorded; bits != 0; bits &= bits - 1) {
      const int64_t other = prev_clear(cl.failed[__builtin_ctz(bits)], q, epoch);
      if (other > p) p = other;
    }
    // The positions passed over attempted only captures that are set now, so
    // the record needs nothing from them; but the states around this one must
    // still count those attempts, or they would pass for states that attempt
    // nothing, and serve a later trial in which those captures are unset.
    if (p < q) {
      for (unsigned bits = cl.wrest & s.recorded; bits != 0; bits &= bits - 1) memo_note_attempt(m, __builtin_ctz(bits));
    }
    if (p < c) break;
    const auto pos = static_cast<int32_t>(p);
    Outcome x{0, 0};
    if (const MemoEntry *entry = find_entry(m, cl.id, pos)) {
      x = entry->outcome;
    } else if (bit_of(cl.failed[0], static_cast<uint32_t>(pos), epoch)) {
      x = Outcome{1, 0};
    }
    if (x.result != 0 && usable(m, x.sum, s.recorded)) {
      replay(s, x.sum);
    } else {
      const bool fresh = x.result == 0;
      const Begun f = begin_state(s);
      const char *end;
      st = walk_seq<true>(s, m.base + pos, cl.rest, &end);
      if (st != PAT_OK && st != PAT_NOMATCH) return st;
      const int32_t result = st == PAT_OK ? static_cast<int32_t>(end - m.base) + 2 : 1;
      int16_t kept;
      if (still_in(s, f.epoch, &kept)) {
        uint32_t sum;
        if (!summarise(s, f, fresh ? 0 : x.sum, &sum)) return kFallback;
        if ((result >= 2 || sum != 0 || !fresh) && !put_entry(m, cl.id, pos, Outcome{result, sum})) return kFallback;
        if (fresh && result == 1) {
          const unsigned a = summary_attempted(m, sum);
          set_bit(cl.failed[0], static_cast<uint32_t>(pos), epoch);
          for (unsigned bits = cl.wrest & ~a; bits != 0; bits &= bits - 1)
            set_bit(cl.failed[__builtin_ctz(bits)], static_cast<uint32_t>(pos), epoch);
        }
      } else if (kept != PAT_OK) {
        return kept;
      }
      x.result = result;
    }
    if (x.result >= 2) {
      *at = pos;
      *match_end = m.base + (x.result - 2);
      return PAT_OK;
    }
    q = pos - 1;
  }
  *at = -1;
  return PAT_OK;
}

void free_bits(Bitmap &b) { std::free(b.words[0]); }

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

Memo *memo_new(const PatNode *root, const char *base, size_t n) {
  if (n >= static_cast<size_t>(INT32_MAX) - 2) return nullptr;  // positions are 32-bit
  if (refused()) return nullptr;
  auto *m = static_cast<Memo *>(std::calloc(1, sizeof(Memo)));
  if (m == nullptr) return nullptr;
  *m = Memo{};
  m->base = base;
  m->n = static_cast<int32_t>(n);
  m->bytes = sizeof(Memo);
  m->refs = root->arg.plan->refs;
  // Without the filter every start is tried, which is slower, not wrong.
  auto *automaton = static_cast<StartAutomaton *>(take_block(*m, 1, sizeof(StartAutomaton)));
  if (automaton != nullptr && start_automaton(root, automaton)) {
    m->may_begin = static_cast<uint64_t *>(take_block(*m, (n + 63) / 64 + 1, sizeof(uint64_t)));
    if (m->may_begin != nullptr) start_positions(*automaton, base, m->n, m->may_begin);
    m->bol = automaton->bol;
  }
  if (automaton != nullptr) {
    std::free(automaton);
    m->bytes -= sizeof(StartAutomaton);
  }
  g_made.fetch_add(1, std::memory_order_relaxed);
  return m;
}

void memo_free(Memo *m) {
  if (m == nullptr) return;
  for (uint32_t i = 0; i < m->slots; ++i) {
    MemoClosure *c = m->closures[i];
    if (c == nullptr) continue;
    free_bits(c->matches);
    for (Bitmap &b : c->failed) free_bits(b);
    std::free(c->run.data);
    std::free(c->run.stamps);
    std::free(c->group.data);
    std::free(c->group.stamps);
    std::free(c);
  }
  std::free(m->closures);
  std::free(m->may_begin);
  std::free(m->entries);
  std::free(m->words);
  std::free(m->runs);
  std::free(m);
}

void memo_fail_after(unsigned long n) { g_fail_after.store(n, std::memory_order_relaxed); }
unsigned long memo_made() { return g_made.load(std::memory_order_relaxed); }
unsigned long memo_abandoned() { return g_abandoned.load(std::memory_order_relaxed); }
void memo_note_abandoned() { g_abandoned.fetch_add(1, std::memory_order_relaxed); }

}  // namespace varnek
