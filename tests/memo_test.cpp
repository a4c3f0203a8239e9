// The memo of explored states: it must find exactly what the plain matcher
// finds, captures left by failed explorations included, take memory only
// when a search works hard, and go on without it when none can be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/memo.h"
#include "pattern/plan.h"
#include "pattern/varnek.hpp"

namespace {

using varnek::Forced;

// "a<alt> <start>-<end> <k>:<start>-<end> ..." of a match; only the status after a failure.
std::string found(const char *pattern, const std::string &text, Forced engine, int at_line_start = 1) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(pattern, &root, &errpos) != PAT_OK) return "does not compile";
  varnek::force(root, engine);
  PatMatch m;
  const int16_t st = pat_search_len(root, text.data(), text.size(), at_line_start, &m);
  std::string s = "status " + std::to_string(st);
  if (st == PAT_OK) {
    s = "a" + std::to_string(m.alt) + " " + std::to_string(m.start[0] - text.data()) + "-" +
        std::to_string(m.end[0] - text.data());
    for (int k = 1; k < 10; ++k)
      if (m.start[k] != nullptr)
        s += " " + std::to_string(k) + ":" + std::to_string(m.start[k] - text.data()) + "-" +
             std::to_string(m.end[k] - text.data());
  }
  pat_free(&root);
  return s;
}

struct Row {
  const char *pattern;
  std::string text;
  std::string record;  // what the plain matcher reports
};

std::string many(const char *unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Long enough that the plain matcher's work passes its budget, so that the
// memo is taken in the middle of the search, as it is for real.
const int kLong = 3000;

void check(const Row &row) {
  SCOPED_TRACE(std::string(row.pattern) + " on " + row.text.substr(0, 30) + (row.text.size() > 30 ? "..." : ""));
  EXPECT_EQ(found(row.pattern, row.text, Forced::kProgram), row.record);
  EXPECT_EQ(found(row.pattern, row.text, Forced::kMemo), row.record);
  EXPECT_EQ(found(row.pattern, row.text, Forced::kFilter), row.record);
  EXPECT_EQ(found(row.pattern, row.text, Forced::kChoice), row.record);
}

// Every pattern on every text with the memo at once, on demand, on demand
// without the start filter first, and with the filter at once, against the
// plain matcher; the memos taken.
template <size_t P, size_t T>
unsigned long agree_with_plain(const char *const (&patterns)[P], const std::string (&texts)[T]) {
  const unsigned long before = varnek::memo_made();
  for (const char *pattern : patterns)
    for (const std::string &text : texts) {
      const std::string plain = found(pattern, text, Forced::kProgram);
      if (plain == "does not compile") ADD_FAILURE() << pattern;
      for (Forced policy : {Forced::kMemo, Forced::kChoice, Forced::kLateMemo, Forced::kFilter})
        EXPECT_EQ(found(pattern, text, policy), plain) << pattern << " on " << text.substr(0, 20);
    }
  return varnek::memo_made() - before;
}

// A failed exploration records captures that a later success of the same
// alternative reports; a memo hit that skips the exploration must replay them.
TEST(Memo, KeepsTheCapturesOfFailedExplorations) {
  const std::string at = std::to_string(kLong), next = std::to_string(kLong + 1), last = std::to_string(kLong + 2);
  const Row rows[] = {
      {"(.*(c)d|b)", "abc", "a0 1-2 1:1-2 2:2-3"},
      {"(.*(c)d|b)", many("x", kLong) + "bc", "a0 " + at + "-" + next + " 1:" + at + "-" + next + " 2:" + next + "-" + last},
      {".*(b)c", "abcbd", "a0 0-3 1:3-4"},
      {"((a)x|(a)y)", "ay", "a0 0-2 1:0-2 2:0-1 3:0-1"},
      {"(x*(c)d|.*(b))", many("x", kLong) + "cb", "a0 0-" + last + " 1:0-" + last + " 2:" + at + "-" + next + " 3:" +
                                                      next + "-" + last},
      {"(x*(c)d|b)", many("x", kLong) + "cdb", "a0 0-" + last + " 1:0-" + last + " 2:" + at + "-" + next},
  };
  for (const Row &row : rows) check(row);
}

// Patterns whose failed explorations write captures at many places, on texts
// long enough for the memo to be taken midway, against the plain matcher
// (which costs up to the cube of their length here): nested repeats,
// bounded repeats of groups, alternatives at depth, case-blind parts.
TEST(Memo, AgreesWithThePlainMatcherOnLongTexts) {
  const char *const patterns[] = {
      "(a|b|ab)*cd",       "((a*)*)*bc",          "(ab|a)*b*a*c",        "(a*b)*c",
      "(ab|a)\\{0,200\\}c", "((a)|(b))*(x)c",      "(.*(a)(b)x|a)",       "\\<(A*(B))*C",
      "(a(b)?)*x",         "((a|ab)(c|bcd))*e",   "x*(a)*(b)*y",         "(a\\{2,3\\}(b)?)\\{1,50\\}c",
      "(a*)*b",            "(|a)*b",              "(a?)\\{3,\\}ab",       "(a*)\\{2,5\\}b",
      ".*.*=.*=",          "[a-z]*[a-z]*[0-9]x",  "(a|b)*(ab)*(b)c",     "((ab)*|(a)*)*x",
  };
  const int n = 240;
  const std::string texts[] = {
      many("ab", n / 2) + "cxcd", many("a", n) + "bxbc", many("ab", n / 2) + "xc",
      many("aab", n / 3) + "x",   many("x", n) + "=y",   many("ba", n / 2) + "bc",
  };
  // Most of the searches on demand without the filter took the memo as they went.
  EXPECT_GT(agree_with_plain(patterns, texts), std::size(patterns) * std::size(texts) + 20);
}

// Back-references read what the captures hold, those that failed
// explorations left included; the memo keys its states by it. Texts short
// enough for the plain matcher, which costs up to their length to the
// fourth here, long enough that the memo is taken midway on demand.
TEST(Memo, AgreesWithThePlainMatcherOnBackReferences) {
  const char *const patterns[] = {
      "(a)[a-z]*[a-z]*[0-9]x\\1", "(.).*.*=\\1",   "(.*(c)d|b)\\2",   "(a*)\\1*bc",     "(a|b)*\\1c",
      "\\<(a)A*\\1x",           "(a*)b\\1c",       "((a)|b)*x\\2",     "(x)(y\\1)*z",    "(.)(.).*\\2\\1",
      "(a*)(b\\1)*c",            "\\<(.)[a-z]*\\1", "(a\\{1,3\\})a\\1", "((a)\\2|b)*c",  "(x*(y)|x)\\2*z",
  };
  const int n = 150;
  const std::string texts[] = {
      many("a", n) + "1y1x", many("x", n) + "=y=", many("x", n) + "abcc", many("ab", n / 2) + "bac",
      many("aA", n / 2) + "ax", many("xy", n / 2) + "xz", many("a", n) + "ba",
  };
  // The searches with the memo from the start, and some of those on demand
  // without the filter.
  EXPECT_GT(agree_with_plain(patterns, texts), std::size(patterns) * std::size(texts) + 5);
}

// Texts far too long for the plain matcher, with the match it would find
// worked out by hand: the memo's bitmaps pass stretches of thousands of
// positions known to fail, and a back-reference whose capture holds the same
// byte at every start lets one trial's states serve the next.
TEST(Memo, FindsTheMatchOnTextsTooLongForThePlainMatcher) {
  const int n = 300000;
  const std::string at = std::to_string(n + 1), past = std::to_string(n + 5);
  const std::string from = std::to_string(n + 4), to = std::to_string(n + 9), one = std::to_string(n + 5);
  const Row rows[] = {
      {"[a-z]*[0-9]x", many("a", n) + "1ya1x", "a0 " + at + "-" + past},
      {".*.*=.*=", many("x", n) + "=y=a=", "a0 0-" + past},
      {"(a)[a-z]*[a-z]*[0-9]x\\1", many("a", n) + "1y1xaa1xa", "a0 " + from + "-" + to + " 1:" + from + "-" + one},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(found(row.pattern, row.text, Forced::kMemo), row.record);
    EXPECT_EQ(found(row.pattern, row.text, Forced::kChoice), row.record);
  }
}

// A repeat of a group gives back single bytes, into an iteration: the memo,
// and the start filter it brings, which must let these matches begin.
TEST(Memo, KeepsGivingBackIntoAnIteration) {
  const Row rows[] = {
      {"(ab)\\{2\\}", "xababab", "a0 1-5 1:1-3"},
      {"(ab)*bx", "ababx", "a0 0-5 1:0-2"},
      {"(ab)+abc", "ababc", "status 1"},
      {"(a|ab)(c|bcd)", "abcd", "a0 0-4 1:0-1 2:1-4"},
      {"(a*)a", "aa", "status 1"},
      // The group keeps its first success, which the rest cannot follow,
      // though its second could: the filter must not make these match.
      {"(a|ab)c", "abc", "status 1"},
      {"(a*a)ab", "aaab", "status 1"},
      {"((ab)*a)*c", "ababac", "a0 0-6 1:0-5 2:0-2"},
      {"(ab)*bx", many("ab", kLong) + "x", "a0 0-" + std::to_string(2 * kLong + 1) + " 1:0-2"},
  };
  for (const Row &row : rows) check(row);
}

// An iteration that consumes nothing ends an unbounded run and makes its
// count endless; with the memo the counts and the minimums come out the same.
TEST(Memo, KeepsTheEmptyIterationRule) {
  const Row rows[] = {
      {"(a*)*b", "aab", "a0 0-3 1:0-2"},
      {"(|a)*b", "aab", "a0 0-3 1:0-1"},
      {"(a?)\\{3,\\}ab", "aab", "a0 0-3 1:0-1"},
      {"(a?)\\{3,\\}b", "b", "a0 0-1 1:0-0"},
      {"(a*)\\{2,5\\}b", "aab", "a0 0-3 1:0-2"},
      {"(a*)\\{4\\}x", "ax", "a0 0-2 1:0-1"},
      {"(b*)\\{2,\\}ab", "xab", "a0 1-3 1:1-1"},
  };
  for (const Row &row : rows) check(row);
}

// A search that does not backtrack much takes nothing; one that does takes
// the start filter, and the memo only where the starts the filter leaves
// are hard as well.
TEST(Memo, IsTakenOnlyByHardSearches) {
  const unsigned long before = varnek::memo_made(), filters = varnek::memo_filters_made();
  std::string line = "2026-12-24 12:00:01 INFO worker=3 took=12ms user=alice ";
  std::string text;
  for (int i = 0; i < 200; ++i) text += line;
  for (const char *pattern : {"[0-9]+", "([0-9]\\{4\\})-([0-9]\\{2\\})-([0-9]\\{2\\})", "\\<user=([a-z]+)", ".*took=",
                              "([a-z])([a-z]+)", "x.*y|took"})
    EXPECT_EQ(found(pattern, text, Forced::kChoice)[0], 'a') << pattern;
  EXPECT_EQ(varnek::memo_made(), before);
  EXPECT_EQ(varnek::memo_filters_made(), filters);
  // No start in the run can begin a match: the filter leaves the last 'b' alone.
  EXPECT_EQ(found("a*a*a*bc", many("a", kLong) + "bxbc", Forced::kChoice).substr(0, 2), "a0");
  EXPECT_EQ(varnek::memo_made(), before);
  EXPECT_EQ(varnek::memo_filters_made(), filters + 1);
  // The group keeps its first success, which leaves no 'x' for the rest; the
  // filter, which knows nothing of that, leaves every start in the run.
  EXPECT_EQ(found("(x*x*)x=", many("x", kLong) + "=", Forced::kChoice), "status 1");
  EXPECT_EQ(varnek::memo_made(), before + 1);
  EXPECT_EQ(varnek::memo_filters_made(), filters + 2);
}

// Without memory the search goes on without the memo, or the memo without
// its start filter, and finds the same: each block refused in turn.
TEST(Memo, GoesOnWithoutMemory) {
  const struct {
    const char *pattern;
    std::string text;
  } rows[] = {
      {"(.*(c)d|b)", many("x", 200) + "bc"},
      {"(a|b|ab)*cd", many("ab", 100) + "cxcd"},
      {"(ab|a)\\{0,20\\}(b)*c", many("ab", 100) + "xc"},
  };
  for (const auto &row : rows) {
    const std::string plain = found(row.pattern, row.text, Forced::kProgram);
    bool fired = true;
    unsigned long abandoned = 0;
    for (unsigned long n = 1; fired; ++n) {
      const unsigned long before = varnek::memo_abandoned();
      varnek::memo_fail_after(n);
      EXPECT_EQ(found(row.pattern, row.text, Forced::kMemo), plain) << row.pattern << ", block " << n;
      fired = varnek::memo_fault_fired();
      varnek::memo_fail_after(0);
      abandoned += varnek::memo_abandoned() - before;
      ASSERT_LT(n, 1000u) << row.pattern;
    }
    EXPECT_GT(abandoned, 1u) << row.pattern;  // the first block, and some taken while the memo works
  }
}

TEST(Memo, SaysWhichPatternsItServes) {
  const struct {
    const char *pattern;
    int linear;
  } rows[] = {
      {"a*a*b", 1}, {"(a|b)*c", 1}, {"((x)\\{2,9\\})*", 1}, {"\\<abc", 1},
      {"(a)\\1", 0}, {"(a)|\\<\\2", 0}, {"((a)(\\2)*)", 0},
  };
  for (const auto &row : rows) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK) << row.pattern;
    int linear = -1;
    EXPECT_EQ(pat_linear(root, &linear), PAT_OK);
    EXPECT_EQ(linear, row.linear) << row.pattern;
    EXPECT_EQ(varnek::Pattern(row.pattern).linear(), row.linear == 1) << row.pattern;
    pat_free(&root);
  }
  int linear = -1;
  PatNode fake{NODE_LITERAL, {}, nullptr};
  EXPECT_EQ(pat_linear(nullptr, &linear), PAT_ENULL);
  EXPECT_EQ(pat_linear(&fake, nullptr), PAT_ENULL);
  EXPECT_EQ(pat_linear(&fake, &linear), PAT_ECORRUPT);
  // A root built by hand has no plan to vouch for it.
  PatNode root{NODE_ROOT, {}, nullptr};
  EXPECT_EQ(pat_linear(&root, &linear), PAT_OK);
  EXPECT_EQ(linear, 0);
}

TEST(Memo, SeriesSearchesFromOffsets) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("b+", &root, &errpos), PAT_OK);
  const char text[] = "abbabbb";
  PatSeries series;
  ASSERT_EQ(pat_series_begin(&series, root, text, 7), PAT_OK);
  PatMatch m;
  ASSERT_EQ(pat_series_search(&series, 0, 1, &m), PAT_OK);
  EXPECT_EQ(m.start[0] - text, 1);
  EXPECT_EQ(m.end[0] - text, 3);
  ASSERT_EQ(pat_series_search(&series, 3, 0, &m), PAT_OK);
  EXPECT_EQ(m.start[0] - text, 4);
  EXPECT_EQ(m.end[0] - text, 7);
  EXPECT_EQ(pat_series_search(&series, 7, 0, &m), PAT_NOMATCH);
  EXPECT_EQ(pat_series_search(&series, 99, 0, &m), PAT_NOMATCH);
  EXPECT_EQ(m.alt, -1);
  EXPECT_EQ(pat_series_search(&series, 0, 0, nullptr), PAT_ENULL);
  EXPECT_EQ(pat_series_end(&series), PAT_OK);
  EXPECT_EQ(pat_series_begin(nullptr, root, text, 7), PAT_ENULL);
  EXPECT_EQ(pat_series_begin(&series, nullptr, text, 7), PAT_ENULL);
  EXPECT_EQ(pat_series_search(&series, 0, 0, &m), PAT_ENULL);
  EXPECT_EQ(pat_series_end(&series), PAT_OK);
  EXPECT_EQ(pat_series_end(nullptr), PAT_ENULL);
  pat_free(&root);
}

// A skip over positions known to fail passes states whose attempts set
// captures that are set at the time; the states around must still count
// them, or a later search of the series, where those captures are unset,
// takes those states for ones that record nothing.
TEST(Memo, SeriesCountsTheAttemptsOfStatesPassedOver) {
  const std::string text = std::string(7, '\0') + "b*a*c)ab";
  const varnek::Pattern p("(.*(c)dab|a)*");
  varnek::force(p.get(), Forced::kProgram);
  const std::string plain = p.replace_all(text, "[\\1\\2]");
  varnek::force(p.get(), Forced::kMemo);
  const std::string with_memo = p.replace_all(text, "[\\1\\2]");
  EXPECT_EQ(with_memo, plain);
  EXPECT_NE(plain.find("[c]*[c]"), std::string::npos) << plain;
}

// The filter is read from the start whose trial took it: a later search of
// the same series from an earlier place still tries the starts before it.
TEST(Memo, SeriesTriesTheStartsBeforeItsFilter) {
  const std::string text = "bc" + many("a", kLong) + "bxbc";
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a*a*bc", &root, &errpos), PAT_OK);
  const unsigned long filters = varnek::memo_filters_made();
  PatSeries series;
  ASSERT_EQ(pat_series_begin(&series, root, text.data(), text.size()), PAT_OK);
  PatMatch m;
  ASSERT_EQ(pat_series_search(&series, 2, 0, &m), PAT_OK);
  EXPECT_EQ(m.start[0] - text.data(), kLong + 4);
  EXPECT_EQ(varnek::memo_filters_made(), filters + 1);
  ASSERT_EQ(pat_series_search(&series, 0, 1, &m), PAT_OK);
  EXPECT_EQ(m.start[0] - text.data(), 0);
  EXPECT_EQ(pat_series_end(&series), PAT_OK);
  pat_free(&root);
}

// A whole line of the filter's kind, where one search is cheap but there are
// many: the memo lives across them, and every replacement is the plain one.
TEST(Memo, ReplaceAllCarriesTheMemoAcrossSearches) {
  const std::string line = many("x", kLong) + "bc" + many("x", 50);
  for (const char *pattern : {"x.*y|x", "(.*(c)d|b)", "(x*(b)d|x)"}) {
    const varnek::Pattern p(pattern);
    varnek::force(p.get(), Forced::kProgram);
    const std::string plain = p.replace_all(line, "[\\1\\2]");
    varnek::force(p.get(), Forced::kLateMemo);
    const unsigned long before = varnek::memo_made(), filters = varnek::memo_filters_made();
    EXPECT_EQ(p.replace_all(line, "[\\1\\2]"), plain) << pattern;
    EXPECT_EQ(varnek::memo_made(), before + 1) << pattern << ": one memo for the whole line";
    varnek::force(p.get(), Forced::kChoice);
    EXPECT_EQ(p.replace_all(line, "[\\1\\2]"), plain) << pattern;
    EXPECT_EQ(varnek::memo_filters_made(), filters + 1) << pattern << ": one filter for the whole line";
  }
}

}  // namespace
