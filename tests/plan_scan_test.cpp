// The search plan's scans (prefix, tuples by nibble tables and by compares,
// byte ranges, pairs, a fixed-offset byte, the last required byte) each
// skip start positions; on texts long enough for their block loops, every
// search must return what the plan-free search returns, the whole record
// after a match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "pattern/nodes.h"
#include "pattern/plan.h"

namespace {

struct Row {
  const char *pattern;
  const char *why;
};

const Row kRows[] = {
    {"zq", "an exact prefix, found by its rarest byte"},
    {"copy", "a longer prefix"},
    {"ab|cd|ef", "tuples of literals"},
    {"\\<lice", "tuples of folded letters"},
    {"ab|a|b|ca", "an alternative too short for tuples"},
    {"^a|abcd|cdef", "an anchored alternative shorter than the tuples"},
    {"a[bc]|b[ca]|c[ab]", "pairs of sets"},
    {"[0-9]+", "one range"},
    {"[A-Za-z]+", "two ranges"},
    {"[a-cx-z0-2]b", "three ranges"},
    {"[0-9]x|[a-c]y", "ranges over alternatives"},
    {"([0-9]\\{4\\})-([0-9]\\{2\\})", "a byte at a fixed offset"},
    {"[xy]((ab)c)\\{2\\}-", "a fixed offset past a repeated group"},
    {"[ab]\\{2\\}x", "a fixed offset past a bounded repeat"},
    {"[aeiou][xz]|q[0-9]", "pairs where the first bytes are too many ranges"},
    {"(a)b|(b)a", "dispatched alternatives with captures"},
    {"(a|b)+c", "a required last byte"},
    {"a*a*c", "a required last byte after nullable repeats"},
    {"([a-z]+) \\1", "a back-reference"},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.pattern << " (" << row.why << ")"; }

class PlanScan : public testing::TestWithParam<Row> {};

TEST_P(PlanScan, AgreesWithTheLiteralSearch) {
  const Row &row = GetParam();
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
  ASSERT_NE(root->arg.plan, nullptr);
  // The pattern's own bytes and a few others, so that candidates are frequent.
  std::string alphabet = std::string(row.pattern) + "aAbBcClLiIxyz09- \xE9";
  alphabet.erase(std::remove(alphabet.begin(), alphabet.end(), '\\'), alphabet.end());
  std::mt19937 gen(1234);
  for (int t = 0; t < 400; ++t) {
    std::string text;
    for (size_t len = gen() % 120; text.size() < len;) text += alphabet[gen() % alphabet.size()];
    // A block of exactly the text's bytes, so that a scan reading past them is caught.
    const std::unique_ptr<char[]> exact(new char[text.size() + (text.empty() ? 1 : 0)]);
    std::memcpy(exact.get(), text.data(), text.size());
    // Both ways of scanning for tuples: by shuffles where the processor has them, and byte by byte.
    for (int i = 0; i < 4; ++i) {
      const int at_line_start = i % 2;
      PatPlan *plan = root->arg.plan;
      const bool shuffles = plan->shuffles;
      if (i >= 2) plan->shuffles = false;
      PatMatch planned{}, literal{};
      const int16_t a = pat_search_len(root, exact.get(), text.size(), at_line_start, &planned);
      plan->shuffles = shuffles;
      root->arg.plan = nullptr;
      const int16_t b = pat_search_len(root, exact.get(), text.size(), at_line_start, &literal);
      root->arg.plan = plan;
      ASSERT_EQ(a, b) << row.why << " on \"" << text << "\"";
      // After a failure the captures hold what the trials that ran left, and the plan runs fewer.
      if (a != PAT_OK) {
        planned = PatMatch{planned.alt, {planned.start[0]}, {planned.end[0]}};
        literal = PatMatch{literal.alt, {literal.start[0]}, {literal.end[0]}};
      }
      ASSERT_EQ(std::memcmp(&planned, &literal, sizeof planned), 0) << row.why << " on \"" << text << "\"";
    }
  }
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

INSTANTIATE_TEST_SUITE_P(Scans, PlanScan, testing::ValuesIn(kRows));

}  // namespace
