// The start filter's automaton: one state per byte position of the pattern
// (a one-byte node; a back-reference), with the positions a match of each
// part can begin and end at and the positions that can follow each one; and
// the pass that reads a text backwards through it, turning the sets of live
// positions it meets into the states of a deterministic automaton as it
// goes.
//
// Its language holds every match the matcher can find, which is not the
// pattern's regular language: a repeat gives back single bytes, into the
// middle of an iteration of a group, so that the rest may follow any byte
// position of the repeated item; here every position of a repeated group or
// back-reference is one its repeat may end at. A back-reference stands for
// any text, a bounded repeat for any count, '$' for nothing; groups keeping
// their first success and the rule of the minimum only remove matches, so
// they are left out. What it rules out no trial could match.
#include "starts.h"

#include <atomic>
#include <cstring>
#include <new>

#include "blocks.h"
#include "heap.h"
#include "open_table.h"
#include "plan.h"
#include "single_byte.h"

namespace varnek {

namespace {

// A set of positions while the automaton is built.
struct Set {
  uint64_t w[kStartWords] = {};
  Set &operator|=(const Set &o) {
    for (int i = 0; i < kStartWords; ++i) w[i] |= o.w[i];
    return *this;
  }
  template <class F>
  void each(F f) const {
    for (int i = 0; i < kStartWords; ++i)
      for (uint64_t bits = w[i]; bits != 0; bits &= bits - 1) f(64 * i + __builtin_ctzll(bits));
  }
};

// A part of the pattern: where its matches begin and end, every position in
// it, whether it matches the empty text, whether it matches nothing at all.
struct Part {
  Set first, last, all;
  bool nullable = false, never = false;
};

class Building {
 public:
  Building() noexcept = default;
  bool ok = true;
  int positions = 0;
  Set follow[kStartPositions];
  Set reads[256];

  Part sequence(const PatNode *node) {
    Part s;
    if (node == nullptr) {
      s.never = true;  // an empty sequence never matches
      return s;
    }
    s.nullable = true;
    while (node != nullptr && ok) {
      Part p;
      if (node->kind == NODE_CLOSURE) {
        if (node->next == nullptr) return fail();
        p = repeat(item(node->next), node->arg.min, pat_is_single_byte(node->next));
        node = node->next->next;
      } else {
        p = item(node);
        node = node->next;
      }
      if (p.never) s.never = true;
      s.last.each([&](int x) { follow[x] |= p.first; });
      if (s.nullable) s.first |= p.first;
      if (p.nullable) {
        s.last |= p.last;
      } else {
        s.last = p.last;
      }
      s.all |= p.all;
      s.nullable = s.nullable && p.nullable;
    }
    return s;
  }

  // The alternatives of a chain that may be tried; in a group, not those with '^'.
  Part alternatives(const PatNode *branch) {
    Part u;
    u.never = true;
    for (; branch != nullptr && ok; branch = branch->arg.chain) {
      if (branch->kind != NODE_BRANCH) return fail();
      if (branch->next != nullptr && branch->next->kind == NODE_BOL) continue;
      const Part p = sequence(branch->next);
      if (p.never) continue;
      u.never = false;
      u.first |= p.first;
      u.last |= p.last;
      u.all |= p.all;
      u.nullable = u.nullable || p.nullable;
    }
    return u;
  }

 private:
  Part fail() {
    ok = false;
    Part p;
    p.never = true;
    return p;
  }

  // A new position that reads the bytes `reads_byte` says.
  template <class Reads>
  Set position(Reads reads_byte) {
    Set bit;
    if (positions == kStartPositions) {
      ok = false;
      return bit;
    }
    const int x = positions++;
    bit.w[x / 64] = uint64_t{1} << (x % 64);
    for (int c = 0; c < 256; ++c)
      if (reads_byte(static_cast<unsigned char>(c))) reads[c] |= bit;
    return bit;
  }

  Part item(const PatNode *node) {
    Part p;
    if (pat_is_single_byte(node)) {
      p.first = p.last = p.all = position([node](unsigned char c) { return pat_single_matches(node, c); });
      return p;
    }
    switch (node->kind) {
      case NODE_BACKREF:
      case NODE_FOLDREF: {
        const Set x = position([](unsigned char) { return true; });
        if (ok) follow[positions - 1] |= x;
        p.first = p.last = p.all = x;
        p.nullable = true;
        return p;
      }
      case NODE_EOL:
        p.nullable = true;
        return p;
      default:
        if (node->kind != NODE_GROUP && !is_capture_kind(node->kind)) return fail();
        return alternatives(node->arg.chain);
    }
  }

  Part repeat(Part x, int64_t min, bool single) {
    if (x.never) {
      if (min > 0) return x;
      Part empty;
      empty.nullable = true;
      return empty;
    }
    x.last.each([&](int y) { follow[y] |= x.first; });
    // Giving back may stop after any byte of an iteration of a group.
    if (!single) x.last |= x.all;
    x.nullable = x.nullable || min == 0;
    return x;
  }
};

bool any(const uint64_t *a, const uint64_t *b, uint32_t words) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < words; ++i) v |= a[i] & b[i];
  return v != 0;
}

}  // namespace

size_t start_automaton_size(uint32_t words) {
  return sizeof(StartAutomaton) + static_cast<size_t>(256 + 8 * words * 256) * words * 8;
}

StartAutomaton *start_automaton_new(const PatNode *root, bool *none) {
  *none = true;
  // Some kilobytes of sets, for the building only: not from the stack of a
  // thread that searches, nor from the heap that counts what a pattern keeps.
  BlockCount scratch{0, sizeof(Building)};
  auto *b = static_cast<Building *>(take_block(scratch, 1, sizeof(Building)));
  if (b == nullptr) {
    *none = false;
    return nullptr;
  }
  new (b) Building;
  Set first, last;
  bool bol = false;
  for (const PatNode *branch = root->next; branch != nullptr && b->ok; branch = branch->arg.chain) {
    if (branch->kind != NODE_BRANCH) {
      b->ok = false;
      break;
    }
    if (branch->next != nullptr && branch->next->kind == NODE_BOL) {
      bol = true;
      continue;
    }
    const Part p = b->sequence(branch->next);
    if (p.never) continue;
    if (p.nullable) {
      b->ok = false;
      break;
    }
    first |= p.first;
    last |= p.last;
  }
  StartAutomaton *a = nullptr;
  if (b->ok) {
    const uint32_t words = b->positions <= 64 ? 1 : static_cast<uint32_t>(b->positions + 63) / 64;
    a = static_cast<StartAutomaton *>(take_pattern_block(start_automaton_size(words)));
    if (a == nullptr) {
      *none = false;
    } else {
      std::memset(static_cast<void *>(a), 0, start_automaton_size(words));
      a->words = words;
      a->chunks = 8 * words;
      a->bol = bol;
      std::memcpy(a->first, first.w, sizeof a->first);
      std::memcpy(a->last, last.w, sizeof a->last);
      uint64_t *t = a->tables();
      for (uint32_t c = 0; c < 256; ++c) std::memcpy(t + c * words, b->reads[c].w, words * size_t{8});
      const auto prec = [&](uint32_t i, unsigned v) { return t + static_cast<size_t>(256 + i * 256 + v) * words; };
      for (int x = 0; x < b->positions; ++x)
        b->follow[x].each([&](int y) {
          prec(static_cast<uint32_t>(y / 8), 1u << (y % 8))[x / 64] |= uint64_t{1} << (x % 64);
        });
      // Every set of eight positions from the single ones.
      for (uint32_t i = 0; i < a->chunks; ++i)
        for (unsigned v = 1; v < 256; ++v) {
          uint64_t *row = prec(i, v);
          const uint64_t *lo = prec(i, v & (v - 1)), *hi = prec(i, v & (0u - v));
          for (uint32_t w = 0; w < words; ++w) row[w] = lo[w] | hi[w];
        }
      *none = false;
    }
  }
  b->~Building();
  give_back_block(scratch, b, 1, sizeof(Building));
  return a;
}

namespace {

// The slot's three states: null (not built yet), &g_no_automaton (the
// pattern has none: no search tries again), or the automaton.
unsigned char g_no_automaton;

using Slot = std::atomic_ref<void *>;
static_assert(Slot::is_always_lock_free);
static_assert(Slot::required_alignment == alignof(void *));

}  // namespace

const StartAutomaton *start_filter_of(const PatNode *root) {
  Slot slot(root->arg.plan->start_filter);
  void *seen = slot.load(std::memory_order_acquire);
  if (seen == nullptr) {
    bool none = false;
    void *mine = start_automaton_new(root, &none);
    if (mine == nullptr && !none) return nullptr;  // no filter: every start is tried, which is slower, not wrong
    if (mine == nullptr) mine = &g_no_automaton;
    // Published whole: a thread that reads the slot sees the automaton built.
    if (slot.compare_exchange_strong(seen, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
      seen = mine;
    } else if (mine != &g_no_automaton) {
      give_back_pattern_block(mine);  // another thread's came first
    }
  }
  return seen == &g_no_automaton ? nullptr : static_cast<const StartAutomaton *>(seen);
}

void pat_plan_release(PatPlan *plan) {
  if (plan == nullptr) return;
  if (plan->start_filter != &g_no_automaton) give_back_pattern_block(plan->start_filter);
  heap_free(plan);
}

namespace {

// The positions that may precede the set `live` and lead on to a match's
// end: those a match may end at, and those that some of them follow.
void before(const StartAutomaton &a, const uint64_t *live, uint64_t *out) {
  const uint32_t words = a.words;
  for (uint32_t w = 0; w < words; ++w) out[w] = a.last[w];
  for (uint32_t i = 0; i < a.chunks; ++i) {
    const unsigned v = static_cast<unsigned>(live[i / 8] >> (8 * (i % 8))) & 0xFF;
    if (v == 0) continue;
    const uint64_t *p = a.prec(i, v);
    for (uint32_t w = 0; w < words; ++w) out[w] |= p[w];
  }
}

// A state of the pass in the table that finds it by its set: 0 for a free
// slot, with its set's hash, so that a wider table needs no set read.
struct StateSlot {
  uint32_t state, hash;
  bool free() const { return state == 0; }
  bool live(const StateSlot &) const { return true; }
};

// The deterministic automaton of one pass: a state per set of live
// positions met, made when first met, with its transitions made when first
// taken. State 0 stands for a transition not made yet; the states begin at
// 1. Past kMaxStates it forgets them all and begins again, so that its
// memory stays bounded whatever the text.
class Pass {
 public:
  static constexpr uint32_t kFirstStates = 16, kMaxStates = 2048;

  Pass(const StartAutomaton &a, BlockCount &blocks) : a_(a), words_(a.words), blocks_(blocks) {}

  // False where even its first states cannot be had.
  bool begin() {
    const uint64_t empty[kStartWords] = {};
    return grow(kFirstStates) && add(empty) == 1;
  }

  // [state][byte]: the next state, 0 where not made yet; and [state]: 1
  // where a match may begin. Both move when a transition is made.
  const uint32_t *next() const { return next_; }
  const uint8_t *accepts() const { return accept_; }

  // The transition from s on c, made now. Out of line: the pass's loop
  // keeps its registers.
  [[gnu::noinline]] uint32_t make(uint32_t s, unsigned char c) {
    uint64_t live[kStartWords];
    const uint64_t *reads = a_.reads(c), *x = xs_ + s * words_;
    for (uint32_t w = 0; w < words_; ++w) live[w] = reads[w] & x[w];
    const uint32_t h = hash(live);
    const StateSlot *found = table_find(states_, h, [&](const StateSlot &slot) {
      return std::memcmp(sets_ + slot.state * words_, live, size_t{words_} * 8) == 0;
    });
    uint32_t t = found != nullptr ? found->state : 0;
    if (t == 0) {
      if (count_ == cap_ && !grow(2 * cap_)) {
        forget();
        s = 0;
      }
      t = add(live);
      if (t == 0) {  // the table that finds the states could not grow: begin again in the room it has
        forget();
        s = 0;
        t = add(live);
      }
    }
    if (s != 0) next_[s * 256 + c] = t;
    return t;
  }

  // Called by the pass's owner, not by a destructor: the library needs no
  // C++ runtime for unwinding, which a C program linking it statically has not.
  void release() {
    if (next_ != nullptr) give_back_block(blocks_, next_, cap_, state_bytes());
    next_ = nullptr;
    if (states_.slots != nullptr) give_back_block(blocks_, states_.slots, states_.size, sizeof(StateSlot));
    states_ = {};
  }

 private:
  const StartAutomaton &a_;
  const uint32_t words_;
  BlockCount &blocks_;
  uint32_t cap_ = 0, count_ = 1;  // states 1 .. count_ - 1 are made
  uint32_t *next_ = nullptr;      // [state][byte]
  uint64_t *sets_ = nullptr, *xs_ = nullptr;  // [state][word]: its set; the set before() gives for it
  uint8_t *accept_ = nullptr;     // [state]: a match may begin here
  OpenTable<StateSlot> states_;   // the states by their sets

  size_t state_bytes() const { return 256 * sizeof(uint32_t) + 2 * size_t{words_} * 8 + 1; }

  uint32_t hash(const uint64_t *set) const {
    uint64_t h = 0;
    for (uint32_t w = 0; w < words_; ++w) h = (h ^ set[w]) * 0x9E3779B97F4A7C15u;
    return static_cast<uint32_t>(h >> 32);
  }

  // A new state for `set`; 0 where the table that finds it cannot grow.
  uint32_t add(const uint64_t *set) {
    const StateSlot none{0, 0};
    if (!table_make_room(blocks_, states_, 2 * kFirstStates, none, [](const StateSlot &slot) { return slot.hash; }))
      return 0;
    const uint32_t s = count_++;
    std::memcpy(sets_ + s * words_, set, size_t{words_} * 8);
    before(a_, set, xs_ + s * words_);
    accept_[s] = any(set, a_.first, words_) ? 1 : 0;
    table_put(states_, hash(set), StateSlot{s, hash(set)}, none);
    return s;
  }

  // Every state forgotten but none made: the next add begins at 1.
  void forget() {
    std::memset(next_, 0, static_cast<size_t>(cap_) * 256 * sizeof(uint32_t));
    std::memset(static_cast<void *>(states_.slots), 0, static_cast<size_t>(states_.size) * sizeof(StateSlot));
    states_.used = 0;
    count_ = 1;
  }

  // Room for `cap` states, the made ones kept; false at kMaxStates or
  // where the blocks cannot be had.
  bool grow(uint32_t cap) {
    if (cap > kMaxStates) return false;
    auto *block = static_cast<unsigned char *>(take_block(blocks_, cap, state_bytes()));
    if (block == nullptr) return false;
    auto *next = reinterpret_cast<uint32_t *>(block);
    auto *sets = reinterpret_cast<uint64_t *>(next + static_cast<size_t>(cap) * 256);
    auto *xs = sets + static_cast<size_t>(cap) * size_t{words_};
    auto *accept = reinterpret_cast<uint8_t *>(xs + static_cast<size_t>(cap) * size_t{words_});
    if (cap_ != 0) {
      std::memcpy(next, next_, static_cast<size_t>(cap_) * 256 * sizeof(uint32_t));
      std::memcpy(sets, sets_, static_cast<size_t>(cap_) * size_t{words_} * 8);
      std::memcpy(xs, xs_, static_cast<size_t>(cap_) * size_t{words_} * 8);
      std::memcpy(accept, accept_, cap_);
      give_back_block(blocks_, next_, cap_, state_bytes());
    }
    cap_ = cap;
    next_ = next, sets_ = sets, xs_ = xs, accept_ = accept;
    return true;
  }
};

// The pass by the sets themselves, a few table loads a byte and more the
// more positions are live: where the pass's states cannot be had.
void step_sets(const StartAutomaton &a, const char *text, int32_t from, int32_t n, uint64_t *may) {
  const uint32_t words = a.words;
  uint64_t live[kStartWords] = {}, x[kStartWords];
  for (int32_t p = n - 1; p >= from; --p) {
    before(a, live, x);
    const uint64_t *reads = a.reads(static_cast<unsigned char>(text[p]));
    for (uint32_t w = 0; w < words; ++w) live[w] = reads[w] & x[w];
    if (any(live, a.first, words)) may[p / 64] |= uint64_t{1} << (p % 64);
  }
}

}  // namespace

void start_positions(const StartAutomaton &a, const char *text, int32_t from, int32_t n, uint64_t *may,
                     BlockCount *blocks) {
  if (from >= n) return;
  const int32_t first_word = from / 64;
  std::memset(may + first_word, 0, static_cast<size_t>((n + 63) / 64 - first_word) * sizeof *may);
  BlockCount own{0, size_t{64} << 20};
  Pass pass(a, blocks != nullptr ? *blocks : own);
  if (!pass.begin()) {
    pass.release();
    step_sets(a, text, from, n, may);
    return;
  }
  // A word of bits at a time, from the text's end back: each position's bit
  // shifts in at the bottom, so that the word's lowest position ends at bit 0.
  const uint32_t *next = pass.next();
  const uint8_t *accepts = pass.accepts();
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t s = 1;
  for (auto hi = static_cast<size_t>(n); hi > static_cast<size_t>(from);) {
    const size_t lo = hi - 1 - (hi - 1) % 64 < static_cast<size_t>(from) ? static_cast<size_t>(from) : hi - 1 - (hi - 1) % 64;
    uint64_t word = 0;
    for (size_t p = hi; p-- > lo;) {
      const size_t c = bytes[p];
      size_t t = next[s << 8 | c];
      if (__builtin_expect(t == 0, 0)) {
        t = pass.make(static_cast<uint32_t>(s), static_cast<unsigned char>(c));
        next = pass.next();
        accepts = pass.accepts();
      }
      s = t;
      word = word << 1 | accepts[s];
    }
    may[lo / 64] |= word << (lo % 64);
    hi = lo;
  }
  pass.release();
}

}  // namespace varnek
