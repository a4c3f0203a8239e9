// The search driver's declarations (search.cpp): a series' life, the search
// every entry point makes, and the engines it chooses among (the tests'
// switch that forces one is the plan's: plan.h). Callers of the library use varnek.h.
#ifndef VARNEK_DRIVER_H
#define VARNEK_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "credit.h"
#include "varnek.h"

// What a search may assume of the record it is given, and so clears of it:
//   kRecordCleared  the caller cleared it; after a failure it holds nothing
//   kRecordKept     the replace loop's own, read only after a match, whose
//                   captures that no trial records are unset: a search
//                   unsets the others before its trials
//   kRecordFresh    the same, but nothing set or unset it yet: a search
//                   clears it whole before its first trial, or at a match
//                   found without one
enum PatRecord : int { kRecordCleared, kRecordKept, kRecordFresh };

namespace varnek {

// The engines that run a search (see choose_engine in search.cpp). A shaped
// search runs no trial; the others run one per start position they try.
enum class Engine : uint8_t { kShaped, kProgram, kWalk, kMemo };
inline constexpr int kEngines = 4;

// What ran a series' searches, kept beside the series by a caller that asks
// (pat_series_next_tallied): a shaped search counts once, any other search
// once per trial, under the engine that ran the trial.
struct EngineTally {
  uint64_t runs[kEngines] = {};
  uint64_t of(Engine e) const { return runs[static_cast<int>(e)]; }
};

}  // namespace varnek

// The series has not looked for its required byte yet (PatSeries::required).
inline constexpr int64_t kRequiredUnknown = -2;

// pat_series_search from `text` on, with a record as `record` says; the
// replace loop's searches of a piece after its first are kRecordKept.
int16_t pat_series_next(PatSeries &series, const char *text, int at_line_start, PatMatch *match,
                        PatRecord record = kRecordKept);
// The same, counting in `tally` which engine ran: a copy of the search of its
// own, so that the others count nothing.
int16_t pat_series_next_tallied(PatSeries &series, const char *text, int at_line_start, PatMatch *match,
                                varnek::EngineTally &tally);

// What every series of `root` does with the memo, for a caller that begins
// many: worked out once, it is handed to pat_series_start.
varnek::MemoUse pat_memo_use(const PatNode *root);

// ---- a series' life: begun, perhaps begun again on other text, ended --------

void pat_series_take_memo(PatSeries *series);
void pat_series_take_filter(PatSeries *series);
void pat_series_release(PatSeries *series);

// A series of `root` on the len bytes at text, before its first search: the
// memo's part is the work allowed before the start filter is taken (and the
// memo after it), or the memo at once where a test forces it. Every entry
// point begins a series here, and begins it again on the next piece of text
// by the second half of it.
// `use` is pat_memo_use(root).
inline void pat_series_restart(PatSeries *series, const char *text, size_t len, varnek::MemoUse use);

inline void pat_series_start(PatSeries *series, const PatNode *root, const char *text, size_t len,
                             varnek::MemoUse use) {
  series->pattern = root;
  series->memo = nullptr;
  pat_series_restart(series, text, len, use);
}

// The same series on other text, once closed: its pattern stays, and it holds no memo.
inline void pat_series_restart(PatSeries *series, const char *text, size_t len, varnek::MemoUse use) {
  series->text = text;
  series->len = len;
  series->required = kRequiredUnknown;
  series->credit = INT64_MAX;
  if (__builtin_expect(use == varnek::MemoUse::kOnDemand, 1)) {
    series->credit = varnek::filter_budget(len);
  } else if (use == varnek::MemoUse::kAtOnce) {
    pat_series_take_memo(series);
  } else if (use == varnek::MemoUse::kLate) {
    series->credit = varnek::memo_budget(len);
  } else if (use == varnek::MemoUse::kFilterAtOnce) {
    pat_series_take_filter(series);
  }
}

inline void pat_series_close(PatSeries *series) {
  if (series->memo != nullptr) pat_series_release(series);
}

// pat_series_begin for a caller that begins a series for every piece of
// every line, without the checks a caller has made once: false when `root`
// is not one, for which pat_series_search gives the status.
bool pat_series_open(PatSeries *series, const PatNode *root, const char *text, size_t len);

// The first position in the len bytes at text, which begins a line, at
// which a match might begin, in whatever lines those bytes hold: where
// every alternative begins with '^', the first line start that might; text
// itself when the pattern cannot tell (some alternatives with '^', or one
// that may match empty); null when a match can begin nowhere. Lines before
// the one it points into hold no match.
const char *pat_first_candidate(const PatNode *pattern, const char *text, size_t len);

#endif
