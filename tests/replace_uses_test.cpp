// Common uses end to end: compile, search every match of a line, replace each.
#include <string>

#include "tests/replace_support.h"

namespace {

// Replaces every match in `line` the way the filter does: search on from the
// match's end, stepping one byte on after an empty match.
std::string replace_all(const char *pattern, const std::string &line, const char *mask) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  EXPECT_EQ(pat_compile(pattern, &root, &errpos), PAT_OK);
  if (root == nullptr) return "<no pattern>";
  std::string result;
  size_t pos = 0;
  while (pos < line.size()) {
    PatMatch m{};
    if (pat_search(root, line.c_str() + pos, pos == 0, &m) != PAT_OK) break;
    const auto from = static_cast<size_t>(m.start[0] - line.c_str());
    const auto to = static_cast<size_t>(m.end[0] - line.c_str());
    result.append(line, pos, from - pos);
    const auto built = varnek_test::build(mask, m);
    if (built.status != PAT_OK) {
      result = "<status " + std::to_string(built.status) + ">";
      pos = line.size();
      break;
    }
    result += built.text;
    pos = to;
    if (from == to) {
      if (from < line.size()) result += line[from];
      pos = from + 1;
    }
  }
  if (pos < line.size()) result.append(line, pos);
  EXPECT_EQ(pat_free(&root), PAT_OK);
  return result;
}

TEST(ReplaceUses, EndToEnd) {
  const struct {
    const char *pattern;
    const char *line;
    const char *mask;
    const char *result;
  } rows[] = {
      // Swapping captures.
      {"([a-z]+)=([0-9]+)", "x=1, yy=22", "\\2=\\1", "1=x, 22=yy"},
      {"([A-Za-z]+), ([A-Za-z]+)", "Doe, Jane", "\\2 \\1", "Jane Doe"},
      // Changing the case of words.
      {"[a-z]+", "say hi!", "\\+0", "SAY HI!"},
      {"[A-Za-z]+", "hELLO wORLD", "\\=0", "Hello World"},
      {"[A-Z]+", "NO SHOUTING", "\\-0", "no shouting"},
      {"pass=([^ ]+)", "user=al pass=s3cret", "pass=\\_1", "user=al pass=      "},
      // One mask part per top-level alternative, each with its own captures.
      {"cat|dog", "a dog, a cat", "feline|canine", "a canine, a feline"},
      {"([0-9]+)kg|([0-9]+)lb", "5kg 7lb", "\\1 kilo|\\1 pound", "5 kilo 7 pound"},
      {"yes|no|maybe", "no yes maybe", "1|0", "0 1 0"},
      // Justified fields, as wide as what the pattern matched.
      {"([a-z]+) *", "ab    cde   ", "\\R\\+1", "    AB   CDE"},
      {"([a-z]+) *", "ab    cde   ", "\\C\\1", "  ab   cde  "},
      {"([a-z]+) *", "ab    cde   |", "\\L<\\1>", "<ab>  <cde> |"},
      // Case-insensitive matching, then one spelling.
      {"\\<hello", "Hello HELLO hello", "\\=0", "Hello Hello Hello"},
      {"(\\<ok)!", "OK! Ok! ok? OK!", "[\\-1]", "[ok] [ok] ok? [ok]"},
      // Slices of a capture, escapes and back-references.
      {"([0-9]+)", "on 20261222", "\\(0,3)1-\\(4,5)1-\\(6,7)1", "on 2026-12-22"},
      {",", "a,b,c", "\\t", "a\tb\tc"},
      {"([a-z])\\1", "aabbc", "<\\1>", "<a><b>c"},
      {"\\[([a-z]*)\\]", "see [note] here", "(\\1)", "see (note) here"},
      // Ten groups: only nine are numbered.
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij!", "\\9\\8|\\1", "ih!"},
      // '^' holds only where the line starts, '$' at its end.
      {"^a", "aaa", "b", "baa"},
      {"^ +|  +", "   x  y", "|_", "x_y"},
      {"x$", "xx", "y", "xy"},
      // An empty match is replaced and the search steps on by one byte.
      {"x*", "ab", "-", "-a-b"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " / " + row.mask);
    EXPECT_EQ(replace_all(row.pattern, row.line, row.mask), row.result);
  }
}

}  // namespace
