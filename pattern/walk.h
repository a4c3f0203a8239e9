// The node walk: the reference engine, and the host of the memo. See walk.cpp.
// Callers of the library use varnek.h.
#ifndef VARNEK_WALK_H
#define VARNEK_WALK_H

#include <cstdint>

#include "nodes.h"
#include "search.h"

namespace varnek {

// One start position by the walk: PAT_OK with the match recorded,
// PAT_NOMATCH, kRestart (the credit ran out; kMemo false), kFallback (the
// memo ran out of memory; kMemo true), or the status of a corrupt graph.
// `plan` is the root's plan, or null: then every alternative is tried in turn.
template <bool kMemo>
int16_t walk_trial(Search &s, const PatNode *root, const PatPlan *plan, const char *p, const char *line_start);

// The walk's steps, for the memo, which runs them from the states it has
// not explored: the rest of a sequence from `node` at `pos`, and one item
// (0 when it does not match, a negative value on an error, stored in
// *status, otherwise 1 + the bytes consumed, *pos moved past them).
template <bool kMemo>
int16_t walk_seq(Search &s, const char *pos, const PatNode *node, const char **match_end);
template <bool kMemo>
int64_t walk_node(Search &s, const char **pos, const PatNode *node, int16_t *status);

extern template int16_t walk_trial<false>(Search &, const PatNode *, const PatPlan *, const char *, const char *);
extern template int16_t walk_trial<true>(Search &, const PatNode *, const PatPlan *, const char *, const char *);
extern template int16_t walk_seq<true>(Search &, const char *, const PatNode *, const char **);
extern template int64_t walk_node<true>(Search &, const char **, const PatNode *, int16_t *);

}  // namespace varnek

#endif
