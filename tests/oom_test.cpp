// Exhausted memory: every allocation of a compile and of a replacement is
// made to fail in turn, and each failure must end in the right status with
// nothing left allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/writer.h"
#include "heap/heap.h"
#include "pattern/varnek.h"
#include "tests/trovex_inprocess.h"

namespace {

using varnek_test::Outcome;
using varnek_test::trovex;

struct CompileRow {
  const char *pattern;
  int16_t status;  // once no allocation fails
};

const CompileRow kCompileRows[] = {
    {"x(ab|c)*y", PAT_OK},
    {"a", PAT_OK},
    {"^ab|cd$|[^0-9]+", PAT_OK},
    {"([A-Za-z]+) ([A-Za-z]+)", PAT_OK},
    {"\\<Hello\\> [w-z]orld", PAT_OK},
    {"a\\{2,3\\}(b?c*)+d", PAT_OK},
    {"((((a))))((b)(c))(d)(e)(f)(g)(h)", PAT_OK},
    {"(a|b|c|d)\\1\\2\\x41\\t.", PAT_OK},
    {"a|(b|(c|d))|[]e-]|", PAT_OK},
    // Failures found after some nodes were built must release them all.
    {"abc[def", PAT_ESET},
    {"ab(cd|ef", PAT_EPAREN},
    {"ab(c)|*d", PAT_ECLOSURE},
    {"(ab)\\{3,2\\}", PAT_ERANGE},
    {"(a)(b)\\{256\\}", PAT_EBOUND},
    {"[ab]\\x4", PAT_EHEX},
    {"(a)\\0", PAT_ECAPTURE},
    {"(a)b\\", PAT_EESCAPE},
};

TEST(ExhaustedMemory, EveryAllocationOfACompileFailsCleanly) {
  int points_tried = 0;
  for (const CompileRow &row : kCompileRows) {
    SCOPED_TRACE(row.pattern);
    for (unsigned long n = 1;; ++n) {
      const size_t before = heap_bytes_in_use();
      PatNode *root = reinterpret_cast<PatNode *>(1);
      const char *errpos = nullptr;
      heap_fail_after(n);
      const int16_t st = pat_compile(row.pattern, &root, &errpos);
      const bool fired = heap_fault_fired() != 0;
      heap_fail_after(0);
      if (!fired) {
        EXPECT_EQ(st, row.status);
        pat_free(&root);
        EXPECT_EQ(heap_bytes_in_use(), before);
        break;
      }
      ++points_tried;
      SCOPED_TRACE("allocation " + std::to_string(n));
      // A syntax error found before the failing allocation is still a syntax error.
      EXPECT_TRUE(st == PAT_ENOMEM || (st == row.status && st != PAT_OK)) << st;
      EXPECT_EQ(root, nullptr);
      EXPECT_EQ(heap_bytes_in_use(), before);
      EXPECT_TRUE(heap_intact());
      pat_free(&root);
    }
  }
  std::printf("compile: %d allocation points failed in turn\n", points_tried);
  EXPECT_GT(points_tried, 100);
}

struct ReplaceRow {
  const char *pattern;
  const char *text;
  const char *mask;
  int16_t status;     // once no allocation fails
  bool allocates;     // a mask fault found while measuring allocates nothing
};

const ReplaceRow kReplaceRows[] = {
    {"(h[a-z]+) (w[a-z]+)", "hello world", "[\\0] \\+1 \\=(1,3)2", PAT_OK, true},
    {"(h[a-z]+)", "hello world", "\\C\\1", PAT_OK, true},
    {"a|(b)", "b", "x|\\R\\1|y", PAT_OK, true},
    {"a", "a", "", PAT_OK, true},
    {"a", "a", "\\x41\\x00", PAT_OK, true},
    // A bad hex escape is found only after the allocation.
    {"a", "a", "\\x4g", PAT_EHEX, true},
    {"a", "a", "\\(", PAT_ERANGE, false},
    {"a", "a", "ab\\", PAT_EESCAPE, false},
};

TEST(ExhaustedMemory, EveryAllocationOfAReplacementFailsCleanly) {
  int points_tried = 0;
  for (const ReplaceRow &row : kReplaceRows) {
    SCOPED_TRACE(std::string(row.pattern) + " / " + row.mask);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    PatMatch m;
    ASSERT_EQ(pat_search(root, row.text, 1, &m), PAT_OK);
    int attempts = 0;
    for (unsigned long n = 1;; ++n) {
      const size_t before = heap_bytes_in_use();
      char *out = reinterpret_cast<char *>(1);
      heap_fail_after(n);
      const int16_t st = pat_replace(row.mask, m, &out);
      const bool fired = heap_fault_fired() != 0;
      heap_fail_after(0);
      if (!fired) {
        EXPECT_EQ(st, row.status);
        if (st == PAT_OK) heap_free(out);
        EXPECT_EQ(heap_bytes_in_use(), before);
        break;
      }
      ++attempts;
      ++points_tried;
      EXPECT_EQ(st, PAT_ENOMEM);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(heap_bytes_in_use(), before);
    }
    EXPECT_EQ(attempts, row.allocates ? 1 : 0);  // one block of the exact size, no more
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
  std::printf("replace: %d allocation points failed in turn\n", points_tried);
}

TEST(ExhaustedMemory, SearchAllocatesNothing) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("(a|b)*\\1c|^x[0-9]+$", &root, &errpos), PAT_OK);
  heap_fail_after(1);
  PatMatch m;
  EXPECT_EQ(pat_search(root, "zzababbc", 1, &m), PAT_OK);
  EXPECT_EQ(pat_search(root, "x12345", 1, &m), PAT_OK);
  EXPECT_EQ(pat_search(root, "nothing here", 0, &m), PAT_NOMATCH);
  EXPECT_FALSE(heap_fault_fired());
  heap_fail_after(0);
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

struct TrovexRow {
  const char *pattern;
  const char *mask;
  std::string input;
};

// The filter builds a replacement in its output buffer where it fits; only
// one that outgrows the buffer, as the justified one here, reaches the heap.
const TrovexRow kTrovexRows[] = {
    {"([A-Za-z]+) ([A-Za-z]+)", "\\2, \\1", "Ada Lovelace\nGrace Hopper\nno\n"},
    {"x*", "-", "abc\nxx\n"},
    {"^a|b$", "<\\0>|[\\0]", "ab\nba\nb"},
    {"(a|b)+c", "\\L<\\1>", "xxabcabc\nyy\nbc\n" + std::string(Writer::kBlock + 10, 'b') + "c\n"},
};

// The whole filter with each allocation failing in turn: a failed compile is
// reported (status 2), a failed replacement ends the run (status 1), what was
// written before the fault is the start of the full output, and nothing stays
// allocated; only the start filter's automaton may be refused without a word.
TEST(ExhaustedMemory, EveryAllocationOfAFilterRunFailsCleanly) {
  int points_tried = 0;
  bool compile_failed = false, replace_failed = false;
  for (const TrovexRow &row : kTrovexRows) {
    SCOPED_TRACE(row.pattern);
    const Outcome full = trovex(row.pattern, row.mask, row.input);
    ASSERT_EQ(full.status, 0);
    int absorbed = 0;
    for (unsigned long n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const size_t before = heap_bytes_in_use();
      heap_fail_after(n);
      const Outcome r = trovex(row.pattern, row.mask, row.input);
      const bool fired = heap_fault_fired() != 0;
      heap_fail_after(0);
      EXPECT_EQ(heap_bytes_in_use(), before);
      if (!fired) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, full.out);
        break;
      }
      ++points_tried;
      if (r.status == 0) {
        // The start filter's automaton, which a long line of the last row
        // asks for: without it the search tries every start, and writes
        // the same. Once per pattern.
        EXPECT_EQ(r.out, full.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(++absorbed, 1) << "one allocation only may fail without a word";
      } else if (r.status == 2) {
        compile_failed = true;
        EXPECT_EQ(r.err, "SERIOUS: Memory allocation failure.\n");
        EXPECT_EQ(r.out, "");
      } else {
        replace_failed = true;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "SERIOUS: Insufficient memory to do replacement.\n");
        EXPECT_EQ(full.out.compare(0, r.out.size(), r.out), 0) << r.out;
        EXPECT_LT(r.out.size(), full.out.size());
      }
    }
  }
  std::printf("trovex: %d allocation points failed in turn\n", points_tried);
  EXPECT_GT(points_tried, 20);
  EXPECT_TRUE(compile_failed);
  EXPECT_TRUE(replace_failed);
}

// A mask may ask for far more than the heap has: 1,000 references to a
// capture of 100 KiB ask for 100 MB, refused here as a block the heap has
// not got. The run ends as any failed allocation ends it, with the line kept
// up to that match; the lines before it are whole.
TEST(ExhaustedMemory, AReplacementFarLargerThanTheHeapEndsTheRun) {
  std::string mask;
  for (int i = 0; i < 1000; ++i) mask += "\\0";
  const std::string input = "first\nkeep " + std::string(100 << 10, 'x') + " lost\nnever read\n";
  bool replaced = false;
  for (unsigned long n = 1; n < 1000 && !replaced; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const size_t before = heap_bytes_in_use();
    heap_fail_after(n);
    const Outcome r = trovex("x+", mask, input);
    const bool fired = heap_fault_fired() != 0;
    heap_fail_after(0);
    ASSERT_TRUE(fired) << "the replacement was built";
    EXPECT_EQ(heap_bytes_in_use(), before);
    if (r.status == 2) continue;  // an allocation of the compile
    replaced = true;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "SERIOUS: Insufficient memory to do replacement.\n");
    EXPECT_EQ(r.out, "first\nkeep ");
  }
  EXPECT_TRUE(replaced);
}

}  // namespace
