/* Node kinds, node blocks and the option table: what the compiler, the
 * matcher and the replacement builder share inside the library.
 * Callers of the library use varnek.h. */
#ifndef VARNEK_NODES_H
#define VARNEK_NODES_H

#include "varnek.h"

#include <atomic>
#include <cstdint>

enum : int16_t {
  NODE_FRESH    = -1,
  NODE_ROOT     = 'R',
  NODE_BRANCH   = '|',
  NODE_BOL      = '^',
  NODE_EOL      = '$',
  NODE_ANY      = '.',
  NODE_SET      = '[',
  NODE_NOTSET   = '!',
  NODE_CLOSURE  = '*',
  NODE_GROUP    = '(',
  NODE_CAPTURE1 = '1',  // '1'..'9': capture kind - '0'
  NODE_CAPTURE9 = '9',
  NODE_LITERAL  = 'L',
  NODE_FOLDLIT  = 'I',
  NODE_BACKREF  = 'S',
  NODE_FOLDREF  = 'C',
  NODE_CASESW   = '<',
};

inline bool is_capture_kind(int16_t kind) { return kind >= NODE_CAPTURE1 && kind <= NODE_CAPTURE9; }

// The matcher recurses once per repeat passed along a sequence and three
// times per group level; the compiler refuses patterns that would go deeper
// than this, so that no search can exhaust the stack.
inline constexpr int PAT_DEPTH_LIMIT = 1000;
// alt is 16-bit.
inline constexpr int PAT_ALT_LIMIT = 32767;
// The root's minimum length saturates here.
inline constexpr int PAT_MIN_LEN_MAX = 32767;

// A fresh node: kind -1, next null, arg cleared. PAT_OK or PAT_ENOMEM (*out null).
int16_t pat_node_new(PatNode **out);
void pat_set_bit(int value, PatSet *set);
inline bool pat_has_bit(const PatSet *set, unsigned char c) {
  return (set->bits[c >> 3] >> (c & 7)) & 1;
}
// Releases a node list and all that hangs from it: 0, or 1 at a node of a
// foreign kind (which, like the rest of its list, stays allocated).
int pat_free_list(PatNode *list);

// The option table: bit i is flag i; only pat_options changes it, and any
// thread may. A word-sized atomic needs no runtime library.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
inline std::atomic<uint32_t> pat_opts{0xFFF};
// The table as it stands, read once by each compile and each replacement so
// that a change from another thread meets none of them half-way through.
inline uint16_t pat_opts_now() { return static_cast<uint16_t>(pat_opts.load(std::memory_order_relaxed)); }
inline bool pat_opt(uint16_t opts, int flag) { return ((opts >> flag) & 1) != 0; }

// The captures that a match of the sequence from `seq`, or of the one item
// `item`, may record: bit k for capture k. Past the compiler's nesting limit
// (a graph built by hand) it stops looking and answers every capture.
uint16_t pat_captures_in(const PatNode *seq);
uint16_t pat_item_captures(const PatNode *item);

// Releases the root's plan (null does nothing) with what searches added to
// it: the start filter's automaton (starts.cpp). Declared here, where
// pat_free needs it, so that nodes.cpp uses no room of the search.
namespace varnek {
void pat_plan_release(PatPlan *plan);
}

#endif
