// The search driver: the series of searches of one text, the loop over its
// start positions, the engine of every search and trial, and the public
// search entry points. Callers of the library use varnek.h. Tested by
// driver_test.cpp (the choice, the switch, a series' life) and search_test.cpp.
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "line_starts.h"
#include "memo.h"
#include "nodes.h"
#include "plan.h"
#include "program_run.h"
#include "search.h"
#include "walk.h"
#include "port/memrchr.h"

using namespace varnek;

namespace {

constexpr PatMatch kCleared = {-1, {}, {}};

// Copied by memcpy, which compilers expand to a few vector stores; a
// struct assignment of this size can become a slow block fill.
void clear_record(PatMatch *m) { std::memcpy(m, &kCleared, sizeof kCleared); }

// Which engine runs a search, and each of its trials. All four give the
// same result and the same record after a match; they differ in what they
// cost. In the order the choice tries them:
//
//  - The memo (memo.cpp, hosted by the walk): linear in the text for a
//    pattern without back-references, at most quadratic with them (linear
//    where the captures they read hold the same bytes at every start). A
//    series of a compiled pattern has a credit of work (credit.h); the
//    program or the walk that spends it ends its trial with kRestart, and
//    the series takes the memo and runs the trial again from its start.
//    From then on every search and trial of the series is the memo's, and
//    tries only the starts its start filter (starts.h) leaves. Once the memo
//    cannot have the memory it needs, it ends its trial with kFallback; the
//    series gives the memo up for good, with a credit that never runs out,
//    and runs the trial again by the engines below.
//  - The shaped search (shaped_search): a pattern of one byte or one run of
//    a byte (PatPlan::shaped), searched without a trial: its match is its
//    first candidate's byte or run, as the program's trial would find.
//  - The flat program (program_run.h): a loop over an array, the fastest
//    trial. It runs where the plan has a program, which it has not where
//    the pattern has more than kDispatchLimit top-level alternatives (the
//    plan does not dispatch them), groups nested deeper than kProgramDepth,
//    more than kProgramRegs groups and repeats of groups or kProgramFrames
//    places where a choice is left, or a structure the compiler never
//    builds; a root without a plan (built by hand) has none either.
//  - The walk (walk.cpp): the node graph itself, the reference. It runs
//    every trial that the program cannot.
//
// Both restarts begin from a cleared record, so the switch is exact. Every
// entry point's search comes here, once per search and once per trial (a
// trial is never shaped); varnek::force (plan.h) makes a pattern's plan say
// otherwise for tests.
[[gnu::always_inline]] inline Engine choose_engine(const PatProgram *program, bool shaped, const void *memo) {
  if (memo != nullptr) return Engine::kMemo;
  // A shaped pattern has a program: one test decides a search of ordinary text.
  if (shaped) return Engine::kShaped;
  return program != nullptr ? Engine::kProgram : Engine::kWalk;
}

// The memo that runs the trials, where the series has one: a memo that
// holds the start filter alone leaves them to the program or the walk.
inline Memo *trial_memo(const PatSeries &series) {
  auto *memo = static_cast<Memo *>(series.memo);
  return memo != nullptr && memo->active ? memo : nullptr;
}

// The series' start filter, where it has one.
inline const Memo *start_filter(const PatSeries &series) {
  const auto *memo = static_cast<const Memo *>(series.memo);
  return memo != nullptr && memo->may_begin != nullptr ? memo : nullptr;
}

// A trial without a match, after which the series reads its start filter:
// the loop over the start positions goes on by it. Never leaves the driver.
inline constexpr int16_t kFiltered = 0x7F03;

// The series' credit spent (kRestart): the first time, it takes the start
// filter for the rest of its text, with the memo's credit; the second, the
// memo, for the rest of the series. Or it gives the memo up for good
// (kFallback, or a memo that cannot be had). Out of line: most series never
// come here.
[[gnu::noinline]] void change_memo(PatSeries &series, Search &s, int16_t why, const char *at) {
  auto *memo = static_cast<Memo *>(series.memo);
  if (why == kRestart && memo == nullptr && series.pattern->arg.plan->memo_use != MemoUse::kLate) {
    memo = memo_new(series.pattern, series.text, series.len, static_cast<int32_t>(at - series.text), false);
    if (memo != nullptr) {
      series.memo = memo;
      series.credit = s.credit = memo_budget(series.len);
      return;
    }
  } else if (why == kRestart) {
    if (memo != nullptr) {
      memo_activate(memo);
    } else {
      memo = memo_new(series.pattern, series.text, series.len);
    }
  } else {
    memo_free(memo);
    memo = nullptr;
  }
  if (memo == nullptr) memo_note_abandoned();
  series.memo = memo;
  // The memo needs no credit; without it there is no second try.
  series.credit = INT64_MAX;
  s.memo = memo;
  s.credit = series.credit;
}

// One start position by the engine that the choice picks; `program` is the
// plan's program, or null where the walk serves.
template <bool kTally>
[[gnu::always_inline]] inline int16_t engine_trial(Search &s, const PatNode *root, const PatPlan *plan,
                                                   const PatProgram *program, const char *p, const char *line_start,
                                                   EngineTally *tally) {
  const Engine engine = choose_engine(program, false, s.memo);
  if constexpr (kTally) ++tally->runs[static_cast<int>(engine)];
  switch (engine) {
    case Engine::kProgram: return pat_program_trial(s, *plan, *program, p, line_start);
    case Engine::kWalk: return walk_trial<false>(s, root, plan, p, line_start);
    default: return walk_trial<true>(s, root, plan, p, line_start);
  }
}

// A trial cut short for the memo's sake (st kRestart or kFallback), run
// again from its start once the series has taken the filter or the memo,
// or given the memo up; not run where the filter rules its start out. Or,
// with st kFiltered, the trial of a start that the filter leaves. kFiltered
// where it finds no match and the series has a filter.
template <bool kTally>
[[gnu::noinline]] int16_t retry_one(PatSeries &series, Search &s, const PatNode *root, const PatPlan *plan,
                                    const PatProgram *program, const char *p, const char *line_start, int16_t st,
                                    EngineTally *tally) {
  for (;;) {
    if (st != kFiltered) {
      change_memo(series, s, st, p);
      const Memo *filter = start_filter(series);
      if (filter != nullptr && !memo_may_begin(*filter, p, line_start)) return kFiltered;
    }
    st = engine_trial<kTally>(s, root, plan, program, p, line_start, tally);
    if (st < kRestart) break;
  }
  return st == PAT_NOMATCH && start_filter(series) != nullptr ? kFiltered : st;
}

// The trials from p to bound of a series that reads its start filter: only
// at the starts it leaves, each found a word of the filter at a time.
// kFiltered where none matches.
template <bool kTally>
[[gnu::noinline]] int16_t filtered_trials(PatSeries &series, Search &s, const PatNode *root, const PatPlan *plan,
                                          const PatProgram *program, const char *p, const char *bound,
                                          const char *line_start, EngineTally *tally) {
  for (;; ++p) {
    const Memo *filter = start_filter(series);
    if (filter == nullptr) break;  // given up with the memo: every start from here
    p = memo_next_begin(*filter, p, bound, line_start);
    if (p == nullptr) return kFiltered;
    const int16_t st = retry_one<kTally>(series, s, root, plan, program, p, line_start, kFiltered, tally);
    if (st != PAT_NOMATCH && st != kFiltered) return st;
  }
  for (; p <= bound; ++p) {
    const int16_t st = retry_one<kTally>(series, s, root, plan, program, p, line_start, kFiltered, tally);
    if (st != PAT_NOMATCH && st != kFiltered) return st;
  }
  return kFiltered;
}

// A trial cut short, as retry_one; where the series then has its filter,
// the rest of the search too, to `bound`, so that the loop that met the
// trial ends with it: kFiltered where nothing matches. Out of line, so
// that the trial's own path and its loop stay as they were.
template <bool kTally>
[[gnu::noinline]] int16_t retry(PatSeries &series, Search &s, const PatNode *root, const PatPlan *plan,
                                const PatProgram *program, const char *p, const char *bound, const char *line_start,
                                int16_t st, EngineTally *tally) {
  st = retry_one<kTally>(series, s, root, plan, program, p, line_start, st, tally);
  if (st != kFiltered) return st;
  return filtered_trials<kTally>(series, s, root, plan, program, p + 1, bound, line_start, tally);
}

template <bool kTally>
[[gnu::always_inline]] inline int16_t trial(PatSeries &series, Search &s, const PatNode *root, const PatPlan *plan,
                                            const PatProgram *program, const char *p, const char *bound,
                                            const char *line_start, EngineTally *tally) {
  const int16_t st = engine_trial<kTally>(s, root, plan, program, p, line_start, tally);
  if (__builtin_expect(st < kRestart, 1)) return st;
  return retry<kTally>(series, s, root, plan, program, p, bound, line_start, st, tally);
}

// How many captures from 1 on a search of the replace loop's record
// unsets before its trials: every one that a trial may record, up to the
// highest of them, `top`, in a few stores where they are among the first
// two or four.
inline int captures_cleared(int top) { return top == 0 ? 0 : top <= 2 ? 2 : top <= 4 ? 4 : 9; }

inline void clear_captures(PatMatch *m, int top) {
  switch (captures_cleared(top)) {
    case 0: return;
    case 2:
      std::memset(static_cast<void *>(&m->start[1]), 0, 2 * sizeof m->start[0]);
      std::memset(static_cast<void *>(&m->end[1]), 0, 2 * sizeof m->end[0]);
      return;
    case 4:
      std::memset(static_cast<void *>(&m->start[1]), 0, 4 * sizeof m->start[0]);
      std::memset(static_cast<void *>(&m->end[1]), 0, 4 * sizeof m->end[0]);
      return;
    default: clear_record(m);
  }
}

// What a failed search leaves in a record not cleared before it: the
// fields that a failed search sets.
inline int16_t no_match(PatMatch *match) {
  match->alt = -1;
  match->start[0] = match->end[0] = nullptr;
  return PAT_NOMATCH;
}

// Where the trials of a search begin: the first start worth one (a
// candidate of the plan's scans, or the text's first byte where the plan
// cannot tell), the last start that the plan allows, the line's start, and
// what the first look knows of the plan: whether every start is tried.
struct Trials {
  const char *p, *bound, *line_start;
  const PatPlan *plan;
  bool every;
};

// The trials of a search, from the start its first look found. Compiled
// twice: with the program's trial inline in the loop over start positions
// (kProgram: the plan has a program), and for the walk. The record is
// cleared here, before the first trial, as far as `record` says it must
// be: a search of the replace loop's own record that its first look ends
// never clears it.
template <bool kProgram, bool kTally, bool kHeld = false>
[[gnu::always_inline]] inline int16_t run_trials(PatSeries &series, Trials at, PatRecord record, PatMatch *match,
                                                 EngineTally *tally);

// The trials of a series that holds its filter or the memo: the same loop,
// compiled apart, so that a series of ordinary text reads neither.
template <bool kProgram, bool kTally>
[[gnu::noinline]] int16_t held_trials(PatSeries &series, Trials at, PatRecord record, PatMatch *match,
                                      EngineTally *tally) {
  return run_trials<kProgram, kTally, true>(series, at, record, match, tally);
}

template <bool kProgram, bool kTally, bool kHeld>
[[gnu::always_inline]] inline int16_t run_trials(PatSeries &series, Trials at, PatRecord record, PatMatch *match,
                                                 EngineTally *tally) {
  if (!kHeld && __builtin_expect(series.memo != nullptr, 0))
    return held_trials<kProgram, kTally>(series, at, record, match, tally);
  const PatNode *pattern = series.pattern;
  const PatPlan *plan = at.plan;
  // A trial needs the captures it may record unset; alt and the whole
  // match are set when the search ends.
  if (record == kRecordFresh || (record == kRecordKept && plan == nullptr)) {
    clear_record(match);
  } else if (record == kRecordKept) {
    clear_captures(match, plan->capture_top);
  }
  Search s{series.text + series.len, match, 0, kHeld ? trial_memo(series) : nullptr, series.credit};
  const char *p = at.p;
  const char *const bound = at.bound, *const line_start = at.line_start;
  const PatProgram *program = kProgram ? plan->program : nullptr;
  if (kProgram && program == nullptr) __builtin_unreachable();
  int16_t st = PAT_NOMATCH;
  if (kHeld && start_filter(series) != nullptr) {
    st = filtered_trials<kTally>(series, s, pattern, plan, program, p, bound, line_start, tally);
  } else if (at.every) {
    for (; p <= bound; ++p) {
      st = trial<kTally>(series, s, pattern, plan, program, p, bound, line_start, tally);
      if (st != PAT_NOMATCH) break;
    }
  } else {
    // p is a candidate of the plan's scans, or the line's start, whose '^'
    // the first look could not rule out; a plan with no first bytes ('^' in
    // every alternative) has no candidate after it.
    for (;;) {
      st = trial<kTally>(series, s, pattern, plan, program, p, bound, line_start, tally);
      if (st != PAT_NOMATCH || plan->no_start) break;
      if constexpr (kProgram) {
        p = pat_program_next_start(*program, s, p);
      } else {
        ++p;
      }
      if (p > bound) break;
      if (!plan->first_byte_decides || plan->starts[static_cast<unsigned char>(*p)] == 0) {
        p = pat_next_candidate(*plan, series.text, p, bound, s.end);
        if (p == nullptr) break;
      }
    }
  }
  // The filter's trials, to the bound, found nothing.
  if (st == kFiltered) st = PAT_NOMATCH;
  series.credit = s.credit;
  return st == PAT_NOMATCH && record != kRecordCleared ? no_match(match) : st;
}

// The search of a shaped pattern (PatPlan::shaped), which needs neither
// trial nor series: a match begins at the first candidate and is its byte
// or its run. A run costs no credit: all the runs of a series' matches
// cover its text once, and its budget is more than that.
[[gnu::always_inline]] inline int16_t shaped_search(const PatPlan &plan, const char *begin, const char *text,
                                                    const char *end, PatRecord record, PatMatch *match) {
  const char *p = text;
  if (!plan.first_byte_decides || plan.starts[static_cast<unsigned char>(*p)] == 0) {
    p = pat_next_candidate(plan, begin, p, end - 1, end);
    if (p == nullptr) return no_match(match);
  }
  const char *q = p + 1;
  if (plan.program->shape == kShapeRun) {
    const PatOp &op = plan.program->ops[0];
    q = program_run::run_end(op, p, op.max == 0 || end - p <= op.max ? end : p + op.max);
  }
  if (record == kRecordFresh) clear_record(match);
  record_match(match, 0, p, q);
  return PAT_OK;
}

// A search's first look, which ends most searches of ordinary text before
// any trial: whether the text is long enough for a match, whether the last
// byte that every match contains lies ahead, and where the plan's scans
// find the first candidate: a search without a trial costs what this
// costs, and touches no more of the record than a failure must.
template <bool kTally>
[[gnu::always_inline]] inline int16_t search_series(PatSeries &series, const char *text, int at_line_start,
                                                    PatRecord record, PatMatch *match, EngineTally *tally) {
  const PatNode *pattern = series.pattern;
  const char *const end = series.text + series.len;
  const auto n = static_cast<int64_t>(end - text);
  const int64_t m = pattern->arg.value;
  if (n < m || n == 0) return no_match(match);
  const char *line_start = at_line_start ? text : nullptr;
  // The end of the text is never a start position.
  const char *last = text + (m > 0 ? n - m : n - 1);
  const PatPlan *plan = pattern->arg.plan;
  if (plan != nullptr &&
      choose_engine(plan->program, plan->shaped, trial_memo(series)) == Engine::kShaped) {
    if constexpr (kTally) ++tally->runs[static_cast<int>(Engine::kShaped)];
    return shaped_search(*plan, series.text, text, end, record, match);
  }
  // Without a plan (a root built by hand) the walk tries every start.
  if (plan == nullptr) {
    return run_trials<false, kTally>(series, Trials{text, last, line_start, nullptr, true}, record, match, tally);
  }
  // The program's trials, or the walk's; the memo's are either's, by the
  // choice of each trial.
  const PatProgram *program = plan->program;
  // No match can begin after the last byte that every match contains. The
  // series looks for it once: it is the same from every later start.
  const char *bound = last;
  if (plan->required >= 0) {
    if (series.required == kRequiredUnknown) {
      const void *r = port_memrchr(series.text, plan->required, series.len);
      series.required = r == nullptr ? -1 : static_cast<const char *>(r) - series.text;
    }
    if (series.required < text - series.text) return no_match(match);
    const char *r = series.text + series.required;
    if (r < bound) bound = r;
  }
  const char *p = text;
  const PatPlan::Look look = plan->first_look;
  switch (look) {
    case PatPlan::kLookNever: return no_match(match);
    case PatPlan::kLookEvery: break;
    case PatPlan::kLookBol:
    case PatPlan::kLookBolOnly:
      if (line_start != nullptr) break;  // the trial at the line's start comes first
      if (look == PatPlan::kLookBolOnly) return no_match(match);
      [[fallthrough]];
    case PatPlan::kLookScan:
      if (!plan->first_byte_decides || plan->starts[static_cast<unsigned char>(*p)] == 0) {
        p = pat_next_candidate(*plan, series.text, p, bound, end);
        if (p == nullptr) return no_match(match);
      }
  }
  const Trials at{p, bound, line_start, plan, look == PatPlan::kLookEvery};
  return program != nullptr ? run_trials<true, kTally>(series, at, record, match, tally)
                            : run_trials<false, kTally>(series, at, record, match, tally);
}

}  // namespace

MemoUse pat_memo_use(const PatNode *root) { return memo_use(root); }

bool pat_series_open(PatSeries *series, const PatNode *root, const char *text, size_t len) {
  pat_series_start(series, root, text, len, text != nullptr ? memo_use(root) : MemoUse::kNone);
  return root != nullptr && root->kind == NODE_ROOT;
}

void pat_series_take_memo(PatSeries *series) {
  series->memo = memo_new(series->pattern, series->text, series->len);
  if (series->memo == nullptr) memo_note_abandoned();
}

void pat_series_take_filter(PatSeries *series) {
  series->memo = memo_new(series->pattern, series->text, series->len, 0, false);
  if (series->memo == nullptr) memo_note_abandoned();
  series->credit = series->memo != nullptr ? memo_budget(series->len) : INT64_MAX;
}

void pat_series_release(PatSeries *series) {
  memo_free(static_cast<Memo *>(series->memo));
  series->memo = nullptr;
}

// The one copy of the search: every entry point comes here.
int16_t pat_series_next(PatSeries &series, const char *text, int at_line_start, PatMatch *match, PatRecord record) {
  return search_series<false>(series, text, at_line_start, record, match, nullptr);
}

int16_t pat_series_next_tallied(PatSeries &series, const char *text, int at_line_start, PatMatch *match,
                                EngineTally &tally) {
  return search_series<true>(series, text, at_line_start, kRecordCleared, match, &tally);
}

const char *pat_first_candidate(const PatNode *pattern, const char *text, size_t len) {
  const PatPlan *plan = pattern->kind == NODE_ROOT ? pattern->arg.plan : nullptr;
  if (plan == nullptr || plan->every_start) return text;
  const auto m = static_cast<size_t>(pattern->arg.value);
  if (plan->bol) return plan->first_look == PatPlan::kLookBolOnly ? pat_first_line_start(*plan, m, text, len) : text;
  if (plan->no_start || len == 0 || len < m) return nullptr;
  return pat_next_candidate(*plan, text, text, text + len - (m > 0 ? m : 1), text + len);
}

extern "C" int16_t pat_series_begin(PatSeries *series, const PatNode *pattern, const char *text, size_t len) {
  if (series == nullptr) return PAT_ENULL;
  pat_series_open(series, pattern, text, len);
  if (pattern == nullptr || text == nullptr) return PAT_ENULL;
  return pattern->kind != NODE_ROOT ? PAT_ECORRUPT : PAT_OK;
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
  clear_record(match);
  return pat_series_next(*series, series->text + from, at_line_start, match, kRecordCleared);
}

extern "C" int16_t pat_series_end(PatSeries *series) {
  if (series == nullptr) return PAT_ENULL;
  pat_series_close(series);
  return PAT_OK;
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
  clear_record(match);
  PatSeries series;
  pat_series_start(&series, pattern, text, len, memo_use(pattern));
  const int16_t st = pat_series_next(series, text, at_line_start, match, kRecordCleared);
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
  *linear = memo_linear(pattern) ? 1 : 0;
  return PAT_OK;
}
