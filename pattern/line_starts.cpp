#include "line_starts.h"

namespace {

[[gnu::noinline]] const char *later_line_start(const PatPlan &plan, size_t min_len, const char *text, size_t len) {
  const char *p = text;
  const char *const end = text + len;
  while (p < end) {
    const auto left = static_cast<size_t>(end - p);
    const size_t n = min_len < left ? min_len : left;
    if (pat_line_may_begin(plan, static_cast<unsigned char>(*p)) &&
        (n <= 8 && left >= 8 ? !pat_newline_in_word(p, n) : std::memchr(p, '\n', n) == nullptr))
      return p;
    const auto *nl = static_cast<const char *>(std::memchr(p, '\n', left));
    if (nl == nullptr) return nullptr;
    p = nl + 1;
  }
  return nullptr;
}

}  // namespace

// Asked before every line that may match: the first line, where the usual
// shortest match of up to eight bytes is looked at in one word, is asked
// here, and the loop, with the registers it needs, runs only past it.
const char *pat_first_line_start(const PatPlan &plan, size_t min_len, const char *text, size_t len) {
  // Without the alternatives' first bytes, or where one matches the empty
  // line, every line start is one.
  if (plan.alts == 0 || min_len == 0) return text;
  if (min_len <= 8 && len >= 8 && pat_line_may_begin(plan, static_cast<unsigned char>(*text)) &&
      !pat_newline_in_word(text, min_len))
    return text;
  return later_line_start(plan, min_len, text, len);
}
