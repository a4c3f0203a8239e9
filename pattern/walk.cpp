// The node walk: a backtracking search over the node graph itself, the
// reference for the other engines' results and records. A group's first
// success is final; within a sequence the only backtracking is a repeat
// giving back one byte at a time to the rest of its sequence.
//
// It serves every pattern, and runs where the flat program cannot (see
// search.cpp). Without the memo (kMemo false) it charges each repeat's run
// to the search's credit and gives up the trial with kRestart once the
// credit is spent. With it (kMemo true) every repeat goes to the memo, which
// runs the walk's steps only from states it has not explored.
//
// Tested by walk_reference_test.cpp (every other engine against it),
// search_test.cpp and driver_test.cpp (forced, and chosen).
#include "walk.h"

#include <cstdint>

#include "bytes.h"
#include "memo.h"
#include "plan.h"
#include "single_byte.h"

namespace varnek {

namespace {

template <bool kMemo>
int16_t match_alts(Search &s, const char *pos, const PatNode *branch, const char *line_start,
                   const char **match_end, int16_t *alt_count);

}  // namespace

template <bool kMemo>
int64_t walk_node(Search &s, const char **pos, const PatNode *node, int16_t *status) {
  *status = PAT_OK;
  if (*pos == s.end) return node->kind == NODE_EOL ? 1 : 0;
  switch (node->kind) {
    case NODE_LITERAL:
    case NODE_FOLDLIT:
    case NODE_ANY:
    case NODE_SET:
    case NODE_NOTSET:
      if (!pat_is_single_byte(node)) break;  // a set without its bitmap
      if (!pat_single_matches(node, static_cast<unsigned char>(**pos))) return 0;
      ++*pos;
      return 2;
    case NODE_EOL: return 0;  // holds only at the end of the text
    case NODE_BACKREF:
    case NODE_FOLDREF: {
      const int k = node->arg.value;
      if (k < 1 || k > 9) break;
      const char *from = s.match->start[k];
      if (from == nullptr) return 1;
      const char *to = s.match->end[k];
      const char *p = *pos;
      for (const char *q = from; q < to; ++q, ++p) {
        if (p == s.end) return 0;
        auto c = static_cast<unsigned char>(*q), t = static_cast<unsigned char>(*p);
        if (c != t && (node->kind == NODE_BACKREF || !fold_equal(c, t))) return 0;
      }
      *pos = p;
      return 1 + (to - from);
    }
    default: {
      if (node->kind != NODE_GROUP && !is_capture_kind(node->kind)) break;
      const char *group_end;
      int16_t counter = -1;
      const PatNode *chain = node->arg.chain;
      int16_t st;
      if (chain != nullptr && chain->kind == NODE_BRANCH && chain->arg.chain == nullptr) {
        // One alternative: its sequence directly, as the chain would try it.
        const PatNode *first = chain->next;
        st = first != nullptr && first->kind == NODE_BOL ? int16_t{PAT_NOMATCH}
                                                         : walk_seq<kMemo>(s, *pos, first, &group_end);
      } else {
        st = match_alts<kMemo>(s, *pos, chain, nullptr, &group_end, &counter);
      }
      if (st == PAT_NOMATCH) return 0;
      if (st != PAT_OK) {
        *status = st;
        return -1;
      }
      if (node->kind != NODE_GROUP) {
        const int k = node->kind - '0';
        if constexpr (kMemo) memo_note_attempt(*s.memo, k);
        s.record_capture(k, *pos, group_end);
      }
      const int64_t n = group_end - *pos;
      *pos = group_end;
      return n + 1;
    }
  }
  // A kind or an argument that the compiler never builds.
  *status = PAT_ECORRUPT;
  return -1;
}

template <bool kMemo>
int16_t walk_seq(Search &s, const char *pos, const PatNode *node, const char **match_end) {
  if (node == nullptr) return PAT_NOMATCH;  // an empty sequence never matches
  const char *p = pos;
  int16_t status;
  while (node != nullptr) {
    if (node->kind != NODE_CLOSURE) {
      int64_t r = walk_node<kMemo>(s, &p, node, &status);
      if (r == 0) return PAT_NOMATCH;
      if (r < 0) return status;
      node = node->next;
      continue;
    }
    if constexpr (kMemo) {
      return memo_repeat(s, p, node, match_end);
    } else if (__builtin_expect(s.credit < 0, 0)) {
      return kRestart;
    }
    const PatNode *repeated = node->next;
    if (repeated == nullptr) return PAT_ECORRUPT;
    const int64_t min = node->arg.min, max = node->arg.max;
    int64_t count = 0;
    const char *c = p;
    if (pat_is_single_byte(repeated)) {
      // The common case, one byte per iteration, without a call per byte.
      const char *stop = max == 0 || s.end - p <= max ? s.end : p + max;
      p = single_run(repeated, p, stop);
      count = p - c;
    } else {
      while (p != s.end && (max == 0 || count < max)) {
        int64_t r = walk_node<kMemo>(s, &p, repeated, &status);
        if (r == 0) break;
        if (r < 0) return status;
        ++count;
        if (r == 1 && max == 0) {
          count = kUnbounded;
          break;
        }
      }
    }
    // Giving back takes at most a step per byte of the run: counted with it.
    s.credit -= p - c + 1;
    const PatNode *rest = repeated->next;
    if (rest == nullptr) {
      if (count < min) return PAT_NOMATCH;
      break;
    }
    for (;;) {
      int16_t st = walk_seq<kMemo>(s, p, rest, match_end);
      if (st == PAT_OK) return count < min ? PAT_NOMATCH : PAT_OK;
      if (st != PAT_NOMATCH) return st;
      if (p == c) return PAT_NOMATCH;
      --p;
      --count;
    }
  }
  *match_end = p;
  return PAT_OK;
}

namespace {

// The alternatives of a chain in turn, from `branch`. *alt_count, where it is
// not negative, counts those passed over, and each clears the record.
template <bool kMemo>
int16_t match_alts(Search &s, const char *pos, const PatNode *branch, const char *line_start,
                   const char **match_end, int16_t *alt_count) {
  for (;;) {
    if (branch == nullptr || branch->kind != NODE_BRANCH) return PAT_ECORRUPT;
    const PatNode *first = branch->next;
    bool tried = true;
    if (first != nullptr && first->kind == NODE_BOL) {
      tried = pos == line_start;
      first = first->next;
    }
    if (tried) {
      int16_t st = walk_seq<kMemo>(s, pos, first, match_end);
      if (st != PAT_NOMATCH) return st;
    }
    if (branch->arg.chain == nullptr) return PAT_NOMATCH;
    if (*alt_count >= 0) {
      ++*alt_count;
      s.clear_recorded();
    }
    branch = branch->arg.chain;
  }
}

}  // namespace

template <bool kMemo>
int16_t walk_trial(Search &s, const PatNode *root, const PatPlan *plan, const char *p, const char *line_start) {
  if constexpr (kMemo) {
    if (!memo_may_begin(*s.memo, p, line_start)) return PAT_NOMATCH;
  }
  const char *match_end;
  if (plan == nullptr || plan->dispatched == 0) {
    // Every alternative in turn, as the pattern reads.
    s.clear_recorded();
    int16_t counter = 0;
    const int16_t st = match_alts<kMemo>(s, p, root->next, line_start, &match_end, &counter);
    if (st == PAT_OK) record_match(s.match, counter, p, match_end);
    return st;
  }
  // Only the alternatives that may begin at p. The others would fail without
  // a trace that outlives the next clearing, so the result and a matched
  // record are those of trying them all; only a failed trial's leftovers differ.
  const PatNode *branch = root->next;
  int16_t at = 0;
  for (uint64_t alts = pat_alts_at(*plan, p, line_start); alts != 0; alts &= alts - 1) {
    const auto i = static_cast<int16_t>(__builtin_ctzll(alts));
    for (; at < i; ++at) branch = branch->arg.chain;
    s.clear_recorded();
    const PatNode *first = plan->alt_plans[i].bol ? branch->next->next : branch->next;
    const int16_t st = walk_seq<kMemo>(s, p, first, &match_end);
    if (st == PAT_OK) {
      record_match(s.match, i, p, match_end);
      return st;
    }
    if (st != PAT_NOMATCH) return st;
  }
  return PAT_NOMATCH;
}

template int16_t walk_trial<false>(Search &, const PatNode *, const PatPlan *, const char *, const char *);
template int16_t walk_trial<true>(Search &, const PatNode *, const PatPlan *, const char *, const char *);
template int16_t walk_seq<true>(Search &, const char *, const PatNode *, const char **);
template int64_t walk_node<true>(Search &, const char **, const PatNode *, int16_t *);

}  // namespace varnek
