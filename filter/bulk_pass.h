/* The lines in which no match can begin, copied without a search. */
#ifndef VARNEK_BULK_PASS_H
#define VARNEK_BULK_PASS_H

#include "console/line_reader.h"
#include "console/writer.h"
#include "engine.h"

#include <cstddef>

// The copy, for pass_unmatched_lines, of the lines before `candidate`.
size_t pass_lines_before(const char *candidate, const char *data, size_t len, LineReader &lines, Writer &out);

// Copies the buffered whole lines before the first one in which a match
// could begin: a line without a match is written as it was read. Returns how
// many bytes at the start of the next line cannot begin a match either.
// Inline: it is asked before every line, and most often the answer is none.
inline size_t pass_unmatched_lines(const PatNode *pattern, LineReader &lines, Writer &out) {
  const char *data;
  size_t len;
  lines.whole_lines(&data, &len);
  if (len == 0) return 0;
  const char *candidate = pat_first_candidate(pattern, data, len);
  if (candidate == data) return 0;
  return pass_lines_before(candidate, data, len, lines, out);
}

#endif
