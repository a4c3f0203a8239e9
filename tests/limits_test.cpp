// Patterns at the compiler's limits and one past them. The accepted ones are
// also searched, plainly and with the memo, and freed, so that the sanitizer
// build shows that no step runs out of stack on the deepest pattern allowed.
#include <gtest/gtest.h>

#include <string>

#include "heap/heap.h"
#include "pattern/memo.h"
#include "pattern/plan.h"
#include "pattern/nodes.h"

namespace {

std::string times(const std::string &piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

std::string nested(int groups, const std::string &inside) {
  return times("(", groups) + inside + times(")", groups);
}

struct LimitRow {
  const char *name;
  std::string pattern;
  int status;
  long offset;        // of the error, or -1
  const char *text;   // searched when the pattern compiles
  long match_length;  // of the match in text
};

TEST(Limits, NestingOfGroupsAndRepeats) {
  const int limit = PAT_DEPTH_LIMIT;
  const LimitRow rows[] = {
      {"groups at the limit", nested(limit, "a"), PAT_OK, -1, "xa", 1},
      {"groups one past", nested(limit + 1, "a"), PAT_ELIMIT, limit, nullptr, 0},
      {"repeats at the limit", times("a*", limit), PAT_OK, -1, "aaaa", 4},
      {"repeats one past", times("a*", limit + 1), PAT_ELIMIT, 2L * limit + 1, nullptr, 0},
      {"repeats then a group", times("a*", limit - 1) + "(b)", PAT_OK, -1, "aab", 3},
      {"repeats then a group one past", times("a*", limit) + "(b)", PAT_ELIMIT, 2L * limit, nullptr, 0},
      {"groups then a repeat", nested(limit - 1, "a*"), PAT_OK, -1, "aaaa", 4},
      {"groups then a repeat one past", nested(limit, "a*"), PAT_ELIMIT, limit + 1, nullptr, 0},
      {"groups each holding a repeat", times("(a*", limit / 2) + times(")", limit / 2), PAT_OK, -1, "aaaa", 4},
      {"groups each holding a repeat one past", times("(a*", limit / 2) + "(b" + times(")", limit / 2 + 1),
       PAT_ELIMIT, limit + limit / 2, nullptr, 0},
      // Repeats before a group count inside it; those inside it end with it.
      {"half and half", times("a*", limit / 2) + nested(limit / 2, "b"), PAT_OK, -1, "ab", 2},
      {"half and half one past", times("a*", limit / 2) + nested(limit / 2 + 1, "b"), PAT_ELIMIT,
       limit + limit / 2, nullptr, 0},
      {"repeats inside a group", "(" + times("a*", limit - 1) + ")" + times("b*", limit - 1) + "c", PAT_OK, -1,
       "abc", 3},
      // Each alternative counts from its own start.
      {"alternatives do not add up", times("a*", limit) + "c|" + nested(limit, "b"), PAT_OK, -1, "b", 1},
      // A repeat after a group leaves the group's content where it was.
      {"repeated groups", times("(a)*", limit), PAT_OK, -1, "aaaa", 4},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = heap_bytes_in_use();
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    const int16_t status = pat_compile(row.pattern.c_str(), &root, &errpos);
    EXPECT_EQ(status, row.status);
    if (status != PAT_OK) {
      EXPECT_EQ(root, nullptr);
      ASSERT_NE(errpos, nullptr);
      EXPECT_EQ(errpos - row.pattern.c_str(), row.offset);
    } else {
      PatMatch m;
      EXPECT_EQ(pat_search(root, row.text, 1, &m), PAT_OK);
      EXPECT_EQ(m.end[0] - m.start[0], row.match_length);
      // The memo's way through the same pattern nests deeper per repeat.
      varnek::force(root, varnek::Forced::kMemo);
      EXPECT_EQ(pat_search(root, row.text, 1, &m), PAT_OK);
      EXPECT_EQ(m.end[0] - m.start[0], row.match_length);
      EXPECT_EQ(pat_free(&root), PAT_OK);
    }
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

std::string alternatives(int n, const std::string &last) { return times("a|", n - 1) + last; }

// alt is 16-bit: the top level holds 32767 alternatives and no more.
TEST(Limits, TopLevelAlternatives) {
  const size_t before = heap_bytes_in_use();
  const std::string at_limit = alternatives(PAT_ALT_LIMIT, "b");
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile(at_limit.c_str(), &root, &errpos), PAT_OK);
  PatMatch m;
  ASSERT_EQ(pat_search(root, "b", 1, &m), PAT_OK);
  EXPECT_EQ(m.alt, PAT_ALT_LIMIT - 1);
  EXPECT_EQ(pat_free(&root), PAT_OK);

  const std::string past = alternatives(PAT_ALT_LIMIT + 1, "b");
  EXPECT_EQ(pat_compile(past.c_str(), &root, &errpos), PAT_ELIMIT);
  EXPECT_EQ(root, nullptr);
  ASSERT_NE(errpos, nullptr);
  EXPECT_EQ(errpos - past.c_str(), 2L * PAT_ALT_LIMIT - 1);  // the bar that went past
  EXPECT_EQ(*errpos, '|');
  EXPECT_EQ(heap_bytes_in_use(), before);
}

// Alternatives inside a group are counted by nothing, so they are not capped,
// and neither their parse nor their release may cost stack per alternative.
TEST(Limits, GroupAlternativesAreNotCapped) {
  const size_t before = heap_bytes_in_use();
  const std::string pattern = "(" + alternatives(2 * PAT_ALT_LIMIT, "b") + ")";
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile(pattern.c_str(), &root, &errpos), PAT_OK);
  PatMatch m;
  ASSERT_EQ(pat_search(root, "b", 1, &m), PAT_OK);
  EXPECT_EQ(m.start[1], m.start[0]);
  EXPECT_EQ(pat_free(&root), PAT_OK);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

}  // namespace
