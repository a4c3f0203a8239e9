// The start filter: the positions of a text at which a match can begin, by
// an automaton over a superset of what the matcher matches, read backwards
// at a few table loads a byte. A search that has taken the memo tries no
// other start. The automaton depends on the pattern only: each compiled
// pattern builds it once, when a search first needs it. Tested by
// tests/starts_test.cpp and, from many threads, tests/threads_test.cpp.
// Callers of the library use varnek.h.
#ifndef VARNEK_STARTS_H
#define VARNEK_STARTS_H

#include <cstdint>

#include "nodes.h"

namespace varnek {

// One bit per byte position of the pattern (a one-byte node, a
// back-reference), at most 64 of them.
struct StartAutomaton {
  uint64_t reads[256];     // the positions that read byte c
  uint64_t prec[8][256];   // by byte i of a set of positions: the positions that some of them follow
  uint64_t first, last;    // where a match of the alternatives without '^' begins, and may end
  bool bol;                // some alternative begins with '^': at a line's start anything may begin
};

// The automaton of `root`; false where it has none: more than 64 positions,
// an alternative without '^' that may match the empty text (it begins
// anywhere), or a node the compiler never builds.
bool start_automaton(const PatNode *root, StartAutomaton *a);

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
// end at or before text + n; the words below `from`'s are left as they are.
void start_positions(const StartAutomaton &a, const char *text, int32_t from, int32_t n, uint64_t *may);

}  // namespace varnek

#endif
