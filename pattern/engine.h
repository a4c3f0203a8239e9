// Entry points for the programs' hot loops, beside the public ones in varnek.h:
// the driver's (driver.h), and the replace-all's for a caller of many pieces.
#ifndef VARNEK_ENGINE_H
#define VARNEK_ENGINE_H

#include <cstddef>

#include "driver.h"
#include "replace_loop.h"
#include "varnek.h"

// The next piece of text with the same pattern and mask, after an earlier
// piece was closed (pat_series_close): only what a piece changes is set
// again. `use` is pat_memo_use of the pattern, worked out once.
inline void pat_replace_all_next_piece(PatReplaceAll *all, varnek::MemoUse use, const char *text, size_t len,
                                       int at_line_start) {
  PatReplaceAll &r = *all;
  r.pos = r.at = 0;
  r.step = r.found = 0;
  r.at_line_start = at_line_start;
  pat_series_restart(&r.series, text, len, use);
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

// pat_replace_len into the caller's buffer: *len receives the length, and
// the text (without a NUL) is whole in buf when it fits in cap bytes; when
// it does not, what fitted may have been written, and the caller asks again
// with room for *len bytes. A bad hex escape is found only while writing.
// A text longer than size_t counts gives PAT_ENOMEM, as its block would.
int16_t pat_replace_into(const char *mask, const PatMatch &match, char *buf, size_t cap, size_t *len);

#endif
