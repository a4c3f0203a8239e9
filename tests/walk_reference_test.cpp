// The plain matcher is the reference. The search plan only skips start
// positions, and the memo of explored states only spares work: with and
// without them every search must return the same status, the whole record
// after a match, and alt and the match's bounds after a failure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pattern/memo.h"
#include "pattern/nodes.h"
#include "pattern/plan.h"
#include "pattern/program.h"

namespace {

// Every node kind, anchors, alternatives, nullable items, back-references.
const char *const kListed[] = {
    "a", "abc", "\\<ab", "\\<\xE9", "\xE9", ".", "[ab]", "[^a]", "[\xE9x]", "[^\xE9]", "\\<[a-b]",
    "a*", "a+", "a?", "a*b", "(ab)*c", "(a|b)*$", ".*x", "x*$", "a\\{2,3\\}", "(ab)+abc",
    "(a)\\1", "\\1a", "\\1*", "(a*)*", "(a?)\\{3,\\}ab", "()*", "(|a)*", "(|a)b", "a|", "|a",
    "^a", "^a|b", "^a|^b", "^", "^$", "$", "a$", "a$|^b", "(a$|b)x*", "x|y|z",
    "(a)x|(b)y", "y|(a)x", "\\<(a)\\1", "(b*)a\\1", "(a*)a", "a\\$", "\\^", "[$^]", "\\n",
    "(((a)))b", "(x|\\<a)*b", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)b",
};

const char *const kTexts[] = {
    "", "a", "b", "x", "ab", "ba", "aab", "abab", "xAB", "a$b", "^a", "\xE9", "A\xE9\x61",
    "ab\nab", "aaaa", "bbb", "abcde", "abababc", "yyx",
};

class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  // mt19937's output is fixed by the standard; the distributions are not.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(gen_() % n); }
  template <size_t N>
  const char *pick(const char *const (&list)[N]) { return list[below(N)]; }

 private:
  std::mt19937 gen_;
};

std::string alternatives(Random &r, int depth);

std::string item(Random &r, int depth) {
  static const char *const atoms[] = {
      "a", "b", "x", "A", "\\<a", "\\<B", ".", "[ab]", "[^a]", "[\xE9x]", "\xE9",
      "\\<\xE9", "\\1", "\\2", "\\<\\1", "$", "^", "\n",
  };
  static const char *const repeats[] = {
      "", "", "", "*", "+", "?", "\\{2\\}", "\\{0,2\\}", "\\{1,\\}", "\\{0\\}", "\\{2,\\}",
  };
  std::string s = depth < 2 && r.below(4) == 0 ? "(" + alternatives(r, depth + 1) + ")" : r.pick(atoms);
  return s + r.pick(repeats);
}

std::string sequence(Random &r, int depth) {
  std::string s;
  for (uint32_t n = r.below(4); n > 0; --n) s += item(r, depth);
  return s;
}

std::string alternatives(Random &r, int depth) {
  std::string s = sequence(r, depth);
  for (uint32_t n = r.below(3) == 0 ? 1 + r.below(2) : 0; n > 0; --n) s += "|" + sequence(r, depth);
  return s;
}

std::string pattern(Random &r) {
  std::string s;
  for (uint32_t n = 1 + (r.below(3) == 0 ? r.below(3) : 0); n > 0; --n) {
    if (!s.empty()) s += "|";
    if (r.below(4) == 0) s += "^";
    s += sequence(r, 0);
    if (r.below(4) == 0) s += "$";
  }
  return s;
}

std::string text(Random &r, uint32_t longest = 8) {
  static const char alphabet[] = "ab$^xAB\n\xE9";
  std::string s;
  for (uint32_t n = r.below(longest); n > 0; --n) s += alphabet[r.below(sizeof alphabet - 1)];
  return s;
}

// Long texts in few letters, so that repeats run far and give much back.
std::string long_text(Random &r, uint32_t longest) {
  static const char alphabet[] = "aaabbx";
  std::string s;
  for (uint32_t n = 1 + r.below(longest); n > 0; --n) s += alphabet[r.below(sizeof alphabet - 1)];
  return s;
}

int repeats(const std::string &pat) {
  int n = 0;
  for (char c : pat) n += c == '*' || c == '+' || c == '?' || c == '{';
  return n;
}

std::string shown(const std::string &s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

bool same(int16_t status, const PatMatch &a, const PatMatch &b) {
  if (a.alt != b.alt) return false;
  for (int k = 0; k < (status == PAT_OK ? 10 : 1); ++k)
    if (a.start[k] != b.start[k] || a.end[k] != b.end[k]) return false;
  return true;
}

int16_t search_with(varnek::Forced engine, const PatNode *root, const std::string &text, int bol, PatMatch *m) {
  varnek::force(root, engine);
  const int16_t st = pat_search_len(root, text.data(), text.size(), bol, m);
  varnek::force(root, varnek::Forced::kChoice);
  return st;
}

// Searches `text` plainly without the plan, with the plan, and with the memo
// from the first step and on demand; reports the first difference.
void compare(PatNode *root, const std::string &pat, const std::string &text) {
  for (int at_line_start = 0; at_line_start < 2; ++at_line_start) {
    PatMatch literal;
    const int16_t reference = search_with(varnek::Forced::kEveryStart, root, text, at_line_start, &literal);
    for (varnek::Forced policy : {varnek::Forced::kProgram, varnek::Forced::kWalk, varnek::Forced::kMemo,
                                  varnek::Forced::kFilter, varnek::Forced::kChoice}) {
      PatMatch m;
      const int16_t st = search_with(policy, root, text, at_line_start, &m);
      if (st != reference || !same(st, m, literal)) {
        ADD_FAILURE() << "'" << shown(pat) << "' on \"" << shown(text) << "\" at_line_start " << at_line_start
                      << ": status " << st << " with the plan and forced engine " << static_cast<int>(policy) << ", " << reference
                      << " plainly";
        return;
      }
    }
  }
}

// Every match of a line in turn, searched on from each match's end as the
// filter does, as offsets: once as one series, once search by search.
std::vector<ptrdiff_t> every_match(const PatNode *root, const std::string &line, bool series) {
  std::vector<ptrdiff_t> found;
  PatSeries ser;
  pat_series_begin(&ser, root, line.data(), line.size());
  size_t pos = 0;
  for (int bol = 1; pos < line.size(); bol = 0) {
    PatMatch m;
    const int16_t st = series ? pat_series_search(&ser, pos, bol, &m)
                              : pat_search_len(root, line.data() + pos, line.size() - pos, bol, &m);
    if (st != PAT_OK) break;
    found.push_back(m.alt);
    for (int k = 0; k < 10; ++k) {
      found.push_back(m.start[k] == nullptr ? -1 : m.start[k] - line.data());
      found.push_back(m.end[k] == nullptr ? -1 : m.end[k] - line.data());
    }
    pos = static_cast<size_t>(m.end[0] - line.data()) + (m.end[0] == m.start[0] ? 1 : 0);
  }
  pat_series_end(&ser);
  return found;
}

// Where the flat program departs from the walk's steps, and must end where
// the walk ends: below a repeat's minimum, where a repeat of a group gives
// back below its count, in the alternatives of groups, empty iterations,
// bounded repeats of groups, back-references and '$' repeated, groups at
// the end of the text.
const char *const kProgramCases[] = {
    // A rest that records a capture is tried below the repeat's minimum too.
    "a\\{2,\\}(b)c|a", "x+(a)b|x", "[ab]\\{3\\}(a|b)x|b",
    // A repeat of a group counts iterations and gives back bytes.
    "((\\<A\\{1,\\}.\\{2\\})\\{0\\}(\\n\\{1,\\}|)\\{2\\})\\{0,2\\}", "(ab)*(b)x|a", "(aa)*(a)(a)b|b",
    "(ab|a)\\{0,3\\}(b)c|x", "((a)|b)+(b)c|a",
    // Groups keep their first success; a failed alternative's capture stays.
    "((a)b|a)c", "(a(b)x|ab)c", "((a)*b|a*)c", "(a|ab)(c|bcd)(d*)", "(^a|b)a", "(|a)b", "(^a)|b",
    // Empty iterations, unbounded and bounded.
    "(a*)*b", "(a*)\\{2,3\\}b", "(a?)\\{3,\\}ab", "()*a", "($)*a", "(\\1)*a", "(a)\\1*b",
    // Back-references, in and out of case.
    "([a-b]+) \\1", "\\<(a+)x\\1", "(a*)b\\1c", "(.)\\1", "\\1(a)",
    // Runs that later trials start inside, cut short by their bound or not.
    "a\\{1,3\\}b", "a\\{0,2\\}b|x", "[ab]\\{2\\}c", "(a\\{1,3\\})a\\1", "([ab]*)c\\1", "a+b|a\\{4\\}",
    // One byte, or one run of bytes, searched without the program.
    "b", "^a", "\\<A", ".", "[^a]", "^a*", "a\\{2,3\\}", "^[ab]\\{0,2\\}", "\\<b+", "a\\{1,3\\}", "[^a]+",
    // Top-level alternatives that begin with '^', or may match empty, among others.
    "^b|a", "x|^ab|a*", "b*|^a",
    // More sets than one table of them holds, letters of either case among them.
    "[ab]?[^b]?[a]?[b]?[a-c]?[^a]?[bc]?[^c]?[ab]+c", "[^a]?[b]?[a-c]?[^c]?[ab]?[^b]?[a]?[bc]?\\<a+b",
    // The end of the text.
    "a(b*)", "a(b*)$", "a$|ab", "(a|$)+", "a\\{0,2\\}$",
    // Literals in a row, compared at once: in one case and in either, more of
    // them than one comparison takes, and where fewer bytes than a vector are left.
    "ab", "a\\<bA", "\\<ab-", "abcdefghijklmnopq", "\\<abcdefghijklmnopqrstu", "x(ab)+abab", "ab*ab",
    // A run that what follows refuses at every byte it took keeps them all;
    // one that what follows may begin inside gives back.
    "[0-9]+\\.[0-9]+", "a+b", "a+a", "a*\\<Ab", "[ab]+$", "[ab]+ab", "[^a]*a", "x*\\<xa", "a+(b)",
};

const char *const kProgramTexts[] = {
    "", "a", "ab", "abc", "aab", "aaab", "aaaab", "abab", "ababx", "ababbx", "abbcd", "abcd", "abbc", "aac",
    "a a", "ab ab", "ab abx", "AAa", "aA\n$A^a", "xab", "xxab", "aabbc", "abababab", "aaaaaaaaab", "baab",
    "bbb", "aaaa aaaa", "aaaaab", "aaaaa", "xaaaaaaax", "abbabc", "aaaaaaaaaaaaaaab", "aaaacaa",
    "12.34", "1.2.3", "123.", ".5", "xxAbAbAB-ab", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "aBcDeFgHiJkLmNoPqRsTuVwXyZ", "abcdefghijklmnoPabcdefghijklmnop", "xxxxXXxxXaxxxxxxxxxxxxxxxxxxxxxxxx",
    "ababababababababababab", "xabababababababababababx",
};

TEST(SearchProgram, EndsWhereTheWalkEnds) {
  for (const char *pat : kProgramCases) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(pat, &root, &errpos), PAT_OK) << shown(pat);
    EXPECT_NE(root->arg.plan->program, nullptr) << shown(pat);
    for (const char *t : kProgramTexts) compare(root, pat, t);
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

// A pattern that begins with a group of one repeat decides every start
// inside one of its runs from the bytes after the run; the search skips the
// starts that cannot match. Texts where the byte after the run fails the
// test, where only some starts begin with the byte the back-reference
// needs, where the repeat would not fit before the end, and where the
// back-reference compares letters in either case.
TEST(SearchProgram, SkipsOnlyTheStartsInsideARunThatCannotMatch) {
  const char *const patterns[] = {
      "([a-z]+) \\1", "([a-z]+)-", "([ab]+)[0-9]\\1", "([0-9]\\{4\\})-", "([0-9]\\{1,3\\})-", "([ab]*) \\1",
      "(.*)x", "(.+)\\1", "\\<([a-z]+) \\1", "([a-z]\\{1,3\\}) \\1", "([a-z]+)..\\1", "([a-z]+)x\\1y",
      "([a-z]+)-(\\1)", "([a-z]+) x*\\1", "([a-z]+) \\1|x",
  };
  const char *const texts[] = {
      "the the", "abc bc", "xab ab", "ab-ab", "aab ab", "ba a", "abab", "ab abab", "aXb b", "ab abc", "ab a",
      "1234-", "12345-", "123-", "1-2345-", "abc", "abc ", "ab  ab", "Ab aB", "abcab", "xyz yz", "ab1ab",
      "bab1ab", "aab1a", "bca ca", "abcabc", "abxab", "abxaby", "cabxaby", "ab..ab", "abc  c", "b a b",
      "ab-b", "abc c", "abc xc", "xAb ab", "xab AB",
  };
  for (const char *pat : patterns) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(pat, &root, &errpos), PAT_OK) << shown(pat);
    const bool alone = std::strchr(pat, '|') == nullptr;
    EXPECT_EQ((root->arg.plan->program != nullptr && root->arg.plan->program->lead_run != nullptr), alone) << shown(pat);
    for (const char *text : texts) {
      const std::string t = text;
      for (size_t from = 0; from < t.size(); ++from) compare(root, pat, t.substr(from));
      EXPECT_EQ(every_match(root, t, true), every_match(root, t, false)) << shown(pat) << " on " << shown(t);
    }
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

// Patterns past what a run keeps on the machine stack, or not dispatched,
// go to the walk, and find the same.
TEST(SearchProgram, LeavesToTheWalkWhatItCannotHold) {
  std::string repeats, groups, alternatives = "a";
  for (int i = 0; i < 60; ++i) repeats += "a*";
  for (int i = 0; i < 40; ++i) groups += "(a|b)";
  for (int i = 0; i < 70; ++i) alternatives += "|b" + std::to_string(i);
  const struct {
    std::string pattern;
    bool program;
  } rows[] = {
      {"[0-9]+", true}, {"([a-z]+) \\1", true}, {"(a|aa)+c", true}, {"x|y|z", true},
      {repeats + "b", false}, {groups, false}, {alternatives, false},
  };
  for (const auto &row : rows) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern.c_str(), &root, &errpos), PAT_OK) << shown(row.pattern);
    EXPECT_EQ(root->arg.plan->program != nullptr, row.program) << shown(row.pattern);
    for (const char *t : {"aaab", "b12", "ab", "abababab", "x"}) compare(root, row.pattern, t);
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

TEST(SearchPlan, SkipsOnlyPositionsTheLiteralSearchWouldFailAt) {
  Random r(20261222);
  std::vector<std::string> patterns(std::begin(kListed), std::end(kListed));
  for (int i = 0; i < 10000; ++i) patterns.push_back(pattern(r));
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  for (int i = 0; i < 40; ++i) texts.push_back(text(r));

  int compiled = 0;
  for (const std::string &pat : patterns) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    if (pat_compile(pat.c_str(), &root, &errpos) != PAT_OK) continue;
    ++compiled;
    ASSERT_NE(root->arg.plan, nullptr) << shown(pat);
    for (const std::string &t : texts) compare(root, pat, t);
    EXPECT_EQ(pat_free(&root), PAT_OK);
    if (HasFailure()) return;
  }
  // Nearly all generated patterns are valid; a generator that broke would show here.
  EXPECT_GT(compiled, 8000);
}

// Texts up to 64 bytes, where repeats give back far; the plain reference
// costs the text's length to the power of the repeats, so they are few.
TEST(SearchMemo, FindsWhatThePlainMatcherFinds) {
  Random r(20261224);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string pat = pattern(r);
    if (repeats(pat) > 3) continue;
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    if (pat_compile(pat.c_str(), &root, &errpos) != PAT_OK) continue;
    ++compared;
    for (int t = 0; t < 6; ++t) compare(root, pat, t % 2 == 0 ? text(r, 65) : long_text(r, 64));
    EXPECT_EQ(pat_free(&root), PAT_OK);
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 1500);
}

// A series carries the memo from search to search: every match of a line
// is the one that separate searches find, captures and all.
TEST(SearchMemo, SeriesFindsWhatSeparateSearchesFind) {
  Random r(1224);
  for (int i = 0; i < 3000; ++i) {
    const std::string pat = pattern(r);
    if (repeats(pat) > 3) continue;
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    if (pat_compile(pat.c_str(), &root, &errpos) != PAT_OK) continue;
    for (int t = 0; t < 4; ++t) {
      const std::string line = t % 2 == 0 ? text(r, 65) : long_text(r, 64);
      varnek::force(root, varnek::Forced::kProgram);
      const std::vector<ptrdiff_t> reference = every_match(root, line, false);
      varnek::force(root, varnek::Forced::kMemo);
      const std::vector<ptrdiff_t> with_memo = every_match(root, line, true);
      varnek::force(root, varnek::Forced::kChoice);
      EXPECT_EQ(with_memo, reference) << "'" << shown(pat) << "' on \"" << shown(line) << "\"";
    }
    EXPECT_EQ(pat_free(&root), PAT_OK);
    if (HasFailure()) return;
  }
}

}  // namespace
