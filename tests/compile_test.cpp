#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "heap/heap.h"
#include "tests/dump.h"

namespace {

using varnek_test::dump;

// What a compile gave: the status, the error offset (-1 for a null errpos),
// and the graph with its minimum length (empty when there is no pattern).
struct Outcome {
  int status;
  ptrdiff_t offset;
  std::string graph;
};

// The pattern is compiled from a block of exactly its size, so that the
// sanitizer build sees any read past its terminator.
Outcome compile(const char *text) {
  const size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> pattern(new char[size]);
  std::memcpy(pattern.get(), text, size);
  const size_t before = heap_bytes_in_use();
  PatNode *root = reinterpret_cast<PatNode *>(&root);  // must be overwritten
  const char *errpos = nullptr;
  Outcome o{pat_compile(pattern.get(), &root, &errpos), -1, ""};
  if (errpos != nullptr) o.offset = errpos - pattern.get();
  if (o.status == PAT_OK) {
    EXPECT_NE(root, nullptr);
    if (root != nullptr) o.graph = dump(root);
    EXPECT_EQ(pat_free(&root), PAT_OK);
  } else {
    EXPECT_EQ(root, nullptr);
  }
  EXPECT_EQ(heap_bytes_in_use(), before) << "blocks left behind";
  return o;
}

struct GraphRow {
  const char *pattern;
  const char *graph;  // dump of the compiled graph, minimum length first
};

void expect_graphs(const GraphRow *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const GraphRow &row = rows[i];
    SCOPED_TRACE(row.pattern);
    Outcome o = compile(row.pattern);
    EXPECT_EQ(o.status, PAT_OK);
    EXPECT_EQ(o.offset, -1);
    EXPECT_EQ(o.graph, row.graph);
  }
}

TEST(CompileGraph, EveryConstructOfTheSyntax) {
  const GraphRow rows[] = {
      {"abc", "R3 |(L'a' L'b' L'c')"},
      {".", "R1 |(.)"},
      {"[ab]", "R1 |([ab])"},
      {"[^ab]", "R1 |(![ab])"},
      {"a*", "R0 |(*0,0 L'a')"},
      {"a+", "R1 |(*1,0 L'a')"},
      {"a?", "R0 |(*0,1 L'a')"},
      {"a\\{3\\}", "R3 |(*3,3 L'a')"},
      {"a\\{3,\\}", "R3 |(*3,0 L'a')"},
      {"a\\{3,5\\}", "R3 |(*3,5 L'a')"},
      {"a|b", "R1 |(L'a') |(L'b')"},
      {"(a)", "R1 |(1[|(L'a')])"},
      {"^a", "R1 |(^ L'a')"},
      {"a$", "R1 |(L'a' $)"},
      {"a\\<b\\>c", "R3 |(L'a' I'B' L'c')"},
      {"\\b\\t\\r\\n", "R4 |(L'\\x08' L'\\x09' L'\\x0D' L'\\x0A')"},
      {"\\x41\\X7e\\xFF\\x00", "R4 |(L'A' L'~' L'\\xFF' L'\\x00')"},
      {"(a)\\1", "R1 |(1[|(L'a')] S1)"},
      {"\\9", "R0 |(S9)"},  // a capture the pattern does not have is accepted
      {"\\.\\*\\[\\\\\\|\\(", "R6 |(L'.' L'*' L'[' L'\\' L'|' L'(')"},
      {"\\a\\B\\}", "R3 |(L'a' L'B' L'}')"},  // not escapes: the bytes themselves
      {"x(ab|c)*y", "R2 |(L'x' *0,0 1[|(L'a' L'b') |(L'c')] L'y')"},
      // Bytes with no meaning of their own.
      {")]{}-,", "R6 |(L')' L']' L'{' L'}' L'-' L',')"},
      {"a)", "R2 |(L'a' L')')"},
      {"\xE9\xFF", "R2 |(L'\\xE9' L'\\xFF')"},
      // A back-reference takes one digit.
      {"\\12", "R1 |(S1 L'2')"},
  };
  expect_graphs(rows, std::size(rows));
}

TEST(CompileGraph, Sets) {
  const GraphRow rows[] = {
      {"[]a]", "R1 |([]a])"},
      {"[]-a]", "R1 |([]-a])"},    // ']' first, then a range that starts at it
      {"[a-]", "R1 |([-a])"},
      {"[-a]", "R1 |([-a])"},
      {"[-]", "R1 |([-])"},
      {"[^-a]", "R1 |(![-a])"},
      {"[^]a]", "R1 |(![]a])"},
      {"[a-z]", "R1 |([a-z])"},
      {"[z-a]", "R1 |([a-z])"},
      {"[a-c-e]", "R1 |([a-e])"},  // the second range starts at the first's end
      {"[e-c-a]", "R1 |([a-e])"},
      {"[a-a]", "R1 |([a])"},
      {"[\\n]", "R1 |([\\n])"},    // no escapes in a set
      {"[.*^$(|]", "R1 |([$(*.^|])"},
      {"[\x80-\xFF]", "R1 |([\\x80-\\xFF])"},
      {"[\xFF-\x80]", "R1 |([\\x80-\\xFF])"},
      {"[~-\x81]", "R1 |([~-\\x81])"},
      {"[\xE9]", "R1 |([\\xE9])"},
      {"[^\x01-\xFF]", "R1 |(![\\x01-\\xFF])"},
      // Case-insensitive members: letters in both cases, ranges too.
      {"\\<[a-c]", "R1 |([A-Ca-c])"},
      {"\\<[Xy]", "R1 |([XYxy])"},
      {"\\<[^q]", "R1 |(![Qq])"},
      {"\\<[Z-a]", "R1 |([AZ-az])"},  // the bytes between the cases have no other case
      {"\\<[@\\[\xE9]", "R1 |([@[\\\\xE9])"},  // no case beyond ASCII letters
      {"\\<[a-c]\\>[a-c]", "R2 |([A-Ca-c] [a-c])"},
  };
  expect_graphs(rows, std::size(rows));
}

TEST(CompileGraph, RepeatsAndTheirMinimumLength) {
  const GraphRow rows[] = {
      {"a\\{0\\}", "R0 |(*0,0 L'a')"},  // maximum 0: no upper bound
      {"a\\{0,0\\}", "R0 |(*0,0 L'a')"},
      {"a\\{2,\\}", "R2 |(*2,0 L'a')"},
      {"a\\{255\\}", "R255 |(*255,255 L'a')"},
      {"a\\{0,255\\}", "R0 |(*0,255 L'a')"},
      {"a\\{007\\}", "R7 |(*7,7 L'a')"},
      {"a\\{1,1\\}b", "R2 |(*1,1 L'a' L'b')"},
      {"ab*c", "R2 |(L'a' *0,0 L'b' L'c')"},
      {"a\\{3,5\\}(bc|d)?e", "R4 |(*3,5 L'a' *0,1 1[|(L'b' L'c') |(L'd')] L'e')"},
      {"(ab)\\{3\\}", "R6 |(*3,3 1[|(L'a' L'b')])"},
      {"(ab)+c", "R3 |(*1,0 1[|(L'a' L'b')] L'c')"},
      {"(ab)\\1*x", "R3 |(1[|(L'a' L'b')] *0,0 S1 L'x')"},  // a repeated back-reference takes nothing
      {"\\1\\{5\\}a", "R1 |(*5,5 S1 L'a')"},
      {"[ab]*.?", "R0 |(*0,0 [ab] *0,1 .)"},
      {"$*", "R0 |(*0,0 L'$')"},  // '$' not at the end is a byte, repeatable
      {"a\\<*", "R0 |(*0,0 L'a')"},  // a case switch is no item
      {"\\<a*", "R0 |(*0,0 I'A')"},
      {"((a)*)", "R0 |(1[|(*0,0 2[|(L'a')])])"},
      // A saturated bound is still a lower bound: it never wraps.
      {"(((a\\{255\\})\\{255\\})\\{255\\})", "R32767 |(1[|(*255,255 2[|(*255,255 3[|(*255,255 L'a')])])])"},
      {"((a\\{255\\})\\{255\\})*b", "R1 |(*0,0 1[|(*255,255 2[|(*255,255 L'a')])] L'b')"},
      {"((a\\{255\\})\\{255\\})|b", "R1 |(1[|(*255,255 2[|(*255,255 L'a')])]) |(L'b')"},
  };
  expect_graphs(rows, std::size(rows));
}

TEST(CompileGraph, CaseSwitchScope) {
  const GraphRow rows[] = {
      {"\\<abc", "R3 |(I'A' I'B' I'C')"},
      {"\\<aB1-", "R4 |(I'A' I'B' I'1' I'-')"},
      {"\\<\\x41\\n$", "R2 |(L'A' L'\\x0A' $)"},  // hex, control escapes, '$' stay exact
      {"\\<a$b", "R3 |(I'A' L'$' I'B')"},
      {"\\<\\q\\.", "R2 |(I'Q' I'.')"},   // escaped ordinary bytes follow the mode
      {"\\<.", "R1 |(.)"},
      {"\\<(ab)", "R2 |(1[|(L'a' L'b')])"},  // the mode does not pass into a group
      {"(\\<a)b", "R2 |(1[|(I'A')] L'b')"},  // nor out of one
      {"\\<(a)b", "R2 |(1[|(L'a')] I'B')"},  // and holds again after it
      {"\\<a|b", "R1 |(I'A') |(L'b')"},      // nor into the next alternative
      {"(\\<a|b)", "R1 |(1[|(I'A') |(L'b')])"},
      {"\\<a\\>b\\<c", "R3 |(I'A' L'b' I'C')"},
      {"\\>a", "R1 |(L'a')"},
      {"(a)\\<\\1\\>\\1", "R1 |(1[|(L'a')] C1 S1)"},
      {"\\<\xE9", "R1 |(I'\\xE9')"},
  };
  expect_graphs(rows, std::size(rows));
}

TEST(CompileGraph, CaptureNumbering) {
  const GraphRow rows[] = {
      {"(a)(b)|(c)", "R1 |(1[|(L'a')] 2[|(L'b')]) |(1[|(L'c')])"},
      {"((a)|(b))", "R1 |(1[|(2[|(L'a')]) |(3[|(L'b')])])"},
      {"(a|b)c", "R2 |(1[|(L'a') |(L'b')] L'c')"},
      {"(a(b)c)(d)", "R4 |(1[|(L'a' 2[|(L'b')] L'c')] 3[|(L'd')])"},
      // The tenth and later groups of an alternative are plain groups.
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)",
       "R11 |(1[|(L'a')] 2[|(L'b')] 3[|(L'c')] 4[|(L'd')] 5[|(L'e')] 6[|(L'f')] 7[|(L'g')] "
       "8[|(L'h')] 9[|(L'i')] ([|(L'j')] ([|(L'k')])"},
      {"(((((((((((a)))))))))))",
       "R1 |(1[|(2[|(3[|(4[|(5[|(6[|(7[|(8[|(9[|(([|(([|(L'a')])])])])])])])])])])])"},
      // ... and the next top-level alternative starts again at 1.
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)|(k)",
       "R1 |(1[|(L'a')] 2[|(L'b')] 3[|(L'c')] 4[|(L'd')] 5[|(L'e')] 6[|(L'f')] 7[|(L'g')] "
       "8[|(L'h')] 9[|(L'i')] ([|(L'j')]) |(1[|(L'k')])"},
      {"(j)(k)(l)(m)(n)(o)(p)(q)(r|(s))(t)",
       "R10 |(1[|(L'j')] 2[|(L'k')] 3[|(L'l')] 4[|(L'm')] 5[|(L'n')] 6[|(L'o')] 7[|(L'p')] "
       "8[|(L'q')] 9[|(L'r') |(([|(L's')])] ([|(L't')])"},
      {"(a)*(b)", "R1 |(*0,0 1[|(L'a')] 2[|(L'b')])"},
  };
  expect_graphs(rows, std::size(rows));
}

TEST(CompileGraph, AlternativesAndAnchors) {
  const GraphRow rows[] = {
      {"ab|c", "R1 |(L'a' L'b') |(L'c')"},
      {"a|", "R0 |(L'a') |()"},
      {"|a", "R0 |() |(L'a')"},
      {"|", "R0 |() |()"},
      {"(|)", "R0 |(1[|() |()])"},
      {"abc|de|f", "R1 |(L'a' L'b' L'c') |(L'd' L'e') |(L'f')"},
      {"x(abc|de)", "R3 |(L'x' 1[|(L'a' L'b' L'c') |(L'd' L'e')])"},
      {"^a|^b", "R1 |(^ L'a') |(^ L'b')"},
      {"^", "R0 |(^)"},
      {"^|b", "R0 |(^) |(L'b')"},
      {"^^", "R1 |(^ L'^')"},
      {"a^", "R2 |(L'a' L'^')"},
      {"(^a)", "R2 |(1[|(L'^' L'a')])"},
      {"a|b^", "R1 |(L'a') |(L'b' L'^')"},
      {"\\<^a", "R2 |(I'^' I'A')"},  // '^' only as the alternative's first byte
      {"a$|b", "R1 |(L'a' $) |(L'b')"},
      {"a$b", "R3 |(L'a' L'$' L'b')"},
      {"(a$)", "R2 |(1[|(L'a' L'$')])"},
      {"(a$|b)", "R1 |(1[|(L'a' $) |(L'b')])"},
      {"$", "R0 |($)"},
      {"^$", "R0 |(^ $)"},
      {"$$", "R1 |(L'$' $)"},
      {"a\\$", "R2 |(L'a' L'$')"},
  };
  expect_graphs(rows, std::size(rows));
}

struct ErrorRow {
  const char *pattern;
  int status;
  ptrdiff_t offset;
};

TEST(CompileErrors, EveryCodeWithItsPosition) {
  const ErrorRow rows[] = {
      {"", PAT_EMPTY, 0},
      // Sets that reach the end: the position is the terminator.
      {"[abc", PAT_ESET, 4},
      {"[a-", PAT_ESET, 3},
      {"[]", PAT_ESET, 2},
      {"[", PAT_ESET, 1},
      {"[^", PAT_ESET, 2},
      {"[^]", PAT_ESET, 3},
      {"x[a-c", PAT_ESET, 5},
      {"(a[)", PAT_ESET, 4},
      // Nothing to repeat.
      {"*a", PAT_ECLOSURE, 0},
      {"+", PAT_ECLOSURE, 0},
      {"?", PAT_ECLOSURE, 0},
      {"a**", PAT_ECLOSURE, 2},
      {"ab**", PAT_ECLOSURE, 3},
      {"a+?", PAT_ECLOSURE, 2},
      {"a*\\{2\\}", PAT_ECLOSURE, 6},
      {"^*", PAT_ECLOSURE, 1},
      {"(*a)", PAT_ECLOSURE, 1},
      {"\\<*", PAT_ECLOSURE, 2},
      {"a|*b", PAT_ECLOSURE, 2},
      {"(a|+)", PAT_ECLOSURE, 3},
      {"\\{2\\}", PAT_ECLOSURE, 4},
      {"^\\{2,3\\}", PAT_ECLOSURE, 7},
      // Malformed bounded repeats.
      {"a\\{x\\}", PAT_ERANGE, 3},
      {"a\\{2,1\\}", PAT_ERANGE, 6},
      {"a\\{\\}", PAT_ERANGE, 3},
      {"a\\{,2\\}", PAT_ERANGE, 3},
      {"a\\{1", PAT_ERANGE, 4},
      {"a\\{1,2}", PAT_ERANGE, 6},
      {"a\\{1,", PAT_ERANGE, 5},
      {"a\\{1,x\\}", PAT_ERANGE, 5},
      {"a\\{1x\\}", PAT_ERANGE, 4},
      {"a\\{1\\", PAT_ERANGE, 4},
      {"a\\{", PAT_ERANGE, 3},
      {"a\\{1}", PAT_ERANGE, 4},
      {"a\\{10,2\\}", PAT_ERANGE, 7},
      {"a\\{255,254\\}", PAT_ERANGE, 10},
      // Counts above 255: the byte after the digits.
      {"a\\{256\\}", PAT_EBOUND, 6},
      {"a\\{1,256\\}", PAT_EBOUND, 8},
      {"a\\{99999999999999999999\\}", PAT_EBOUND, 23},
      {"a\\{1,4294967296\\}", PAT_EBOUND, 15},
      {"a\\{65536", PAT_EBOUND, 8},
      {"\\{300\\}", PAT_EBOUND, 5},  // checked before there is something to repeat
      // Groups not closed: the end of the pattern.
      {"(ab", PAT_EPAREN, 3},
      {"(", PAT_EPAREN, 1},
      {"((a)", PAT_EPAREN, 4},
      {"(a|b", PAT_EPAREN, 4},
      {"(a|", PAT_EPAREN, 3},
      {"x|(a", PAT_EPAREN, 4},
      // A backslash at the end.
      {"ab\\", PAT_EESCAPE, 2},
      {"\\", PAT_EESCAPE, 0},
      {"(a\\", PAT_EESCAPE, 2},
      // Hex escapes without two digits: the 'x'.
      {"x\\x4g", PAT_EHEX, 2},
      {"\\x", PAT_EHEX, 1},
      {"\\X4", PAT_EHEX, 1},
      {"\\xg1", PAT_EHEX, 1},
      {"ab\\X 1", PAT_EHEX, 3},
      {"(\\x1", PAT_EHEX, 2},
      // '\0'.
      {"a\\0", PAT_ECAPTURE, 2},
      {"\\0", PAT_ECAPTURE, 1},
      {"(a|\\01)", PAT_ECAPTURE, 4},
      // An error deep inside keeps its own position.
      {"a|b|c(d|e[f", PAT_ESET, 11},
      {"(a(b(c\\{x", PAT_ERANGE, 8},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    Outcome o = compile(row.pattern);
    EXPECT_EQ(o.status, row.status);
    EXPECT_EQ(o.offset, row.offset);
  }
}

TEST(CompileErrors, NullArgumentsWriteNothing) {
  PatNode *root = reinterpret_cast<PatNode *>(&root);
  PatNode *const untouched = root;
  const char *errpos = "unchanged";
  const char *const before = errpos;
  EXPECT_EQ(pat_compile(nullptr, &root, &errpos), PAT_ENULL);
  EXPECT_EQ(pat_compile("a", nullptr, &errpos), PAT_ENULL);
  EXPECT_EQ(pat_compile("a", &root, nullptr), PAT_ENULL);
  EXPECT_EQ(root, untouched);
  EXPECT_EQ(errpos, before);
}

// The compiler reads the flags as it meets each construct; the fixture puts
// them back afterwards.
class CompileOptions : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = pat_options(0, 0); }
  void TearDown() override { pat_options(saved_, 0xFFFF); }
  uint16_t saved_ = 0;
};

struct OptionRow {
  uint16_t clear;
  const char *pattern;
  int status;
  const char *graph;
};

TEST_F(CompileOptions, FlagsReadAtCompileTime) {
  const uint16_t anchors = 1u << OPT_ANCHORS, cases = 1u << OPT_CASE_SWITCH, escapes = 1u << OPT_ESCAPES;
  const OptionRow rows[] = {
      {anchors, "^a$", PAT_OK, "R3 |(L'^' L'a' L'$')"},
      {anchors, "^a|b$", PAT_OK, "R2 |(L'^' L'a') |(L'b' L'$')"},
      {anchors, "^*", PAT_OK, "R0 |(*0,0 L'^')"},  // '^' is an item to repeat
      {cases, "\\<a\\>", PAT_OK, "R3 |(L'<' L'a' L'>')"},
      {cases, "\\<*", PAT_OK, "R0 |(*0,0 L'<')"},
      {escapes, "\\x41", PAT_OK, "R3 |(L'x' L'4' L'1')"},
      {escapes, "\\b\\t\\r\\n\\X", PAT_OK, "R5 |(L'b' L't' L'r' L'n' L'X')"},
      {escapes, "\\xg", PAT_OK, "R2 |(L'x' L'g')"},  // no digits needed when off
      {escapes, "\\<\\x", PAT_OK, "R1 |(I'X')"},
      // Other flags leave the compiler alone.
      {0x003C | (1u << OPT_MASK_CAPTURES), "^\\<a\\x41$", PAT_OK, "R2 |(^ I'A' L'A' $)"},
      {0xFFFF, "\\1\\{2\\}", PAT_OK, "R0 |(*2,2 S1)"},
      {0xFFFF, "\\0", PAT_ECAPTURE, ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    pat_options(0xFFF, 0);
    pat_options(0, row.clear);
    Outcome o = compile(row.pattern);
    EXPECT_EQ(o.status, row.status);
    EXPECT_EQ(o.graph, row.graph);
  }
}

// A pattern compiled before a flag changes keeps its meaning.
TEST_F(CompileOptions, AFlagChangedAfterCompileChangesNothingCompiled) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("^\\<a\\x41$", &root, &errpos), PAT_OK);
  pat_options(0, 0xFFFF);
  EXPECT_EQ(dump(root), "R2 |(^ I'A' L'A' $)");
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

// Fails the 1st, 2nd, ... allocation of each compile in turn until the
// compile goes through. Together the patterns reach every allocation: a
// branch, a node, a set bitmap, '^', a group, the root and its search plan.
TEST(CompileOutOfMemory, EveryAllocationInTurn) {
  const char *patterns[] = {"a", "^ab|c", "[a-c]x", "[^q]", "x(a|b[c])*y", "a|(b(c))|^d\\{2\\}$", "(|)|",
                            "\\<[a]b\\1"};
  for (const char *pattern : patterns) {
    SCOPED_TRACE(pattern);
    Outcome clean = compile(pattern);
    ASSERT_EQ(clean.status, PAT_OK);
    int failures = 0;
    for (unsigned long n = 1;; ++n) {
      SCOPED_TRACE(n);
      const size_t before = heap_bytes_in_use();
      PatNode *root = reinterpret_cast<PatNode *>(&root);
      const char *errpos = nullptr;
      heap_fail_after(n);
      int16_t status = pat_compile(pattern, &root, &errpos);
      const bool fired = heap_fault_fired() != 0;
      heap_fail_after(0);
      if (!fired) {
        ASSERT_EQ(status, PAT_OK);
        EXPECT_EQ(dump(root), clean.graph);
        EXPECT_EQ(pat_free(&root), PAT_OK);
        EXPECT_EQ(heap_bytes_in_use(), before);
        break;
      }
      ++failures;
      EXPECT_EQ(status, PAT_ENOMEM);
      EXPECT_EQ(root, nullptr);
      EXPECT_EQ(heap_bytes_in_use(), before);
      if (status == PAT_OK) pat_free(&root);
    }
    // Every pattern needs a branch, a node, the root and its plan.
    EXPECT_GE(failures, 4);
  }
}

}  // namespace
