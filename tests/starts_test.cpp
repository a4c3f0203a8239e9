// The start filter: at every position where the matcher finds a match
// beginning, the filter must let the trial run; where it rules positions
// out, it should rule out the ones that plainly cannot begin one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap/heap.h"
#include "pattern/blocks.h"
#include "pattern/memo.h"
#include "pattern/plan.h"
#include "pattern/starts.h"
#include "pattern/varnek.h"

namespace {

// The filter's verdict for every position of `text`, as a string of 0 and 1;
// "none" where the pattern has no automaton.
std::string verdicts(const PatNode *root, const std::string &text) {
  static varnek::StartAutomaton automaton;
  if (!varnek::start_automaton(root, &automaton)) return "none";
  std::vector<uint64_t> may(text.size() / 64 + 1);
  varnek::start_positions(automaton, text.data(), 0, static_cast<int32_t>(text.size()), may.data());
  std::string s;
  for (size_t p = 0; p < text.size(); ++p) s += ((may[p / 64] >> (p % 64)) & 1) != 0 ? '1' : '0';
  return s;
}

// The positions at which the plain matcher's trial finds a match.
std::string matches_begin(const PatNode *root, const std::string &text) {
  varnek::force(root, varnek::Forced::kProgram);
  std::string s;
  for (size_t p = 0; p < text.size(); ++p) {
    PatMatch m;
    const int16_t st = pat_search_len(root, text.data() + p, text.size() - p, 0, &m);
    s += st == PAT_OK && m.start[0] == text.data() + p ? '1' : '0';
  }
  varnek::force(root, varnek::Forced::kChoice);
  return s;
}

PatNode *compiled(const char *pattern) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  EXPECT_EQ(pat_compile(pattern, &root, &errpos), PAT_OK) << pattern;
  return root;
}

// Repeats of groups that give back into an iteration, back-references,
// case-blind parts, bounded repeats, anchors and alternatives.
TEST(StartFilter, LetsEveryTrialThatMatchesRun) {
  const char *const patterns[] = {
      "(ab)*bx",      "(ab)+abc",       "(ab)\\{2\\}",     "(a|ab)(c|bcd)", "a*a*bc",        ".*.*=.*=",
      "(a|aa)+c",     "((ab)*a)*c",     "(ab|a)*b*a*c",    "(a)\\1",        "(a*)b\\1c",     "(.)\\1*x",
      "\\<(a)b\\1",   "x\\1",           "(a*)*b",          "a\\{2,3\\}x",   "(ab)\\{1,2\\}b", "^a|b$",
      "a$",           "(x|y)z|a(b)",    "((a)|b)*x\\2",    "\\<AB|c",       "[a-c]+d",       "(.*(c)d|b)\\2",
      "((ab|a)(ba|b)|a|b)*c", "(a(b)?)*x", "(ab|a)\\{0,3\\}c", "a(b*)", "[^a]b*a",
  };
  const char *const texts[] = {
      "ababx", "ababc", "xababab", "abcd", "aaaabxbc", "xx=y=a=", "aaac", "abababac", "abbaxabc",
      "xaa",   "aabaac", "aaax",  "ABaaba", "xAbA", "zxyzab", "a=b=c", "cbaacd", "bbab", "abcabcab",
  };
  for (const char *pattern : patterns) {
    PatNode *root = compiled(pattern);
    if (root == nullptr) continue;
    for (const char *t : texts) {
      const std::string text = t;
      const std::string may = verdicts(root, text), found = matches_begin(root, text);
      if (may == "none") continue;
      for (size_t p = 0; p < text.size(); ++p) {
        if (found[p] != '1') continue;
        EXPECT_EQ(may[p], '1') << pattern << " on " << text << " at " << p;
      }
    }
    pat_free(&root);
  }
}

// What the filter is for: the run before a near miss cannot begin a match.
TEST(StartFilter, RulesOutThePositionsThatCannotBegin) {
  const struct {
    const char *pattern, *text, *verdicts;
  } rows[] = {
      {"a*a*bc", "aaaabxbc", "00000010"},
      {"[a-z]*[0-9]x", "ab1ya1x", "0001110"},
      {".*.*=.*=", "xx=y=", "11100"},
      {"(ab)+bx", "ababx", "10100"},
      {"(a)\\1", "xaab", "0110"},   // a back-reference stands for any text
      {"a|^b", "bab", "010"},         // '^' alternatives are left to the line's start
      {"x*", "ab", "none"},           // an empty match may begin anywhere
  };
  for (const auto &row : rows) {
    PatNode *root = compiled(row.pattern);
    if (root == nullptr) continue;
    EXPECT_EQ(verdicts(root, row.text), row.verdicts) << row.pattern << " on " << row.text;
    pat_free(&root);
  }
}

// The pattern's automaton is built by its first search with the memo and
// kept: later searches take nothing from the heap, a pattern without one is
// not tried again, and a refused block means a search without the filter,
// with the same result, after which a later search builds it.
TEST(StartFilter, IsBuiltOnceAndKeptWithThePattern) {
  const std::string text = std::string(300, 'a') + "bxbc";
  const struct {
    const char *pattern;
    bool automaton;
    long expected;  // where the match begins
  } rows[] = {
      {"a*a*bc", true, 302},
      {"a*|bc", false, 0},  // an alternative matches the empty text
  };
  varnek::force_compiles(varnek::Forced::kMemo);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    const size_t before = heap_bytes_in_use();
    PatNode *root = compiled(row.pattern);
    if (root == nullptr) continue;
    const size_t after_compile = heap_bytes_in_use();
    PatMatch m;
    const auto search = [&] {
      const int16_t st = pat_search_len(root, text.data(), text.size(), 1, &m);
      return st == PAT_OK ? static_cast<long>(m.start[0] - text.data()) : -st - 1;
    };

    // Refused: no filter this time, and no change to the pattern.
    varnek::memo_fail_after(2);  // the memo's own block first, then the automaton's
    EXPECT_EQ(search(), row.expected);
    varnek::memo_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), after_compile);

    EXPECT_EQ(search(), row.expected);
    const size_t kept = heap_bytes_in_use() - after_compile;
    if (row.automaton) {
      EXPECT_GE(kept, sizeof(varnek::StartAutomaton));
    } else {
      EXPECT_EQ(kept, 0u);
    }
    // Built or known to be impossible: the heap is not asked again.
    heap_fail_after(1);
    EXPECT_EQ(search(), row.expected);
    EXPECT_FALSE(heap_fault_fired());
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use() - after_compile, kept);
    pat_free(&root);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  varnek::force_compiles(varnek::Forced::kChoice);
}

}  // namespace
