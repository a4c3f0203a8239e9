// The search plan's scans (prefix, tuples by nibble tables and by compares,
// byte ranges, pairs, a fixed-offset byte, the last required byte) each
// skip start positions; on texts long enough for their block loops, every
// search must return what the plan-free search returns, the whole record
// after a match. The vector scans must find exactly the positions that the
// plain test of one position finds, by every width the processor offers.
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
  PatPlan::Scan scan;  // the scan the row is for
  const char *why;
};

using varnek::ScanWidth;
constexpr auto kPrefix = PatPlan::kScanPrefix, kOnly = PatPlan::kScanOnly, kAnchor = PatPlan::kScanAnchor,
               kTuples = PatPlan::kScanTuples, kRanges = PatPlan::kScanRanges, kPairs = PatPlan::kScanPairs,
               kStarts = PatPlan::kScanStarts;
constexpr ScanWidth kWidths[] = {ScanWidth::k32, ScanWidth::k16, ScanWidth::kPlain};

const Row kRows[] = {
    {"zq", kPrefix, "an exact prefix, found by its rarest byte"},
    {"copy", kPrefix, "a longer prefix"},
    {"\\<lice", kPrefix, "a prefix of letters in either case"},
    {"a\\<bC-d", kPrefix, "a prefix in one case, then either, with a folded non-letter"},
    {"abcdefghijklmnopqrstuvwxyzABCDEF", kPrefix, "a prefix longer than one vector"},
    {"qzqzqzqzqzqzqzqzqzqzqzqzqzqzqzqzqz", kPrefix, "the longest prefix kept, and its rare byte everywhere"},
    {"warranty|license|software|program|copyright|distribute|permission|GNU", kTuples, "eight tuples, one per bucket"},
    {"ab|cd|ef", kTuples, "tuples of literals"},
    {"\\<lice|\\<mice", kTuples, "tuples of folded letters"},
    {"x[0-9]+", kOnly, "one first byte"},
    {"ab|a|b|ca", kRanges, "an alternative too short for tuples"},
    {"^a|abcd|cdef", kRanges, "an anchored alternative shorter than the tuples, which it refuses"},
    {"a[bc]|b[ca]|c[ab]", kRanges, "pairs of sets"},
    {"[0-9]+", kRanges, "one range"},
    {"[A-Za-z]+", kRanges, "two ranges"},
    {"[a-cx-z0-2]+b", kRanges, "three ranges"},
    {"[0-9]x|[a-c]y", kRanges, "ranges over alternatives"},
    {"([0-9]\\{4\\})-([0-9]\\{2\\})", kAnchor, "a byte at a fixed offset"},
    {"[xy]((ab)c)\\{2\\}-", kAnchor, "a fixed offset past a repeated group"},
    {"[ab]\\{2\\}x", kAnchor, "a fixed offset past a bounded repeat"},
    {"[aeiou][xz]|q[0-9]", kPairs, "pairs where the first bytes are too many ranges"},
    {"[aeiou]+x|[0-9]", kStarts, "first bytes too many for ranges, and no pairs"},
    {"(a)b|(b)a", kRanges, "dispatched alternatives with captures"},
    {"(a|b)+c", kRanges, "a required last byte"},
    {"a*a*c", kRanges, "a required last byte after nullable repeats"},
    {"([a-z]+) \\1", kRanges, "a back-reference"},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.pattern << " (" << row.why << ")"; }

class PlanScan : public testing::TestWithParam<Row> {};

TEST_P(PlanScan, AgreesWithTheLiteralSearch) {
  const Row &row = GetParam();
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
  ASSERT_NE(root->arg.plan, nullptr);
  // The scan as chosen, before a processor without blocks narrows it.
  EXPECT_EQ(static_cast<int>(root->arg.plan->built.scan), static_cast<int>(row.scan)) << row.why;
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
    // Every way of scanning: by 32-byte and 16-byte vectors where the
    // processor has them, and a position at a time.
    for (int i = 0; i < 6; ++i) {
      const int at_line_start = i % 2;
      PatMatch planned{}, literal{};
      varnek::force(root, varnek::Forced::kChoice, kWidths[i / 2]);
      const int16_t a = pat_search_len(root, exact.get(), text.size(), at_line_start, &planned);
      varnek::force(root, varnek::Forced::kEveryStart);
      const int16_t b = pat_search_len(root, exact.get(), text.size(), at_line_start, &literal);
      varnek::force(root, varnek::Forced::kChoice);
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

// The plain test of one position, from the plan's own description of the
// prefix and the tuples.
bool fits(unsigned char b, unsigned char either, unsigned char is) { return (b | either) == is; }

bool prefix_here(const varnek::PrefixScan &prefix, const char *p, const char *end) {
  if (end - p < prefix.len) return false;
  for (int k = 0; k < prefix.len; ++k)
    if (!fits(static_cast<unsigned char>(p[k]), prefix.either[k], prefix.is[k])) return false;
  return true;
}

bool tuple_here(const varnek::TupleScan &tuples, const char *p, const char *end) {
  for (int t = 0; t < tuples.count; ++t) {
    const int n = tuples.lens[t];
    int j = 0;
    while (j < n && j < end - p && fits(static_cast<unsigned char>(p[j]), tuples.either[t][j], tuples.is[t][j])) ++j;
    if (j == n) return true;
  }
  return false;
}

bool anchor_here(const PatPlan &plan, const char *p) {
  return static_cast<unsigned char>(p[plan.anchor_at]) == plan.anchor &&
         plan.starts[static_cast<unsigned char>(p[0])] != 0;
}

bool candidate_here(const PatPlan &plan, const char *p, const char *end) {
  switch (plan.scan) {
    case PatPlan::kScanPrefix: return prefix_here(*plan.prefix, p, end);
    case PatPlan::kScanTuples: return tuple_here(*plan.tuples, p, end);
    case PatPlan::kScanRanges:
    case PatPlan::kScanStarts: return plan.starts[static_cast<unsigned char>(*p)] != 0;  // ranges narrowed to plain
    default: return anchor_here(plan, p);
  }
}

struct ScanRow {
  const char *pattern;
  const char *alphabet;  // the bytes of the texts, the pattern's in both cases and near misses
};

const ScanRow kScanRows[] = {
    {"copyright", "copyrightCOPYRIGHTx "},
    {"\\<license", "licenseLICENSEcx "},
    {"zqxjv", "zqxjvZQXJV"},
    {"a\\<b-c", "abcABC-_"},
    {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123"},
    {"warranty|license|software|program|copyright|distribute|permission|GNU",
     "warntylicespofgmdbuGNUWARNTY"},
    {"warr|GNU|\\<wa[rst]|ab", "warnGNUgnuab"},
    {"abcdefghijklmnopqrstuvwxyz|xy", "abcdefghijklmnopqrstuvwxyz"},
    {"\\<ab|cd|\\<EF", "abABcdCDefEFx"},
    {"ab|ba", "ab"},
    {"([0-9]\\{4\\})-([0-9]\\{2\\})", "0123456789--x"},
    {"[ab]\\{2\\}x", "abxyAB"},
    {"[a-cx-z0-2][^y]\\{30\\}-", "abcxyz012-"},
    {"[0-9]+", "09/:a "},           // one range: 32 positions a step where AVX2 is
    {"[A-Za-z]+", "AZaz@[`{0"},   // two ranges
};

// Each scan from every start, in a text of exactly its length (a read past
// its end, or before the first byte the scan is given, is the sanitizer's
// to catch), against the first position from there that the plain test
// finds: for every width, at every length round a block's and every
// alignment of the start to it.
TEST(PlanScan, VectorScansFindWhatThePlainTestFinds) {
  std::mt19937 gen(77);
  for (const ScanRow &row : kScanRows) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK) << row.pattern;
    PatPlan *plan = root->arg.plan;
    if (plan->built.scan == PatPlan::kScanRanges && plan->scan != PatPlan::kScanRanges) {
      // A processor without the ranges' blocks searches them by the first
      // bytes' table, which AgreesWithTheLiteralSearch holds to the literal search.
      EXPECT_EQ(pat_free(&root), PAT_OK);
      continue;
    }
    ASSERT_TRUE(plan->scan == PatPlan::kScanPrefix || plan->scan == PatPlan::kScanTuples ||
                plan->scan == PatPlan::kScanAnchor || plan->scan == PatPlan::kScanRanges)
        << row.pattern << ": not a scan this test knows";
    const std::string alphabet = row.alphabet;
    const size_t m = static_cast<size_t>(root->arg.value);
    for (int t = 0; t < 300; ++t) {
      const size_t len = m + gen() % 100;
      std::string text;
      // Mostly the alphabet at random, sometimes a run of one byte, so that
      // blocks hold no candidate at all or nothing but near misses.
      const char fill = alphabet[gen() % alphabet.size()];
      while (text.size() < len) text += t % 5 == 0 ? fill : alphabet[gen() % alphabet.size()];
      const std::unique_ptr<char[]> exact(new char[len]);
      std::memcpy(exact.get(), text.data(), len);
      const char *begin = exact.get(), *end = begin + len;
      const char *last = end - m;
      for (int way = 0; way < 3; ++way) {
        varnek::force(root, varnek::Forced::kChoice, kWidths[way]);
        for (const char *from = begin; from <= last; ++from) {
          const char *want = from;
          while (want <= last && !candidate_here(*plan, want, end)) ++want;
          if (want > last) want = nullptr;
          // The text before `from` may not be there at all.
          const char *got = varnek::pat_next_candidate(*plan, from, from, last, end);
          const char *got_after = varnek::pat_next_candidate(*plan, begin, from, last, end);
          ASSERT_EQ(got, want) << row.pattern << " way " << way << " from " << (from - begin) << " in \"" << text << "\"";
          ASSERT_EQ(got_after, want) << row.pattern << " way " << way << " from " << (from - begin) << " in \"" << text
                                     << "\"";
        }
      }
      varnek::force(root, varnek::Forced::kChoice);
    }
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

// Nested counts whose product passes any line (255^4 overflows a 32-bit long,
// 255^8 a 64-bit one) give a width the plan has no use for, never a product
// that overflows: the patterns compile and search as any other.
TEST(PlanScan, WidthsPastAnyLineAreNotMultipliedOut) {
  for (const char *pattern : {"[ab]((((a\\{255\\})\\{255\\})\\{255\\})\\{255\\})x",
                              "[ab]((((((((a\\{255\\})\\{255\\})\\{255\\})\\{255\\})\\{255\\})\\{255\\})\\{255\\})\\{255\\})x"}) {
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(pattern, &root, &errpos), PAT_OK) << pattern;
    PatMatch m;
    EXPECT_EQ(pat_search(root, "zbaax", 1, &m), PAT_NOMATCH) << pattern;
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

}  // namespace
