/* One line's filtering in trovex: every match replaced, the rest copied. */
#ifndef VARNEK_FILTER_LINE_H
#define VARNEK_FILTER_LINE_H

#include "console/writer.h"
#include "varnek.h"

#include <cstddef>
#include <cstdint>

// Writes the `len` bytes of `line` to `out` with every match of `pattern`
// replaced by what `mask` yields for it, then a newline. NUL bytes split the
// line into pieces searched one by one and are copied through. A failure
// that must stop the run writes its message to `err` and returns false; the
// line then ends where the failure struck, without its rest and newline.
// The first `unsearched` bytes, in which the caller knows that no match can
// begin, are copied without a search. `plain` is mask_plain(mask), for a
// caller that filters many lines with one mask.
bool filter_line(const PatNode *pattern, const char *mask, const char *line, size_t len, Writer &out,
                 Writer &err, size_t unsearched = 0, size_t plain = SIZE_MAX);

// The length of the mask's leading bytes without a backslash or a bar: a
// mask that is all of them is its own replacement, whatever the match.
size_t mask_plain(const char *mask);

#endif
