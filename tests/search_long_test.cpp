// Long texts: counts and positions are wide, and the depth of the search
// follows the pattern's shape, not the text's length (run these under
// AddressSanitizer to see the stack hold). Each pattern matches from the
// first position, so the work stays linear in the text.
#include <gtest/gtest.h>

#include <string>

#include "pattern/nodes.h"

namespace {

constexpr size_t kTenMiB = size_t{10} << 20;

std::string repeat(const std::string &unit, size_t length) {
  std::string s;
  s.reserve(length + unit.size());
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

TEST(LongText, MatchesFromTheFirstPosition) {
  const std::string a_run = repeat("a", kTenMiB - 1) + "b";
  const std::string ab_run = repeat("ab", kTenMiB - 2) + "c";
  const std::string alternating = repeat("ab", kTenMiB);
  const std::string ends_in_x = repeat("y", kTenMiB - 1) + "x";
  const std::string short_count = repeat("a", 40000) + "b";
  const struct {
    const char *pattern;
    const std::string &text;
    long capture_end;  // of capture 1, -1 when unset
  } rows[] = {
      {"a*b", a_run, -1},
      {"(ab)*c", ab_run, 2},
      {"(a|b)*$", alternating, 1},
      {".*x", ends_in_x, -1},
      {"(a*)*b", a_run, static_cast<long>(kTenMiB - 1)},
      // Beyond what a 16-bit repeat count could hold.
      {"a+b", short_count, -1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    PatMatch m;
    const char *text = row.text.c_str();
    ASSERT_EQ(pat_search(root, text, 1, &m), PAT_OK);
    EXPECT_EQ(m.alt, 0);
    EXPECT_EQ(m.start[0], text);
    EXPECT_EQ(m.end[0], text + row.text.size());
    if (row.capture_end < 0) {
      EXPECT_EQ(m.start[1], nullptr);
    } else {
      EXPECT_EQ(m.start[1], text);
      EXPECT_EQ(m.end[1], text + row.capture_end);
    }
    pat_free(&root);
  }
}

// The deepest patterns the compiler accepts, in both shapes that nest calls:
// groups inside groups, and repeats passed along one sequence.
TEST(LongText, DeepestPatternsTheCompilerAccepts) {
  std::string groups = std::string(PAT_DEPTH_LIMIT, '(') + "a" + std::string(PAT_DEPTH_LIMIT, ')');
  std::string repeats = repeat("a*", 2 * PAT_DEPTH_LIMIT);
  std::string mixed = repeat("(a*", 3 * PAT_DEPTH_LIMIT / 2) + std::string(PAT_DEPTH_LIMIT / 2, ')');
  const std::string a_run = repeat("a", kTenMiB);
  const std::string a_run_b = a_run + "b";
  const struct {
    const std::string &pattern;
    const std::string &text;
    size_t match_end, capture_end;
  } rows[] = {
      {groups, "ab", 1, 1},
      {repeats, a_run, kTenMiB, 0},
      {mixed, a_run_b, kTenMiB, kTenMiB},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern.substr(0, 12));
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern.c_str(), &root, &errpos), PAT_OK);
    PatMatch m;
    const char *text = row.text.c_str();
    ASSERT_EQ(pat_search(root, text, 1, &m), PAT_OK);
    EXPECT_EQ(m.start[0], text);
    EXPECT_EQ(m.end[0], text + row.match_end);
    EXPECT_EQ(m.end[1], row.capture_end == 0 ? nullptr : text + row.capture_end);
    pat_free(&root);
  }
}

}  // namespace
