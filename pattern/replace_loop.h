// The rule of one piece of a line, written once for every kind of output:
// search; copy the text before the match; write its replacement; go on from
// the match's end, and after an empty match copy the byte at its place and
// go on past it. The C operation pat_replace_all writes into a caller's
// buffer and can stop where it is full; trovex writes into its output stream.
#ifndef VARNEK_REPLACE_LOOP_H
#define VARNEK_REPLACE_LOOP_H

#include <cstddef>

#include "driver.h"
#include "varnek.h"

// The length of the mask's leading bytes without a backslash or a bar: a
// mask that is all of them is its own replacement, whatever the match.
// Masks are short and this is worked out once per text: a loop costs less
// than the call.
inline size_t pat_mask_plain(const char *mask) {
  if (mask == nullptr) return 0;
  const char *p = mask;
  while (*p != '\0' && *p != '\\' && *p != '|') ++p;
  return static_cast<size_t>(p - mask);
}
// A plain length not yet worked out.
inline constexpr size_t kPlainUnknown = static_cast<size_t>(-1);

// Where a piece resumes: the steps of one match, in their order.
enum PatReplaceStep : int { kStepSearch = 0, kStepCopy = 1, kStepReplace = 2, kStepOver = 3 };

// `Out` takes the result:
//   size_t text(const char *bytes, size_t n)   the count of the bytes it took;
//                                              fewer than n: it is full
//   int16_t replace(const char *mask, const PatMatch &m, size_t *need)
//                                              PAT_OK once written; PAT_FULL
//                                              with the room it needs at once;
//                                              another status on a fault
//   static constexpr bool kPlainLazy           the piece may begin with the mask's
//                                              plain length kPlainUnknown
//   static constexpr PatRecord kFirstRecord    the record at the piece's first
//                                              search: fresh where each piece
//                                              has a state of its own
// pat_replace_all_run returns PAT_OK when the piece is done, PAT_FULL when
// `out` is full (the state says where to go on), or the status of a fault
// (in_search says whose).

// The loop, entered where the last call stopped.
template <class Out>
[[gnu::always_inline]] inline int16_t pat_replace_all_loop(PatReplaceAll &r, Out &out) {
  const char *const text = r.series.text;
  const size_t len = r.series.len;
  PatMatch &m = r.match;
  // The state lives in locals while the piece runs, and goes back on the way
  // out; the loop itself is straight, entered where the last call stopped.
  size_t pos = r.pos, at = r.at, n = 0, took = 0, need = 0;
  int found = r.found;
  int16_t st = PAT_OK;
  const auto leave = [&](int step, int16_t status) {
    r.pos = pos;
    r.at = at;
    r.found = found;
    r.step = step;
    return status;
  };
  // What did not fit stays due: a replacement to be written whole, or text.
  const auto full = [&](int step, int whole, size_t room) {
    r.whole = whole;
    r.need = room;
    return leave(step, PAT_FULL);
  };
  switch (r.step) {
    case kStepSearch: break;
    case kStepCopy: goto copy;
    case kStepReplace: goto replace;
    case kStepOver: goto step_over;
    default: return PAT_ECORRUPT;
  }
  for (;;) {
    found = 0;
    at = len;
    if (pos < len) {  // a search never starts at the end of the text
      st = r.compiled != 0 ? pat_series_next(r.series, text + pos, r.at_line_start, &m)
                           : pat_series_search(&r.series, pos, r.at_line_start, &m);
      r.at_line_start = 0;
      if (st == PAT_OK) {
        found = 1;
        at = static_cast<size_t>(m.start[0] - text);
      } else if (st != PAT_NOMATCH) {
        r.in_search = 1;
        return leave(kStepSearch, st);
      }
    }
  copy:
    n = at - pos;
    took = n > 0 ? out.text(text + pos, n) : 0;
    pos += took;
    if (took < n) return full(kStepCopy, 0, 1);
    if (found == 0) return leave(kStepSearch, PAT_OK);
  replace:
    // Worked out at the first match: a text without one never reads the mask.
    if constexpr (Out::kPlainLazy) {
      if (r.plain == kPlainUnknown) r.plain = pat_mask_plain(r.mask);
    }
    if (r.mask != nullptr && r.mask[r.plain] == '\0') {
      // A mask without a backslash or a bar is its own text, whatever the
      // match: it goes out as text does, as far as there is room.
      n = r.plain - r.mask_done;
      took = n > 0 ? out.text(r.mask + r.mask_done, n) : 0;
      if (took < n) {
        r.mask_done += took;
        return full(kStepReplace, 0, 1);
      }
      r.mask_done = 0;
    } else {
      st = out.replace(r.mask, m, &need);
      if (st == PAT_FULL) return full(kStepReplace, 1, need);
      if (st != PAT_OK) {
        r.in_search = 0;
        return leave(kStepReplace, st);
      }
    }
    pos = static_cast<size_t>(m.end[0] - text);
    if (m.end[0] != m.start[0] || pos == len) continue;
  step_over:
    if (out.text(text + pos, 1) == 0) return full(kStepOver, 0, 1);
    ++pos;
  }
}

// A piece's first search, where most pieces end: one without a match goes
// out whole. What it found, a match or a fault, becomes the loop's state as
// the loop itself would have left it, and the loop goes on from there.
template <class Out>
[[gnu::always_inline]] inline int16_t pat_replace_all_run(PatReplaceAll &r, Out &out) {
  if (r.step != kStepSearch || r.pos != 0) return pat_replace_all_loop(r, out);
  const char *const text = r.series.text;
  const size_t len = r.series.len;
  int16_t st = PAT_NOMATCH;
  if (len > 0) {  // a search never starts at the end of the text
    st = r.compiled != 0 ? pat_series_next(r.series, text, r.at_line_start, &r.match, Out::kFirstRecord)
                         : pat_series_search(&r.series, 0, r.at_line_start, &r.match);
  }
  if (st == PAT_NOMATCH) {
    const size_t took = len > 0 ? out.text(text, len) : 0;
    // At the text's end, a later call finds nothing more to do.
    r.pos = took;
    if (__builtin_expect(took == len, 1)) return PAT_OK;
    r.at = len;
    r.found = 0;
    r.at_line_start = 0;
    r.step = kStepCopy;
    r.whole = 0;
    r.need = 1;
    return PAT_FULL;
  }
  r.at_line_start = 0;
  r.at = len;
  r.found = 0;
  if (st != PAT_OK) {
    r.in_search = 1;
    return st;
  }
  r.found = 1;
  r.at = static_cast<size_t>(r.match.start[0] - text);
  r.step = kStepCopy;
  return pat_replace_all_loop(r, out);
}

#endif
