/*
 * Hops from newline to newline, testing only the opening bytes of each line.
 */
#include "line_starts.h"

const char *pat_later_line_start(const PatPlan &plan, size_t min_len, const char *text, size_t len) {
  const char *p = text;
  const char *const end = text + len;
  while (p < end) {
    const auto left = static_cast<size_t>(end - p);
    const size_t n = min_len < left ? min_len : left;
    // The word test loads eight bytes even for a smaller n, so a shorter remainder goes to memchr.
    if (plan.line_begins[static_cast<unsigned char>(*p)] != 0 &&
        (n <= 8 && left >= 8 ? !pat_newline_in_word(p, n) : std::memchr(p, '\n', n) == nullptr))
      return p;
    const auto *nl = static_cast<const char *>(std::memchr(p, '\n', left));
    if (nl == nullptr) return nullptr;
    // After a final newline p equals end, and the result is null.
    p = nl + 1;
  }
  return nullptr;
}
