// The search plan only skips start positions: with and without it every
// search must return the same status and leave the same record, down to the
// captures that a failed search's last trial left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pattern/nodes.h"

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

// The byte after \xE9 is spelled \x61 because a plain a there would be read as a further hex digit
// of the escape.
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

// Declared ahead because item calls alternatives for a group, and alternatives comes back to item
// through sequence.
std::string alternatives(Random &r, int depth);

// One atom or group, with a repeat. Only depths 0 and 1 may open a group, and its inside is built
// one deeper, so groups nest at most two deep and the recursion ends.
std::string item(Random &r, int depth) {
  static const char *const atoms[] = {
      "a", "b", "x", "A", "\\<a", "\\<B", ".", "[ab]", "[^a]", "[\xE9x]", "\xE9",
      "\\<\xE9", "\\1", "\\2", "\\<\\1", "$", "^", "\n",
  };
  // The empty string fills three of the eleven places, so about that share of the items goes
  // without a repeat.
  static const char *const repeats[] = {
      "", "", "", "*", "+", "?", "\\{2\\}", "\\{0,2\\}", "\\{1,\\}", "\\{0\\}", "\\{2,\\}",
  };
  std::string s = depth < 2 && r.below(4) == 0 ? "(" + alternatives(r, depth + 1) + ")" : r.pick(atoms);
  return s + r.pick(repeats);
}

std::string sequence(Random &r, int depth) {
  std::string s;
  // Zero to three items; with none the sequence is empty, which is how empty groups and empty
  // alternatives arise.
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
    // The bar is written only after some text, so a generated pattern never begins with one;
    // kListed supplies that form with "|a".
    if (!s.empty()) s += "|";
    if (r.below(4) == 0) s += "^";
    s += sequence(r, 0);
    if (r.below(4) == 0) s += "$";
  }
  return s;
}

std::string text(Random &r) {
  static const char alphabet[] = "ab$^xAB\n\xE9";
  std::string s;
  // sizeof counts the closing NUL; the subtraction keeps it out of the draw, since compare passes
  // the text to pat_search without a length.
  for (uint32_t n = r.below(8); n > 0; --n) s += alphabet[r.below(sizeof alphabet - 1)];
  return s;
}

std::string shown(const std::string &s) {
  std::string out;
  for (char ch : s) {
    // Where char is signed, \xE9 is negative and would print as FFFFFFE9 without this cast.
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

// Captures are compared as pointers, not as text, so both records must come from searches of the
// same buffer.
bool same(const PatMatch &a, const PatMatch &b) {
  if (a.alt != b.alt) return false;
  for (int k = 0; k < 10; ++k)
    if (a.start[k] != b.start[k] || a.end[k] != b.end[k]) return false;
  return true;
}

// Searches `text` with and without the plan; reports the first difference.
void compare(PatNode *root, const std::string &pat, const std::string &text) {
  for (int at_line_start = 0; at_line_start < 2; ++at_line_start) {
    PatMatch planned, literal;
    int16_t with_plan = pat_search(root, text.c_str(), at_line_start, &planned);
    PatPlan *plan = root->arg.plan;
    root->arg.plan = nullptr;
    int16_t without = pat_search(root, text.c_str(), at_line_start, &literal);
    // Put back before any return: the caller tries more texts on this root, and without the plan
    // both searches would be the same one and agree on anything.
    root->arg.plan = plan;
    if (with_plan != without || !same(planned, literal)) {
      ADD_FAILURE() << "'" << shown(pat) << "' on \"" << shown(text) << "\" at_line_start " << at_line_start
                    << ": status " << with_plan << " with the plan, " << without << " without";
      return;
    }
  }
}

TEST(SearchPlan, SkipsOnlyPositionsTheLiteralSearchWouldFailAt) {
  // The constant seed makes a failure repeatable. Patterns and texts come from this one generator
  // in turn, so an added draw changes everything generated after it.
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
    // Stops at the first pattern that differs, once all its texts have been tried.
    if (HasFailure()) return;
  }
  // Nearly all generated patterns are valid; a generator that broke would show here.
  EXPECT_GT(compiled, 8000);
}

}  // namespace
