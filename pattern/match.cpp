// The matcher: a backtracking search that walks the node graph directly.
// A group's first success is final; within a sequence the only backtracking
// is a repeat giving back one byte at a time to the rest of its sequence.
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "engine.h"
#include "memo.h"
#include "nodes.h"
#include "plan.h"
#include "program_run.h"
#include "search.h"

using namespace varnek;

namespace {

constexpr PatMatch kCleared = {-1, {}, {}};

// Copied by memcpy, which compilers expand to a few vector stores; a
// struct assignment of this size can become a slow block fill.
void clear_record(PatMatch *m) { std::memcpy(m, &kCleared, sizeof kCleared); }

int16_t pat_match_alts(Search &s, const char *pos, const PatNode *branch, const char *line_start,
                       const char **match_end, int16_t *alt_count);

bool fold_equal(unsigned char captured, unsigned char text) {
  return captured == text || (is_letter(text) && (captured & 0xDF) == (text & 0xDF));
}

// The end of the run of bytes from p, up to stop, that a one-byte node
// matches: one loop per kind, so that no byte pays for choosing the kind.
const char *single_run(const PatNode *node, const char *p, const char *stop) {
  const auto byte = [](const char *q) { return static_cast<unsigned char>(*q); };
  switch (node->kind) {
    case NODE_LITERAL: {
      const auto c = static_cast<unsigned char>(node->arg.value);
      while (p != stop && byte(p) == c) ++p;
      return p;
    }
    case NODE_ANY:
      return stop;
    case NODE_SET: {
      const PatSet *set = node->arg.set;
      while (p != stop && pat_has_bit(set, byte(p))) ++p;
      return p;
    }
    case NODE_NOTSET: {
      const PatSet *set = node->arg.set;
      while (p != stop && !pat_has_bit(set, byte(p))) ++p;
      return p;
    }
    default:
      while (p != stop && pat_single_matches(node, byte(p))) ++p;
      return p;
  }
}

int16_t match_seq(Search &s, const char *pos, const PatNode *node, const char **match_end);

// Tests one node at *pos: 0 when it does not match, a negative value on an
// error (stored in *status), otherwise 1 + the bytes consumed, *pos moved past them.
int64_t match_node(Search &s, const char **pos, const PatNode *node, int16_t *status) {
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
        st = first != nullptr && first->kind == NODE_BOL ? int16_t{PAT_NOMATCH} : match_seq(s, *pos, first, &group_end);
      } else {
        st = pat_match_alts(s, *pos, chain, nullptr, &group_end, &counter);
      }
      if (st == PAT_NOMATCH) return 0;
      if (st != PAT_OK) {
        *status = st;
        return -1;
      }
      if (node->kind != NODE_GROUP) {
        const int k = node->kind - '0';
        if (s.memo != nullptr) memo_attempt(*s.memo, k);
        // The first iteration that records a capture keeps it.
        if (s.match->start[k] == nullptr) {
          s.match->start[k] = *pos;
          s.match->end[k] = group_end;
          s.recorded |= 1u << k;
        }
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

int16_t match_seq(Search &s, const char *pos, const PatNode *node, const char **match_end) {
  if (node == nullptr) return PAT_NOMATCH;  // an empty sequence never matches
  const char *p = pos;
  int16_t status;
  while (node != nullptr) {
    if (node->kind != NODE_CLOSURE) {
      int64_t r = match_node(s, &p, node, &status);
      if (r == 0) return PAT_NOMATCH;
      if (r < 0) return status;
      node = node->next;
      continue;
    }
    // Past the budget the memo takes over, or the trial starts again with it.
    if (__builtin_expect(s.credit < 0, 0)) {
      if (s.memo != nullptr) return memo_closure(s, p, node, match_end);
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
        int64_t r = match_node(s, &p, repeated, &status);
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
      int16_t st = match_seq(s, p, rest, match_end);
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

int16_t pat_match_alts(Search &s, const char *pos, const PatNode *branch, const char *line_start,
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
      int16_t st = match_seq(s, pos, first, match_end);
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

void record_match(PatMatch *match, int16_t alt, const char *p, const char *match_end) {
  match->alt = alt;
  match->start[0] = p;
  match->end[0] = match_end;
}

// One start position, exactly as the literal search tries it.
int16_t trial(Search &s, const PatNode *root, const char *p, const char *line_start) {
  int16_t counter = 0;
  clear_record(s.match);
  s.recorded = 0;
  const char *match_end;
  int16_t st = pat_match_alts(s, p, root->next, line_start, &match_end, &counter);
  if (st == PAT_OK) record_match(s.match, counter, p, match_end);
  return st;
}

// One start position, passing over the alternatives that cannot begin at
// its byte. Those would fail without a trace that outlives the next
// clearing, so the result and a matched record are the literal trial's;
// only the leftovers of a failed trial may differ.
int16_t dispatched_trial(Search &s, const PatNode *root, const PatPlan &plan, const char *p,
                         const char *line_start) {
  const auto b = static_cast<unsigned char>(*p);
  const PatNode *branch = root->next;
  for (int16_t i = 0; i < plan.alts; ++i, branch = branch->arg.chain) {
    const PatAltPlan &a = plan.alt[i];
    if (a.bol && p != line_start) continue;
    if (!a.any && !pat_has_bit(&a.first, b)) continue;
    s.clear_recorded();
    const PatNode *first = a.bol ? branch->next->next : branch->next;
    const char *match_end;
    int16_t st = match_seq(s, p, first, &match_end);
    if (st == PAT_OK) {
      record_match(s.match, i, p, match_end);
      return st;
    }
    if (st != PAT_NOMATCH) return st;
  }
  return PAT_NOMATCH;
}

// The same trial by the flat program, which the plan has only where it
// dispatches; a pattern of one alternative goes straight to it.
[[gnu::always_inline]] inline int16_t program_trial(Search &s, const PatPlan &plan, const char *p,
                                                   const char *line_start) {
  const PatProgram &program = *plan.program;
  const char *match_end;
  if (plan.alts == 1) {
    if (plan.alt[0].bol && p != line_start) return PAT_NOMATCH;
    int16_t st;
    if (program.shape != kShapeProgram) {
      st = pat_shaped_run(s, program, p, &match_end);  // no capture to clear: it records none
    } else {
      s.clear_recorded();
      st = pat_program_run(s, program, 0, p, &match_end);
    }
    if (st == PAT_OK) record_match(s.match, 0, p, match_end);
    return st;
  }
  // Only the alternatives that may begin here, in their order.
  uint64_t alts = plan.alts_at[static_cast<unsigned char>(*p)];
  if (p != line_start) alts &= ~plan.bol_alts;
  for (; alts != 0; alts &= alts - 1) {
    const auto i = static_cast<int16_t>(__builtin_ctzll(alts));
    s.clear_recorded();
    const int16_t st = pat_program_run(s, program, i, p, &match_end);
    if (st == PAT_OK) {
      record_match(s.match, i, p, match_end);
      return st;
    }
    if (st != PAT_NOMATCH) return st;
  }
  return PAT_NOMATCH;
}

int16_t planned_trial(Search &s, const PatNode *root, const PatPlan &plan, const char *p,
                      const char *line_start) {
  if (plan.alts > 0) return dispatched_trial(s, root, plan, p, line_start);
  s.clear_recorded();
  int16_t counter = 0;
  const char *match_end;
  int16_t st = pat_match_alts(s, p, root->next, line_start, &match_end, &counter);
  if (st == PAT_OK) record_match(s.match, counter, p, match_end);
  return st;
}

// Takes the memo for the rest of the series, or gives it up for good.
void switch_memo(PatSeries &series, Search &s, int16_t why) {
  auto *memo = static_cast<Memo *>(series.memo);
  if (why == kRestart) {
    memo = memo_new(series.text, series.len);
  } else {
    memo_free(memo);
    memo = nullptr;
  }
  if (memo == nullptr) memo_note_abandoned();
  series.memo = memo;
  // With the memo every repeat goes to it; without, there is no second try.
  series.credit = memo != nullptr ? kMemoCredit : INT64_MAX;
  s.memo = memo;
  s.credit = series.credit;
}

// A trial cut short for the memo's sake is run again from its start with
// the record cleared, so it ends exactly as without; kept out of line so
// that the trial's own path stays short.
[[gnu::noinline]] int16_t retry(PatSeries &series, Search &s, const PatNode *root, const PatPlan *plan,
                                const char *p, const char *line_start, int16_t st) {
  for (;;) {
    switch_memo(series, s, st);
    st = plan != nullptr ? planned_trial(s, root, *plan, p, line_start) : trial(s, root, p, line_start);
    if (st != kRestart && st != kFallback) return st;
  }
}

// One start position by the node walk.
inline int16_t walked_attempt(PatSeries &series, Search &s, const PatNode *root, const PatPlan &plan,
                              const char *p, const char *line_start) {
  const int16_t st = planned_trial(s, root, plan, p, line_start);
  if (__builtin_expect(st < kRestart, 1)) return st;
  return retry(series, s, root, &plan, p, line_start, st);
}

// One start position by the program, while the series has no memo: once
// it has, the walk serves the rest of it.
[[gnu::noinline]] int16_t memo_attempt(PatSeries &series, Search &s, const PatNode *root, const PatPlan &plan,
                                       const char *p, const char *line_start) {
  return walked_attempt(series, s, root, plan, p, line_start);
}

[[gnu::always_inline]] inline int16_t program_attempt(PatSeries &series, Search &s, const PatNode *root,
                                                      const PatPlan &plan, const char *p, const char *line_start) {
  if (__builtin_expect(s.memo != nullptr, 0)) return memo_attempt(series, s, root, plan, p, line_start);
  const int16_t st = program_trial(s, plan, p, line_start);
  if (__builtin_expect(st < kRestart, 1)) return st;
  return retry(series, s, root, &plan, p, line_start, st);
}

template <bool kProgram>
[[gnu::always_inline]] inline int16_t attempt(PatSeries &series, Search &s, const PatNode *root, const PatPlan &plan, const char *p,
                const char *line_start) {
  if constexpr (kProgram) return program_attempt(series, s, root, plan, p, line_start);
  else return walked_attempt(series, s, root, plan, p, line_start);
}

// The next start worth a trial after p, whose trial failed, where p lies
// inside the run of plan.lead_run that the trial kept (Search::run): every
// start in the run takes it to the same end, so the bytes after it decide
// for all of them (PatPlan::lead_run). Elsewhere p + 1.
inline const char *next_start(const PatPlan &plan, const Search &s, const char *p) {
  const PatOp *lead = plan.lead_run;
  if (s.run.op != lead || p < s.run.from || p >= s.run.to) return p + 1;
  const char *const e = s.run.to;
  const char *const end = s.end;
  const char *x = e;
  for (const PatOp *t = lead + 1; t != lead + 1 + plan.lead_tests; ++t, ++x) {
    if (x == end) return e;
    const auto b = static_cast<unsigned char>(*x);
    if (t->op == OP_BYTE ? b != t->byte : t->op == OP_SET && (t->member[b] & t->byte) == 0) return e;
  }
  if (!plan.lead_ref) return p + 1;
  // The capture from q to e is repeated at x: it must fit before the end,
  // and its first byte must be the one at x.
  if (x == end) return e;
  const char *q = p + 1;
  if (e - q > end - x) q = e - (end - x);
  const auto want = static_cast<unsigned char>(*x);
  if (lead[1 + plan.lead_tests].op == OP_REF) {
    while (q < e && static_cast<unsigned char>(*q) != want) ++q;
  } else {
    while (q < e && !program_run::fold_equal(static_cast<unsigned char>(*q), want)) ++q;
  }
  return q;
}

// The searches of a series, made in one of two ways: by the program, whose
// trials are then inline in the loop over start positions, or by the walk.
template <bool kProgram>
[[gnu::always_inline]] inline int16_t search_series(PatSeries &series, const char *text, int at_line_start,
                                                    Search &s) {
  const PatNode *pattern = series.pattern;
  const size_t len = static_cast<size_t>(series.text + series.len - text);
  const auto n = static_cast<int64_t>(len);
  const int64_t m = pattern->arg.value;
  if (n < m || n == 0) return PAT_NOMATCH;
  const char *line_start = at_line_start ? text : nullptr;
  // The end of the text is never a start position.
  const char *last = text + (m > 0 ? n - m : n - 1);
  const PatPlan *plan = pattern->arg.plan;
  if (!kProgram && plan == nullptr) {
    for (const char *p = text; p <= last; ++p) {
      int16_t st = trial(s, pattern, p, line_start);
      if (st >= kRestart) st = retry(series, s, pattern, nullptr, p, line_start, st);
      if (st != PAT_NOMATCH) return st;
    }
    return PAT_NOMATCH;
  }
  // No match can begin after the last byte that every match contains. The
  // series looks for it once: it is the same from every later start.
  const char *bound = last;
  if (plan->required >= 0) {
    if (series.required == -2) {
      const void *r = memrchr(series.text, plan->required, series.len);
      series.required = r == nullptr ? -1 : static_cast<const char *>(r) - series.text;
    }
    if (series.required < text - series.text) return PAT_NOMATCH;
    const char *r = series.text + series.required;
    if (r < bound) bound = r;
  }
  const char *p = text;
  int16_t st = PAT_NOMATCH;
  if (plan->every) {
    for (; p <= bound; ++p) {
      st = attempt<kProgram>(series, s, pattern, *plan, p, line_start);
      if (st != PAT_NOMATCH) return st;
    }
    return PAT_NOMATCH;
  }
  if (plan->bol && line_start != nullptr && p <= bound) {
    st = attempt<kProgram>(series, s, pattern, *plan, p, line_start);
    if (st != PAT_NOMATCH) return st;
    ++p;
  }
  while (!plan->none && p <= bound) {
    if (!plan->quick || plan->starts[static_cast<unsigned char>(*p)] == 0) {
      p = pat_next_candidate(*plan, p, bound, s.end);
      if (p == nullptr) break;
    }
    st = attempt<kProgram>(series, s, pattern, *plan, p, line_start);
    if (st != PAT_NOMATCH) return st;
    if constexpr (kProgram) {
      if (plan->lead_run != nullptr) {
        p = next_start(*plan, s, p);
        continue;
      }
    }
    ++p;
  }
  return PAT_NOMATCH;
}

// The searches of the walk, kept out of the program's way.
[[gnu::noinline]] int16_t walked_search(PatSeries &series, const char *text, int at_line_start, Search &s) {
  return search_series<false>(series, text, at_line_start, s);
}

}  // namespace

// The memo's way into the matcher; the matcher's own calls stay inside this
// file, where the compiler may inline them.
int16_t varnek::pat_match_seq(Search &s, const char *pos, const PatNode *node, const char **match_end) {
  return match_seq(s, pos, node, match_end);
}

int64_t varnek::pat_match_node(Search &s, const char **pos, const PatNode *node, int16_t *status) {
  return match_node(s, pos, node, status);
}

const char *pat_first_candidate(const PatNode *pattern, const char *text, size_t len) {
  const PatPlan *plan = pattern->kind == NODE_ROOT ? pattern->arg.plan : nullptr;
  if (plan == nullptr || plan->every || plan->bol) return text;
  const auto m = static_cast<size_t>(pattern->arg.value);
  if (plan->none || len == 0 || len < m) return nullptr;
  return pat_next_candidate(*plan, text, text + len - (m > 0 ? m : 1), text + len);
}

void pat_series_take_memo(PatSeries *series) {
  series->memo = memo_new(series->text, series->len);
  if (series->memo == nullptr) memo_note_abandoned();
  else series->credit = kMemoCredit;
}

extern "C" int16_t pat_series_begin(PatSeries *series, const PatNode *pattern, const char *text, size_t len) {
  if (series == nullptr) return PAT_ENULL;
  *series = PatSeries{pattern, text, len, INT64_MAX, -2, nullptr};
  if (pattern == nullptr || text == nullptr) return PAT_ENULL;
  if (pattern->kind != NODE_ROOT) return PAT_ECORRUPT;
  pat_series_open(series, pattern, text, len);
  return PAT_OK;
}

int16_t pat_series_next(PatSeries &series, const char *text, int at_line_start, PatMatch *match) {
  clear_record(match);
  Search s{series.text + series.len, match, 0, static_cast<Memo *>(series.memo), series.credit};
  const PatPlan *plan = series.pattern->arg.plan;
  const int16_t st = plan != nullptr && plan->program != nullptr && s.memo == nullptr
                         ? search_series<true>(series, text, at_line_start, s)
                         : walked_search(series, text, at_line_start, s);
  series.credit = s.credit;
  return st;
}

extern "C" int16_t pat_series_search(PatSeries *series, size_t from, int at_line_start, PatMatch *match) {
  if (series == nullptr || match == nullptr || series->pattern == nullptr || series->text == nullptr)
    return PAT_ENULL;
  if (series->pattern->kind != NODE_ROOT) {
    clear_record(match);
    return PAT_ECORRUPT;
  }
  if (from >= series->len) {
    clear_record(match);
    return PAT_NOMATCH;
  }
  return pat_series_next(*series, series->text + from, at_line_start, match);
}

extern "C" int16_t pat_series_end(PatSeries *series) {
  if (series == nullptr) return PAT_ENULL;
  pat_series_close(series);
  return PAT_OK;
}

void pat_series_release(PatSeries *series) {
  memo_free(static_cast<Memo *>(series->memo));
  series->memo = nullptr;
}

extern "C" int16_t pat_search_len(const PatNode *pattern, const char *text, size_t len, int at_line_start,
                                  PatMatch *match) {
  if (pattern == nullptr || text == nullptr || match == nullptr) return PAT_ENULL;
  // A series of one search, begun and ended without the checks that the
  // lines above have made.
  if (pattern->kind != NODE_ROOT || len == 0) {
    clear_record(match);
    return pattern->kind != NODE_ROOT ? PAT_ECORRUPT : PAT_NOMATCH;
  }
  PatSeries series;
  pat_series_open(&series, pattern, text, len);
  const int16_t st = pat_series_next(series, text, at_line_start, match);
  pat_series_close(&series);
  return st;
}

extern "C" int16_t pat_search(const PatNode *pattern, const char *text, int at_line_start, PatMatch *match) {
  if (pattern == nullptr || text == nullptr || match == nullptr) return PAT_ENULL;
  return pat_search_len(pattern, text, std::strlen(text), at_line_start, match);
}

extern "C" int16_t pat_linear(const PatNode *pattern, int *linear) {
  if (pattern == nullptr || linear == nullptr) return PAT_ENULL;
  if (pattern->kind != NODE_ROOT) return PAT_ECORRUPT;
  *linear = memo_serves(pattern) ? 1 : 0;
  return PAT_OK;
}
