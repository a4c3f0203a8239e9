// Where every alternative begins with '^', the first line start that may
// begin a match is found in one pass over many lines: by its first byte and
// the pattern's shortest match. Lines before it are copied unsearched, so a
// line start wrongly passed over loses a match (filter_test compares the
// filter's output with a line-by-line search).
#include <gtest/gtest.h>

#include <string>

#include "pattern/engine.h"

namespace {

TEST(LineStarts, TheFirstLineThatMayMatchIsFoundByItsStartAndLength) {
  constexpr long kNone = -1;
  const struct {
    const char *pattern;
    std::string text;
    long first;  // offset of the line start returned, or kNone
    const char *why;
  } rows[] = {
      {"^ab", "xab\nab\n", 4, "a line starting otherwise is passed over"},
      {"^ab", "a\nab\n", 2, "a line shorter than the shortest match is passed over"},
      {"^ab", "a\nb\n", kNone, "no line can hold a match"},
      {"^ab", std::string("x\0ab\nab\n", 8), 5, "a piece after a NUL is no line start"},
      {"^ab", std::string("\0ab\nab\n", 7), 4, "nor after a NUL that begins the line"},
      {"^ab", std::string("a\0\nab\n", 6), 0, "a NUL is a byte of the line's length, not its end"},
      {"^ab", "xy\nab", 3, "the last line need not end"},
      {"^ab", "xy\na", 3, "a last line may go on past the bytes"},
      {"^ab", "", kNone, "no bytes"},
      // Lines of eight bytes or more buffered: the shortest match looked at in one word.
      {"^ab", "a\nabcdefghij\n", 2, "a short first line, a word read past its newline"},
      {"^abcdefgh", "abcdefg\nabcdefgh\n", 8, "a newline as the word's last byte"},
      {"^abcdefgh", "abcdefgh\nab\n", 0, "a line exactly as long as the shortest match"},
      {"^abcdefghi", "abcdefgh\nabcdefghi\n", 9, "a shortest match longer than a word"},
      {"^a", "b\nxxxxxxxxxx\na\n", 13, "the lines passed over need not be short"},
      {"^ab|^bc|^[0-9]x", "xa\nb\n7x\n", 5, "alternatives by the table of first bytes"},
      {"^[^a]b", "\n\nab\nxb\n", 5, "an empty line is shorter than any match, whatever the first bytes"},
      {"^[0-9]+\\.[0-9]", "2024-01-01 x\n10.2.3.4\n", 0, "the first byte only: a trial tells the rest"},
      {"^a*", "x\n\n", 0, "an alternative that matches empty: every line start"},
      {"^ab|cd", "xy\nab\n", 0, "an alternative without '^': the scan's business"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.why);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    const char *got = pat_first_candidate(root, row.text.data(), row.text.size());
    EXPECT_EQ(got == nullptr ? kNone : got - row.text.data(), row.first);
    pat_free(&root);
  }
}

}  // namespace
