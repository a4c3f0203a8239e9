// The start filter's automaton: one state per byte position of the pattern
// (a one-byte node; a back-reference), with the positions a match of each
// part can begin and end at and the positions that can follow each one.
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

#include "blocks.h"
#include "heap.h"
#include "plan.h"
#include "single_byte.h"

namespace varnek {

namespace {

constexpr int kPositions = 64;

// A part of the pattern: where its matches begin and end, every position in
// it, whether it matches the empty text, whether it matches nothing at all.
struct Part {
  uint64_t first = 0, last = 0, all = 0;
  bool nullable = false, never = false;
};

class Building {
 public:
  explicit Building(StartAutomaton *a) : a_(a) {}
  bool ok = true;
  uint64_t follow[kPositions] = {};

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
      for (uint64_t bits = s.last; bits != 0; bits &= bits - 1) follow[__builtin_ctzll(bits)] |= p.first;
      if (s.nullable) s.first |= p.first;
      s.last = p.nullable ? s.last | p.last : p.last;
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
  StartAutomaton *a_;
  int positions_ = 0;

  Part fail() {
    ok = false;
    Part p;
    p.never = true;
    return p;
  }

  // A new position that reads the bytes `reads` says.
  template <class Reads>
  uint64_t position(Reads reads) {
    if (positions_ == kPositions) {
      ok = false;
      return 0;
    }
    const uint64_t bit = uint64_t{1} << positions_++;
    for (int c = 0; c < 256; ++c)
      if (reads(static_cast<unsigned char>(c))) a_->reads[c] |= bit;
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
        const uint64_t x = position([](unsigned char) { return true; });
        if (x != 0) follow[__builtin_ctzll(x)] |= x;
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
    for (uint64_t bits = x.last; bits != 0; bits &= bits - 1) follow[__builtin_ctzll(bits)] |= x.first;
    // Giving back may stop after any byte of an iteration of a group.
    if (!single) x.last |= x.all;
    x.nullable = x.nullable || min == 0;
    return x;
  }
};

}  // namespace

bool start_automaton(const PatNode *root, StartAutomaton *a) {
  std::memset(static_cast<void *>(a), 0, sizeof *a);
  Building b(a);
  for (const PatNode *branch = root->next; branch != nullptr && b.ok; branch = branch->arg.chain) {
    if (branch->kind != NODE_BRANCH) return false;
    if (branch->next != nullptr && branch->next->kind == NODE_BOL) {
      a->bol = true;
      continue;
    }
    const Part p = b.sequence(branch->next);
    if (p.never) continue;
    if (p.nullable) return false;
    a->first |= p.first;
    a->last |= p.last;
  }
  if (!b.ok) return false;
  for (int x = 0; x < kPositions; ++x)
    for (uint64_t bits = b.follow[x]; bits != 0; bits &= bits - 1) {
      const int y = __builtin_ctzll(bits);
      a->prec[y / 8][1u << (y % 8)] |= uint64_t{1} << x;
    }
  // Every set of eight positions from the single ones.
  for (auto &table : a->prec)
    for (int v = 1; v < 256; ++v) table[v] = table[v & (v - 1)] | table[v & -v];
  return true;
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
    void *mine = take_pattern_block(sizeof(StartAutomaton));
    if (mine == nullptr) return nullptr;  // no filter: every start is tried, which is slower, not wrong
    if (!start_automaton(root, static_cast<StartAutomaton *>(mine))) {
      give_back_pattern_block(mine);
      mine = &g_no_automaton;
    }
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

void start_positions(const StartAutomaton &a, const char *text, int32_t from, int32_t n, uint64_t *may) {
  const int32_t first_word = from / 64;
  std::memset(may + first_word, 0, static_cast<size_t>((n + 63) / 64 - first_word) * sizeof *may);
  // The positions that can read the byte at p and go on to a match's end.
  uint64_t live = 0;
  for (int32_t p = n - 1; p >= from; --p) {
    uint64_t before = 0;
    for (uint64_t rest = live, i = 0; rest != 0; rest >>= 8, ++i) before |= a.prec[i][rest & 0xFF];
    live = a.reads[static_cast<unsigned char>(text[p])] & (a.last | before);
    if ((live & a.first) != 0) may[p / 64] |= uint64_t{1} << (p % 64);
  }
}

}  // namespace varnek
