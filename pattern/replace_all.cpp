// Every match in a text replaced, into a caller's buffer: the rule of a
// line's piece (replace_loop.h), resumable where the buffer is full.
#include <cstring>

#include "engine.h"
#include "memo.h"
#include "nodes.h"
#include "replace_loop.h"
#include "varnek.h"

namespace {

struct Buffer {
  // A caller with one text per call would pay for the mask's pass on every
  // text, most of which hold no match.
  static constexpr bool kPlainLazy = true;
  static constexpr PatRecord kFirstRecord = kRecordFresh;  // begun for each text
  char *o;
  char *end;

  size_t text(const char *bytes, size_t n) {
    const auto room = static_cast<size_t>(end - o);
    if (n > room) n = room;
    std::memcpy(o, bytes, n);
    o += n;
    return n;
  }
  // Measured before it is written: a replacement goes in whole or not at all.
  int16_t replace(const char *mask, const PatMatch &m, size_t *need) {
    size_t n = 0;
    const int16_t st = pat_replace_into(mask, m, o, static_cast<size_t>(end - o), &n);
    if (st != PAT_OK) return st;
    if (n > static_cast<size_t>(end - o)) {
      *need = n;
      return PAT_FULL;
    }
    o += n;
    return PAT_OK;
  }
};

}  // namespace

// The series is begun here, inline, rather than by a call: a caller with
// one text per call begins as many series as it has texts.
extern "C" int16_t pat_replace_all_begin(PatReplaceAll *all, const PatNode *pattern, const char *mask,
                                         const char *text, size_t len, int at_line_start) {
  if (all == nullptr) return PAT_ENULL;
  PatReplaceAll &r = *all;
  // A faulty pattern or text is reported by the first search, as the filter
  // meets it, and here.
  const bool compiled = pattern != nullptr && text != nullptr && pattern->kind == NODE_ROOT;
  r.mask = mask;
  r.plain = kPlainUnknown;
  r.pos = r.at = r.mask_done = r.need = 0;
  r.at_line_start = at_line_start;
  r.compiled = compiled ? 1 : 0;
  r.step = r.found = r.whole = r.in_search = 0;
  pat_series_start(&r.series, pattern, text, len, compiled ? varnek::memo_use(pattern) : varnek::MemoUse::kNone);
  if (compiled) return PAT_OK;
  return pattern == nullptr || text == nullptr ? PAT_ENULL : PAT_ECORRUPT;
}

namespace {

// The rest, with the registers and the frame the loop needs: it goes on
// where the state says, or makes a text's first search where the caller
// could not.
[[gnu::noinline]] int16_t replace_rest(PatReplaceAll &r, char *out, size_t cap, size_t *written) {
  Buffer buffer{out, out + cap};
  const int16_t st = pat_replace_all_run(r, buffer);
  *written = static_cast<size_t>(buffer.o - out);
  return st;
}

}  // namespace

// A text's first search, where most texts end, is made here without the
// loop's frame: a text without a match that fits goes out whole at once.
// Whatever else it found becomes the loop's state as pat_replace_all_run
// leaves it.
extern "C" int16_t pat_replace_all(PatReplaceAll *all, char *out, size_t cap, size_t *written) {
  if (all == nullptr || written == nullptr || (out == nullptr && cap > 0)) return PAT_ENULL;
  PatReplaceAll &r = *all;
  const size_t len = r.series.len;
  if (r.step != kStepSearch || r.pos != 0 || r.compiled == 0 || len == 0) return replace_rest(r, out, cap, written);
  const int16_t st = pat_series_next(r.series, r.series.text, r.at_line_start, &r.match, Buffer::kFirstRecord);
  if (st == PAT_NOMATCH && len <= cap) {
    std::memcpy(out, r.series.text, len);
    r.pos = len;
    *written = len;
    return PAT_OK;
  }
  r.at_line_start = 0;
  r.at = len;
  r.found = 0;
  if (st == PAT_OK) {
    r.found = 1;
    r.at = static_cast<size_t>(r.match.start[0] - r.series.text);
  } else if (st != PAT_NOMATCH) {
    r.in_search = 1;
    *written = 0;
    return st;
  }
  r.step = kStepCopy;
  return replace_rest(r, out, cap, written);
}

extern "C" int16_t pat_replace_all_end(PatReplaceAll *all) {
  if (all == nullptr) return PAT_ENULL;
  pat_series_close(&all->series);
  return PAT_OK;
}
