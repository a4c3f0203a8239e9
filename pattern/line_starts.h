// The line starts that may begin a match of a pattern whose every
// alternative begins with '^'. Callers use varnek.h and engine.h.
#ifndef VARNEK_LINE_STARTS_H
#define VARNEK_LINE_STARTS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plan.h"

// Whether the eight bytes at p hold a newline among their first n (n <= 8):
// the newlines made zero, and the zero bytes found exactly (no borrow runs
// from byte to byte), in one word.
inline bool pat_newline_in_word(const char *p, size_t n) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  word ^= 0x0a0a0a0a0a0a0a0aULL;
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  const uint64_t zero = ~(((word & kLow7) + kLow7) | word | kLow7);
  const uint64_t first_n = n >= 8                                      ? ~uint64_t{0}
                           : std::endian::native == std::endian::little ? (uint64_t{1} << (8 * n)) - 1
                                                                        : ~(~uint64_t{0} >> (8 * n));
  return (zero & first_n) != 0;
}

// The first line start in the len bytes at text (which begins a line) at
// which one of the plan's alternatives, all of them anchored, may begin a
// match: a byte that begins one, in a line of at least min_len bytes, or
// one that runs on past the bytes. Null when no line there can hold a match.
// Asked before every line that may match: the first line, where the usual
// shortest match of up to eight bytes is looked at in one word, is asked
// inline, and the loop, with the registers it needs, runs only past it.
const char *pat_later_line_start(const PatPlan &plan, size_t min_len, const char *text, size_t len);
inline const char *pat_first_line_start(const PatPlan &plan, size_t min_len, const char *text, size_t len) {
  if (min_len <= 8 && len >= 8 && plan.line_begins[static_cast<unsigned char>(*text)] != 0 &&
      !pat_newline_in_word(text, min_len))
    return text;
  return pat_later_line_start(plan, min_len, text, len);
}

#endif
