// Entry points for the programs' hot loops, beside the public ones in varnek.h.
#ifndef VARNEK_ENGINE_H
#define VARNEK_ENGINE_H

#include <cstddef>

#include "credit.h"
#include "varnek.h"

// pat_series_begin and pat_series_end for a caller that begins a series for
// every piece of every line, without the checks a caller has made once.
// pat_series_open is false when `root` is not one, for which
// pat_series_search gives the status.
bool pat_series_open(PatSeries *series, const PatNode *root, const char *text, size_t len);
void pat_series_take_memo(PatSeries *series);
void pat_series_release(PatSeries *series);

// What every series of `root` does with the memo, for a caller that begins
// many: worked out once, it is handed to pat_replace_all_next_piece.
varnek::MemoUse pat_memo_use(const PatNode *root);

// replace_loop.h declares pat_series_next, the search its loop makes.
#include "replace_loop.h"

// The memo's part in a series' start: the work allowed before it is taken,
// or the memo at once where a test asks for that.
inline void pat_series_arm(PatSeries *series, varnek::MemoUse use) {
  series->credit = INT64_MAX;
  if (__builtin_expect(use == varnek::MemoUse::kOnDemand, 1)) {
    series->credit = varnek::memo_budget(series->len);
  } else if (use == varnek::MemoUse::kAtOnce) {
    pat_series_take_memo(series);
  }
}

inline void pat_series_close(PatSeries *series) {
  if (series->memo != nullptr) pat_series_release(series);
}

// The next piece of text with the same pattern and mask, after an earlier
// piece was closed (pat_series_close): only what a piece changes is set
// again. `use` is pat_memo_use of the pattern, worked out once.
inline void pat_replace_all_next_piece(PatReplaceAll *all, varnek::MemoUse use, const char *text, size_t len,
                                       int at_line_start) {
  PatReplaceAll &r = *all;
  r.pos = r.at = 0;
  r.step = r.found = 0;
  r.at_line_start = at_line_start;
  r.series.text = text;
  r.series.len = len;
  r.series.required = -2;
  pat_series_arm(&r.series, use);
}

// pat_replace_all_begin with the mask's plain length (pat_mask_plain) worked
// out once by a caller with many lines, or kPlainUnknown to have it worked
// out at the first match; the same false as pat_series_open.
// pat_replace_all_end is pat_series_close.
inline bool pat_replace_all_open(PatReplaceAll *all, const PatNode *pattern, const char *mask, size_t plain,
                                 const char *text, size_t len, int at_line_start) {
  PatReplaceAll &r = *all;
  r.mask = mask;
  r.plain = plain;
  r.pos = r.at = r.mask_done = r.need = 0;
  r.at_line_start = at_line_start;
  r.step = r.found = r.whole = r.in_search = 0;
  // A faulty pattern or text is reported by the first search, as the filter
  // meets it: a line with nothing to search has nothing to fail.
  r.compiled = pat_series_open(&r.series, pattern, text, len) && text != nullptr;
  // A caller of many pieces clears the record once: no search writes the
  // captures that its pattern never records.
  r.match = PatMatch{-1, {}, {}};
  return r.compiled != 0;
}

// The first position in the len bytes at text, which begins a line, at
// which a match might begin, in whatever lines those bytes hold: where
// every alternative begins with '^', the first line start that might; text
// itself when the pattern cannot tell (some alternatives with '^', or one
// that may match empty); null when a match can begin nowhere. Lines before
// the one it points into hold no match.
const char *pat_first_candidate(const PatNode *pattern, const char *text, size_t len);

// pat_replace_len into the caller's buffer: *len receives the length, and
// the text (without a NUL) is whole in buf when it fits in cap bytes; when
// it does not, what fitted may have been written, and the caller asks again
// with room for *len bytes. A bad hex escape is found only while writing.
// A text longer than size_t counts gives PAT_ENOMEM, as its block would.
int16_t pat_replace_into(const char *mask, const PatMatch &match, char *buf, size_t cap, size_t *len);

#endif
