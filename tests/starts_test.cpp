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
  bool none = false;
  varnek::StartAutomaton *automaton = varnek::start_automaton_new(root, &none);
  if (automaton == nullptr) return none ? "none" : "no memory";
  std::vector<uint64_t> may(text.size() / 64 + 1);
  varnek::start_positions(*automaton, text.data(), 0, static_cast<int32_t>(text.size()), may.data());
  varnek::give_back_pattern_block(automaton);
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
      // More than 64 positions, sets of several words: the literal's 68 bytes
      // must end the text.
      {"(a|b)*abababababababababababababababababababababababababababababababababbc", "abab", "0000"},
      {"(a|b)*abababababababababababababababababababababababababababababababababbc",
       "ababababababababababababababababababababababababababababababababababababbc",
       "11111110000000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const auto &row : rows) {
    PatNode *root = compiled(row.pattern);
    if (root == nullptr) continue;
    EXPECT_EQ(verdicts(root, row.text), row.verdicts) << row.pattern << " on " << row.text;
    pat_free(&root);
  }
}

// The pass's states give the bits that stepping the sets of positions
// gives, from any position on: with few states and with more than it keeps,
// after which it forgets them and begins again, and with sets of several
// words.
TEST(StartFilter, StatesOfThePassGiveWhatTheSetsGive) {
  std::string ab;  // a text of a and b that reaches many of the sets below
  for (uint32_t x = 12345; ab.size() < 6000; x = x * 1103515245 + 12345) ab += (x >> 16) & 1 ? 'a' : 'b';
  const struct {
    std::string pattern, text;
  } rows[] = {
      {"a*a*bc", std::string(500, 'a') + "bxbc" + std::string(100, 'a') + "bc"},
      {".*.*=.*=", std::string(300, 'x') + "=y=a=" + std::string(70, 'x')},
      // Read backwards, the twelfth byte from a match's end: thousands of sets.
      {"(a|b)\\{12\\}a", ab},
      {"(a|b)*" + std::string(70, 'a') + "(x|" + std::string(60, 'b') + ")", ab + std::string(80, 'a') + "x" + ab},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern.substr(0, 30));
    PatNode *root = compiled(row.pattern.c_str());
    if (root == nullptr) continue;
    bool none = true;
    varnek::StartAutomaton *automaton = varnek::start_automaton_new(root, &none);
    ASSERT_NE(automaton, nullptr);
    const auto n = static_cast<int32_t>(row.text.size());
    for (int32_t from : {0, 1, 63, 64, 65, 200}) {
      std::vector<uint64_t> by_states(row.text.size() / 64 + 1, ~uint64_t{0}), by_sets = by_states;
      varnek::start_positions(*automaton, row.text.data(), from, n, by_states.data());
      varnek::memo_fail_after(1);  // the pass's first states: it steps the sets instead
      varnek::start_positions(*automaton, row.text.data(), from, n, by_sets.data());
      EXPECT_TRUE(varnek::memo_fault_fired());
      varnek::memo_fail_after(0);
      EXPECT_EQ(by_states, by_sets) << "from " << from;
      // The words below from's are left as they were.
      for (int32_t w = 0; w < from / 64; ++w) EXPECT_EQ(by_states[static_cast<size_t>(w)], ~uint64_t{0});
    }
    varnek::give_back_pattern_block(automaton);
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
      EXPECT_GE(kept, varnek::start_automaton_size(1));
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
