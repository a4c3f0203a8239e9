// The search, one table row per behaviour: what it returns and the whole
// record it leaves, written as "a<alt> <start>-<end> <k>:<start>-<end> ...".
// After a failed search only alt and the match's bounds are defined, so
// only they are shown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap/heap.h"
#include "pattern/varnek.h"

namespace {

std::string offset(const char *p, const char *text) {
  return p == nullptr ? "?" : std::to_string(p - text);
}

// A cleared record reads "a-1 -"; captures appear only when they hold something.
std::string record(const PatMatch &m, const char *text);

std::string record(int16_t status, PatMatch m, const char *text) {
  if (status != PAT_OK)
    for (int k = 1; k < 10; ++k) m.start[k] = m.end[k] = nullptr;
  return record(m, text);
}

std::string record(const PatMatch &m, const char *text) {
  std::string s = "a" + std::to_string(m.alt) + " ";
  s += m.start[0] == nullptr && m.end[0] == nullptr ? "-" : offset(m.start[0], text) + "-" + offset(m.end[0], text);
  for (int k = 1; k < 10; ++k) {
    if (m.start[k] == nullptr && m.end[k] == nullptr) continue;
    s += " " + std::to_string(k) + ":" + offset(m.start[k], text) + "-" + offset(m.end[k], text);
  }
  return s;
}

struct Case {
  const char *pattern;
  std::string text;
  int at_line_start;
  int16_t status;
  const char *record;
};

std::string run(const char *pattern, const std::string &text, int at_line_start, int16_t *status) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(pattern, &root, &errpos) != PAT_OK) return "does not compile";
  PatMatch m;
  *status = pat_search(root, text.c_str(), at_line_start, &m);
  std::string r = record(*status, m, text.c_str());
  pat_free(&root);
  return r;
}

void check(const Case *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case &row = rows[i];
    SCOPED_TRACE(std::string(row.pattern) + " on \"" + row.text.substr(0, 40) + "\" at_line_start " +
                 std::to_string(row.at_line_start));
    int16_t status = -1;
    EXPECT_EQ(run(row.pattern, row.text, row.at_line_start, &status), row.record);
    EXPECT_EQ(status, row.status);
  }
}

template <size_t N>
void check(const Case (&rows)[N]) {
  check(rows, N);
}

const std::string a254(254, 'a'), a255(255, 'a'), a256(256, 'a'), a300(300, 'a');

TEST(Search, LiteralsAndCaseFolding) {
  const Case rows[] = {
      {"abc", "xxabcx", 1, PAT_OK, "a0 2-5"},
      {"abc", "abdabc", 1, PAT_OK, "a0 3-6"},
      {"\\<abc", "xAbC", 1, PAT_OK, "a0 1-4"},
      {"\\<ab\\>c", "ABC", 1, PAT_NOMATCH, "a-1 -"},
      {"\\<ab\\>c", "ABc", 1, PAT_OK, "a0 0-3"},
      // Only letters fold: '{' is not a lower-case '[', '`' not one of '@'.
      {"\\<\\[", "{[", 1, PAT_OK, "a0 1-2"},
      {"\\<@", "`@", 1, PAT_OK, "a0 1-2"},
      {"\\<\xE9", "\xC9\xE9", 1, PAT_OK, "a0 1-2"},
      {"\\<\\x41", "aA", 1, PAT_OK, "a0 1-2"},
  };
  check(rows);
}

TEST(Search, SetsAndNegatedSets) {
  const Case rows[] = {
      {"[abc]", "xxb", 1, PAT_OK, "a0 2-3"},
      {"[^abc]", "abcd", 1, PAT_OK, "a0 3-4"},
      // Neither a negated set nor '.' matches the end of the text.
      {"x[^a]|y", "x", 1, PAT_NOMATCH, "a-1 -"},
      {"x.|y", "x", 1, PAT_NOMATCH, "a-1 -"},
      {"[\xE9]", "i\xC9\xE9", 1, PAT_OK, "a0 2-3"},
      {"[^\xE9]", "\xE9\xE9\x61", 1, PAT_OK, "a0 2-3"},
      {"[\x80-\xFF]", "a\x7F\x80", 1, PAT_OK, "a0 2-3"},
      {"[^\x01-\x7F]", "ab\xFF", 1, PAT_OK, "a0 2-3"},
      {"\\<[\xE9]", "\xC9\xE9", 1, PAT_OK, "a0 1-2"},
      {"\\<[a-c]", "xB", 1, PAT_OK, "a0 1-2"},
      {"[]a]", "x]", 1, PAT_OK, "a0 1-2"},
      {"[^]a]", "]a-", 1, PAT_OK, "a0 2-3"},
      {"[a-]", "x-", 1, PAT_OK, "a0 1-2"},
      {"[-a]", "x-", 1, PAT_OK, "a0 1-2"},
      {"[a-c-e]", "xd", 1, PAT_OK, "a0 1-2"},
      {"[z-a]", "-m", 1, PAT_OK, "a0 1-2"},
  };
  check(rows);
}

TEST(Search, RepeatsGiveBackByteWise) {
  const Case rows[] = {
      {"a*", "bbb", 1, PAT_OK, "a0 0-0"},
      {"a*", "aab", 1, PAT_OK, "a0 0-2"},
      {"a*a", "aa", 1, PAT_OK, "a0 0-2"},
      {"a*ab", "aaab", 1, PAT_OK, "a0 0-4"},
      {"a+", "baa", 1, PAT_OK, "a0 1-3"},
      {"a+a", "aab", 1, PAT_OK, "a0 0-2"},
      {"ab?", "abb", 1, PAT_OK, "a0 0-2"},
      {"a?a", "a", 1, PAT_OK, "a0 0-1"},
      {"a?", "baa", 1, PAT_OK, "a0 0-0"},
      {"[ab]*b", "abab", 1, PAT_OK, "a0 0-4"},
      // A repeated group gives back single bytes, not whole iterations, and
      // its count drops by one per byte: below the minimum, below 0.
      {"(ab)*bx", "ababx", 1, PAT_OK, "a0 0-5 1:0-2"},
      {"(ab)+abc", "ababc", 1, PAT_NOMATCH, "a-1 -"},
      {"(ab)*ab", "ab", 1, PAT_NOMATCH, "a-1 -"},
      {"(ab)*c", "ababc", 1, PAT_OK, "a0 0-5 1:0-2"},
      // A group's first success is final; giving back stays inside it.
      {"(a|ab)c", "abc", 1, PAT_NOMATCH, "a-1 -"},
      {"(a|ab)(c|bcd)", "abcd", 1, PAT_OK, "a0 0-4 1:0-1 2:1-4"},
      {"(a*)a", "aa", 1, PAT_NOMATCH, "a-1 -"},
      // The first iteration keeps the capture; a failed trial's bounds stay.
      {"(a)*", "aaa", 1, PAT_OK, "a0 0-3 1:0-1"},
      {"(.)*\\1", "abb", 1, PAT_OK, "a0 0-1 1:0-1"},
      {".*(b)c", "abcbd", 1, PAT_OK, "a0 0-3 1:3-4"},
      {".*(a.)\\1", "acabxab", 1, PAT_OK, "a0 0-4 1:5-7"},
  };
  check(rows);
}

TEST(Search, BoundedRepeats) {
  const std::string a255b = a255 + "b";
  const Case rows[] = {
      // A maximum of 0 is no upper bound, also with a minimum of 0.
      {"a\\{0\\}", "aaa", 1, PAT_OK, "a0 0-3"},
      {"xa\\{0,0\\}", "xaaa", 1, PAT_OK, "a0 0-4"},
      {"a\\{1\\}", "aaa", 1, PAT_OK, "a0 0-1"},
      {"a\\{1,2\\}", "aaa", 1, PAT_OK, "a0 0-2"},
      {"(ab)\\{2\\}", "xababab", 1, PAT_OK, "a0 1-5 1:1-3"},
      {"a\\{2,3\\}x", "aaaax", 1, PAT_OK, "a0 1-5"},
      {"a\\{2,\\}a", "aab", 1, PAT_NOMATCH, "a-1 -"},
      {"a\\{255\\}", a254, 1, PAT_NOMATCH, "a-1 -"},
      {"a\\{255\\}", a300, 1, PAT_OK, "a0 0-255"},
      {"a\\{255,\\}", a300, 1, PAT_OK, "a0 0-300"},
      {"a\\{255,\\}b", a255b, 1, PAT_OK, "a0 0-256"},
      {"a\\{255,\\}a", a256, 1, PAT_OK, "a0 0-256"},
      {"a\\{0,255\\}", a300, 1, PAT_OK, "a0 0-255"},
  };
  check(rows);
}

TEST(Search, NestedAndManyGroups) {
  const Case rows[] = {
      {"((a)b)", "xab", 1, PAT_OK, "a0 1-3 1:1-3 2:1-2"},
      {"((a)|(b))", "b", 1, PAT_OK, "a0 0-1 1:0-1 3:0-1"},
      // A group's failed first alternative leaves capture 2 behind.
      {"((a)x|(a)y)", "ay", 1, PAT_OK, "a0 0-2 1:0-2 2:0-1 3:0-1"},
      {"(a(b(c)))", "abc", 1, PAT_OK, "a0 0-3 1:0-3 2:1-3 3:2-3"},
      {"((ab)*c)", "ababc", 1, PAT_OK, "a0 0-5 1:0-5 2:0-2"},
      // A capture recorded inside a group that then failed stays.
      {"((a)x)*ab", "ab", 1, PAT_OK, "a0 0-2 2:0-1"},
      // A group is never tested at the end of the text, though it could match empty.
      {"a(b*)", "a", 1, PAT_NOMATCH, "a-1 -"},
      {"a(b*)", "ax", 1, PAT_OK, "a0 0-1 1:1-1"},
      // The tenth group groups and records nothing.
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\9", "abcdefghiji", 1, PAT_OK,
       "a0 0-11 1:0-1 2:1-2 3:2-3 4:3-4 5:4-5 6:5-6 7:6-7 8:7-8 9:8-9"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(jk)*x", "abcdefghijkjkx", 1, PAT_OK,
       "a0 0-14 1:0-1 2:1-2 3:2-3 4:3-4 5:4-5 6:5-6 7:6-7 8:7-8 9:8-9"},
      {"(a)|(b)(c)", "bc", 1, PAT_OK, "a1 0-2 1:0-1 2:1-2"},
  };
  check(rows);
}

TEST(Search, Alternatives) {
  const Case rows[] = {
      {"x|y|z", "wz", 1, PAT_OK, "a2 1-2"},
      {"^a|b", "xb", 1, PAT_OK, "a1 1-2"},
      {"^a|^b", "b", 1, PAT_OK, "a1 0-1"},
      {"^a|b", "ab", 0, PAT_OK, "a1 1-2"},
      // The record is cleared before each further alternative and each start.
      {"(a)x|a(y)", "ay", 1, PAT_OK, "a1 0-2 1:1-2"},
      {"y|(a)x", "ay", 1, PAT_OK, "a0 1-2"},
      {"(a)x|(b)y", "ab", 1, PAT_NOMATCH, "a-1 -"},
      // Alternatives inside groups are not counted.
      {"(a|b|c)d", "cd", 1, PAT_OK, "a0 0-2 1:0-1"},
      {"x(a|b)|y(c|d)", "yd", 1, PAT_OK, "a1 0-2 1:1-2"},
      // An empty alternative never matches.
      {"a|", "b", 1, PAT_NOMATCH, "a-1 -"},
      {"a|", "xa", 1, PAT_OK, "a0 1-2"},
      {"|a", "a", 1, PAT_OK, "a1 0-1"},
  };
  check(rows);
}

TEST(Search, BackReferences) {
  const Case rows[] = {
      // Before and inside its group the capture is unset and matches empty.
      {"\\1(a)\\1", "xaa", 1, PAT_OK, "a0 1-3 1:1-2"},
      {"(a\\1)", "ab", 1, PAT_OK, "a0 0-1 1:0-1"},
      {"(a\\1)*", "aaab", 1, PAT_OK, "a0 0-3 1:0-1"},
      {"x\\1", "xy", 1, PAT_OK, "a0 0-1"},
      {"(a)\\1", "xaa", 1, PAT_OK, "a0 1-3 1:1-2"},
      {"(a)(b)\\2\\1", "abba", 1, PAT_OK, "a0 0-4 1:0-1 2:1-2"},
      {"(ab)x\\1", "abxa", 1, PAT_NOMATCH, "a-1 -"},
      // 'S' is exact; 'C' folds letters only; 0x80-0xFF compare unchanged.
      {"(a)\\1", "aA", 1, PAT_NOMATCH, "a-1 -"},
      {"(a)\\<\\1", "aA", 1, PAT_OK, "a0 0-2 1:0-1"},
      {"(A)\\<\\1", "Aa", 1, PAT_OK, "a0 0-2 1:0-1"},
      {"(\\[)\\<\\1", "[{", 1, PAT_NOMATCH, "a-1 -"},
      {"(\\[)\\<\\1", "[[", 1, PAT_OK, "a0 0-2 1:0-1"},
      {"(\xE9)\\<\\1", "\xE9\xC9", 1, PAT_NOMATCH, "a-1 -"},
      {"(\xE9)\\<\\1", "\xE9\xE9", 1, PAT_OK, "a0 0-2 1:0-1"},
      // At the end of the text even an empty capture does not match.
      {"(b*)a\\1", "a", 1, PAT_NOMATCH, "a-1 -"},
  };
  check(rows);
}

TEST(Search, Anchors) {
  const Case rows[] = {
      // The end of the text is never a start position.
      {"$", "abc", 1, PAT_NOMATCH, "a-1 -"},
      {"^$", "a", 1, PAT_NOMATCH, "a-1 -"},
      {"a$", "xa", 1, PAT_OK, "a0 1-2"},
      {"a$", "ax", 1, PAT_NOMATCH, "a-1 -"},
      {"a*$", "baa", 1, PAT_OK, "a0 1-3"},
      {"a*$", "b", 1, PAT_NOMATCH, "a-1 -"},
      {"a$|b", "ab", 1, PAT_OK, "a1 1-2"},
      {"(a$|b)", "ba", 1, PAT_OK, "a0 0-1 1:0-1"},
      {"(a$|b)", "xa", 1, PAT_OK, "a0 1-2 1:1-2"},
      {"a$b", "a$b", 1, PAT_OK, "a0 0-3"},
      // '^' holds at the first byte only, and only at a line start.
      {"^", "a", 1, PAT_NOMATCH, "a-1 -"},
      {"^a", "ab", 1, PAT_OK, "a0 0-1"},
      {"^a", "ab", 0, PAT_NOMATCH, "a-1 -"},
      {"^a", "ba", 1, PAT_NOMATCH, "a-1 -"},
      {"^a*", "baa", 1, PAT_OK, "a0 0-0"},
      {"^a*", "baa", 0, PAT_NOMATCH, "a-1 -"},
  };
  check(rows);
}

TEST(Search, MinimumLengthAndEmptyText) {
  const Case rows[] = {
      {"abc", "ab", 1, PAT_NOMATCH, "a-1 -"},
      // Start 2 leaves fewer bytes than the minimum: it would record (a).
      {"(a)b", "zza", 1, PAT_NOMATCH, "a-1 -"},
      {"abc|d", "xd", 1, PAT_OK, "a1 1-2"},
      {"a\\{3,5\\}(bc|d)?e", "aaae", 1, PAT_OK, "a0 0-4"},
      {"(ab)\\1*x", "abx", 1, PAT_OK, "a0 0-3 1:0-2"},
      {"a*", "", 1, PAT_NOMATCH, "a-1 -"},
      {"^", "", 1, PAT_NOMATCH, "a-1 -"},
      {"$", "", 1, PAT_NOMATCH, "a-1 -"},
      {"\\1*", "", 0, PAT_NOMATCH, "a-1 -"},
      {"(a*)*", "", 1, PAT_NOMATCH, "a-1 -"},
  };
  check(rows);
}

// A repeated item that matched without consuming a byte ends an unbounded
// run and stands for endless empty iterations; a bounded run ends at its maximum.
TEST(Search, EmptyIterations) {
  const Case rows[] = {
      {"(a*)*", "b", 1, PAT_OK, "a0 0-0 1:0-0"},
      {"(a*)+", "b", 1, PAT_OK, "a0 0-0 1:0-0"},
      {"(a*)*", "aab", 1, PAT_OK, "a0 0-2 1:0-2"},
      {"(a*)*b", "aab", 1, PAT_OK, "a0 0-3 1:0-2"},
      {"\\1*", "b", 1, PAT_OK, "a0 0-0"},
      {"\\1+x", "bx", 1, PAT_OK, "a0 1-2"},
      {"(a?)\\{3,\\}", "b", 1, PAT_OK, "a0 0-0 1:0-0"},
      {"(a?)\\{3,\\}ab", "aab", 1, PAT_OK, "a0 0-3 1:0-1"},
      {"(a?)\\{3,5\\}ab", "aab", 1, PAT_OK, "a0 0-3 1:0-1"},
      {"(a*)\\{2\\}", "b", 1, PAT_OK, "a0 0-0 1:0-0"},
      // Empty iterations up to the maximum count, and giving back lowers it.
      {"(a?)\\{3\\}ab", "aab", 1, PAT_NOMATCH, "a-1 -"},
      {"(b*)\\1\\{3,\\}x", "x", 1, PAT_OK, "a0 0-1 1:0-0"},
      // An empty alternative never matches, so these never iterate.
      {"()*", "b", 1, PAT_OK, "a0 0-0"},
      {"(|a)*", "b", 1, PAT_OK, "a0 0-0"},
      {"(|a)*", "aab", 1, PAT_OK, "a0 0-2 1:0-1"},
  };
  check(rows);
}

TEST(Search, NullArgumentsLeaveTheRecordUntouched) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a", &root, &errpos), PAT_OK);
  const char *text = "a";
  PatMatch before{};
  before.alt = 7;
  for (int k = 0; k < 10; ++k) before.start[k] = before.end[k] = text;
  struct Row {
    const char *what;
    const PatNode *pattern;
    const char *text;
  } rows[] = {{"no pattern", nullptr, text}, {"no text", root, nullptr}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    PatMatch m = before;
    EXPECT_EQ(pat_search(row.pattern, row.text, 1, &m), PAT_ENULL);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    EXPECT_EQ(pat_search_len(row.pattern, row.text, 1, 1, &m), PAT_ENULL);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
  }
  EXPECT_EQ(pat_search(root, text, 1, nullptr), PAT_ENULL);
  EXPECT_EQ(pat_search_len(root, text, 1, 1, nullptr), PAT_ENULL);
  pat_free(&root);
}

// Any allocation during a search would fail here, and would show.
TEST(Search, TakesNoHeapMemory) {
  const char *patterns[] = {"(a|b)*c\\1", "^x|[^y]+z$", "((a*)*b)\\{2,\\}"};
  for (const char *pattern : patterns) {
    SCOPED_TRACE(pattern);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(pattern, &root, &errpos), PAT_OK);
    const size_t before = heap_bytes_in_use();
    heap_fail_after(1);
    PatMatch m;
    pat_search(root, "abaabbcaxbbzab", 1, &m);
    EXPECT_FALSE(heap_fault_fired());
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), before);
    pat_free(&root);
  }
}

// The length-taking search reads nothing at or past `len`: the bytes there
// are what a longer line would hold.
TEST(Search, LengthTakingSearchStopsAtItsLength) {
  const struct {
    const char *pattern;
    const char *buffer;
    size_t len;
    int16_t status;
    const char *record;
  } rows[] = {
      {"c$", "abcX", 3, PAT_OK, "a0 2-3"},
      {"cX", "abcX", 3, PAT_NOMATCH, "a-1 -"},
      {"a*", "aaaa", 2, PAT_OK, "a0 0-2"},
      {"a*$", "aaaa", 2, PAT_OK, "a0 0-2"},
      {"x[^a]|y", "xb", 1, PAT_NOMATCH, "a-1 -"},
      {"(ab)\\1", "ababx", 3, PAT_NOMATCH, "a-1 -"},
      {"(ab)x*\\1", "ababx", 4, PAT_OK, "a0 0-4 1:0-2"},
      {"a", "a", 0, PAT_NOMATCH, "a-1 -"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " on " + std::to_string(row.len) + " bytes of " + row.buffer);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    PatMatch m;
    const int16_t status = pat_search_len(root, row.buffer, row.len, 1, &m);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(record(status, m, row.buffer), row.record);
    pat_free(&root);
  }
}

}  // namespace
