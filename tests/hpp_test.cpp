// The C++ face: ownership, errors as exceptions, views into the text, and
// replace_all with the filter's rules for empty matches and NUL bytes.
#include "pattern/varnek.hpp"

#include "heap/heap.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

namespace {

using namespace std::string_literals;
using varnek::Error;
using varnek::Pattern;

// Every test must give back all it took from the library's heap.
class Hpp : public ::testing::Test {
 protected:
  void SetUp() override { before_ = heap_bytes_in_use(); }
  void TearDown() override {
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), before_);
    EXPECT_TRUE(heap_intact());
  }
  size_t before_ = 0;
};

static_assert(!std::is_copy_constructible_v<Pattern> && !std::is_copy_assignable_v<Pattern>);
static_assert(std::is_nothrow_move_constructible_v<Pattern> && std::is_nothrow_move_assignable_v<Pattern>);
// A search of a temporary would hand back views into freed memory.
template <class Text>
constexpr bool searches_temporary = requires(const Pattern &p) { p.search(Text()); };
template <class Text>
constexpr bool searches_lvalue = requires(const Pattern &p, const Text &t) { p.search(t); };
static_assert(!searches_temporary<std::string> && searches_lvalue<std::string>);

int16_t compile_status(const std::string &pattern, size_t *offset) {
  try {
    Pattern p(pattern);
  } catch (const Error &e) {
    *offset = e.offset();
    return e.status();
  }
  return PAT_OK;
}

TEST_F(Hpp, CompileFaultsCarryStatusAndOffset) {
  const struct {
    std::string pattern;
    int16_t status;
    size_t offset;
  } rows[] = {
      {"[abc", PAT_ESET, 4},
      {"ab**", PAT_ECLOSURE, 3},
      {"a\\{x\\}", PAT_ERANGE, 3},
      {"(ab", PAT_EPAREN, 3},
      {"ab\\", PAT_EESCAPE, 2},
      {"a\\0", PAT_ECAPTURE, 2},
      {"", PAT_EMPTY, Error::npos},
      // The C interface would stop at the NUL and compile "a" alone.
      {"a\0b"s, PAT_ENULL, 1},
      {"a(b)c", PAT_OK, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    size_t offset = 0;
    EXPECT_EQ(compile_status(row.pattern, &offset), row.status);
    if (row.status != PAT_OK) {
      EXPECT_EQ(offset, row.offset);
    }
  }
}

TEST_F(Hpp, ErrorMessageNamesTheFaultAndItsPlace) {
  try {
    Pattern p("[abc");
    FAIL() << "compiled";
  } catch (const Error &e) {
    EXPECT_STREQ(e.what(), "malformed set [] seen (at byte 4)");
  }
}

TEST_F(Hpp, CompileOutOfMemoryLeavesNothing) {
  for (unsigned long n = 1;; ++n) {
    heap_fail_after(n);
    try {
      Pattern p("(a|b)*[xyz]c");
      heap_fail_after(0);
      if (!heap_fault_fired()) break;
    } catch (const Error &e) {
      EXPECT_EQ(e.status(), PAT_ENOMEM) << "allocation " << n;
    }
    ASSERT_EQ(heap_bytes_in_use(), before_) << "allocation " << n;
  }
}

TEST_F(Hpp, MovesHandOverTheCompiledPattern) {
  Pattern a("b+");
  const PatNode *root = a.get();
  Pattern b(std::move(a));
  EXPECT_EQ(b.get(), root);
  EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_THROW((void)a.search("abc"), Error);

  Pattern c("x");
  c = std::move(b);  // releases c's own pattern; the fixture sees any leak
  EXPECT_EQ(c.get(), root);
  auto m = c.search("abbc");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(0), "bb");
}

TEST_F(Hpp, SearchGivesViewsIntoTheText) {
  const std::string text = "key = value";
  Pattern p("([a-z]+) *= *([a-z]+)(x)?");
  auto m = p.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->alt(), 0);
  EXPECT_EQ(m->position(), 0u);
  EXPECT_EQ((*m)[1], "key");
  EXPECT_EQ(m->group(2), "value");
  EXPECT_EQ(m->group(2).data(), text.data() + 6);  // no copy
  EXPECT_FALSE(m->has(3));
  EXPECT_FALSE(m->has(10));
  EXPECT_EQ(m->group(10), "");
}

TEST_F(Hpp, SearchRows) {
  const struct {
    const char *pattern;
    std::string text;
    bool at_line_start;
    bool found;
    size_t position;
    std::string whole;
    int alt;
  } rows[] = {
      {"^a|b", "ab", true, true, 0, "a", 0},
      {"^a|b", "ab", false, true, 1, "b", 1},
      {"a*", "bbb", true, true, 0, "", 0},
      {"x", "abc", true, false, 0, "", 0},
      // The std::string overload searches all of its bytes, past a NUL.
      {"b", "a\0b"s, true, true, 2, "b", 0},
      {"a.c", "a\0c"s, true, true, 0, "a\0c"s, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    Pattern p(row.pattern);
    auto m = p.search(row.text, row.at_line_start);
    ASSERT_EQ(m.has_value(), row.found);
    if (!m) continue;
    EXPECT_EQ(m->position(), row.position);
    EXPECT_EQ(m->group(0), row.whole);
    EXPECT_EQ(m->alt(), row.alt);
  }
}

TEST_F(Hpp, CharPointerSearchStopsAtTheNul) {
  Pattern p("b");
  EXPECT_FALSE(p.search("a\0b"));
  EXPECT_THROW((void)p.search(static_cast<const char *>(nullptr)), Error);
}

TEST_F(Hpp, ReplaceKeepsNulBytesAndReportsMaskFaults) {
  const std::string text = "hELLo wOrld";
  Pattern p("(h[a-zA-Z]*) (w[a-zA-Z]*)");
  auto m = p.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(p.replace(*m, "\\+1\\-2"), "HELLOworld");
  EXPECT_EQ(p.replace(*m, "<\\x00>"), "<\0>"s);

  const struct {
    std::string mask;
    int16_t status;
  } faults[] = {
      {"\\(x)0", PAT_ERANGE},
      {"\\x4g", PAT_EHEX},  // found after the block was taken: it must still come back
      {"ab\\", PAT_EESCAPE},
      {"a\0b"s, PAT_ENULL},
  };
  for (const auto &row : faults) {
    SCOPED_TRACE(row.mask);
    try {
      (void)p.replace(*m, row.mask);
      ADD_FAILURE() << "replaced";
    } catch (const Error &e) {
      EXPECT_EQ(e.status(), row.status);
    }
  }
  heap_fail_after(1);
  EXPECT_THROW((void)p.replace(*m, "abc"), Error);
}

TEST_F(Hpp, ReplaceAllFollowsTheFilter) {
  const struct {
    const char *pattern;
    std::string mask;
    std::string line;
    std::string out;
  } rows[] = {
      {"([A-Za-z]+) ([A-Za-z]+)", "\\2, \\1", "Ada Lovelace", "Lovelace, Ada"},
      {"a", "b", "aaa", "bbb"},
      {"x", "-", "", ""},
      {"x", "-", "abc", "abc"},
      // Anchored: only the first search of a line may hold at its start.
      {"^a", "X", "aaa", "Xaa"},
      // Empty matches: the replacement, then the byte at its place, one byte on.
      {"x*", "-", "abc", "-a-b-c"},
      {"a*", "-", "baac", "-b--c"},
      // Per-alternative masks.
      {"(cat)|(dog)", "feline|canine", "cat dog", "feline canine"},
      // NUL bytes cut the line into pieces; only the first begins a line.
      {"^a", "X", "a\0a"s, "X\0a"s},
      {"b*", "-", "a\0b"s, "-a\0-"s},
      {"a", "b", "\0\0"s, "\0\0"s},
      // A replacement's own NUL bytes survive.
      {"-", "<\\x00>", "a-b", "a<\0>b"s},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    Pattern p(row.pattern);
    EXPECT_EQ(p.replace_all(row.line, row.mask), row.out);
  }
}

// A capture of any length comes back whole from both replacements; a
// replacement too long for the heap throws as a failed allocation does.
TEST_F(Hpp, LongCapturesComeBackWhole) {
  std::string word;
  for (size_t i = 0; i < 30000; ++i) word += static_cast<char>('a' + i % 26);
  const std::string line = "(" + word + ") (" + word.substr(0, 10002) + ")";
  Pattern p("\\(([a-z]+)\\)");
  auto m = p.search(line);
  ASSERT_TRUE(m);
  EXPECT_EQ(p.replace(*m, "\\1"), word);
  EXPECT_EQ(p.replace(*m, "\\R\\(1,)0"), " " + word + ")");
  const std::string twice = p.replace_all(line, "<\\1\\1>");
  EXPECT_EQ(twice.size(), 2 * (word.size() + 10002) + 5);
  EXPECT_TRUE(twice == "<" + word + word + "> <" + word.substr(0, 10002) + word.substr(0, 10002) + ">");

  const std::string thousand = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\\0";
    return s;
  }();
  heap_fail_after(1);  // the 30 MB block is refused, not taken
  try {
    (void)p.replace(*m, thousand);
    ADD_FAILURE() << "replaced";
  } catch (const Error &e) {
    EXPECT_EQ(e.status(), PAT_ENOMEM);
    EXPECT_STREQ(e.what(), "Insufficient memory to do replacement.");
  }
  EXPECT_TRUE(heap_fault_fired());
}

TEST_F(Hpp, ReplaceAllThrowsOnAMaskFaultAndLeaksNothing) {
  Pattern p("o");
  try {
    (void)p.replace_all("foo", "\\(x)0");
    FAIL() << "replaced";
  } catch (const Error &e) {
    EXPECT_EQ(e.status(), PAT_ERANGE);
    EXPECT_STREQ(e.what(), "Malformed slice in replacement.");
  }
}

}  // namespace
