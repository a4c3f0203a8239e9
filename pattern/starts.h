// The start filter: the positions of a text at which a match can begin, by
// an automaton over a superset of what the matcher matches, read backwards.
// A series tries no other start once it has taken the filter (search.cpp).
// The automaton depends on the pattern only: each compiled pattern builds it
// once, when a search first needs it; each pass over a text turns the sets
// of positions it meets into the states of a small deterministic automaton
// as it goes, so that a byte costs a table load or two. Tested by
// tests/starts_test.cpp and, from many threads, tests/threads_test.cpp.
// Callers of the library use varnek.h.
#ifndef VARNEK_STARTS_H
#define VARNEK_STARTS_H

#include <cstddef>
#include <cstdint>

#include "blocks.h"
#include "nodes.h"

namespace varnek {

// A set of byte positions of the pattern (a one-byte node, a
// back-reference) takes this many words of 64 bits at most.
inline constexpr int kStartWords = 4;
inline constexpr int kStartPositions = 64 * kStartWords;

// One bit per byte position of the pattern, in `words` words a set; its
// tables follow it in the same block (start_automaton_new).
struct StartAutomaton {
  uint32_t words;   // 1 to kStartWords
  uint32_t chunks;  // 8 positions each: 8 * words
  uint64_t first[kStartWords], last[kStartWords];  // where a match of the alternatives without '^' begins, and may end
  bool bol;  // some alternative begins with '^': at a line's start anything may begin

  // The positions that read byte c.
  const uint64_t *reads(unsigned char c) const { return tables() + static_cast<size_t>(c) * words; }
  // By byte v of chunk i of a set of positions: the positions that some of them follow.
  const uint64_t *prec(uint32_t i, unsigned v) const { return tables() + static_cast<size_t>(256 + i * 256 + v) * words; }
  uint64_t *tables() { return reinterpret_cast<uint64_t *>(this + 1); }
  const uint64_t *tables() const { return reinterpret_cast<const uint64_t *>(this + 1); }
};

// The bytes of an automaton whose sets take `words` words.
size_t start_automaton_size(uint32_t words);

// The automaton of `root`, in a block of take_pattern_block; null where it
// has none (*none true: more than kStartPositions positions, an alternative
// without '^' that may match the empty text, for it begins anywhere, or a
// node the compiler never builds) or where its block was refused (*none
// false). give_back_pattern_block releases it.
StartAutomaton *start_automaton_new(const PatNode *root, bool *none);

// The automaton of `root`, a pattern the memo serves, built by the first
// search that asks and kept with the pattern; null where it has none, or
// where no block could be had (a later search tries again). Any number of
// threads may ask at once: each that finds none builds one of its own, the
// first to publish it wins, and the others release theirs.
const StartAutomaton *start_filter_of(const PatNode *root);
// pat_plan_release, declared in nodes.h for pat_free, releases what it kept
// once no search runs any more.

// Bit p of `may` (n bits, in words of 64), for p from `from` on, is set
// where a match of the alternatives without '^' can begin at text + p and
// end at or before text + n; the bits of the words below from's are left
// as they are, and those of its own below from are cleared. The pass's
// states are blocks counted in `blocks` (null: uncounted); without them it
// steps the sets of positions themselves, which gives the same bits slower.
void start_positions(const StartAutomaton &a, const char *text, int32_t from, int32_t n, uint64_t *may,
                     BlockCount *blocks = nullptr);

}  // namespace varnek

#endif
