// Hostile input to the library: the longest patterns a command line can
// carry, shapes far past the compiler's limits, bytes 0x80 to 0xFF
// everywhere, and masks with absurd numbers. Each must end in a clear status,
// with every byte given back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "heap/heap.h"
#include "pattern/nodes.h"
#include "tests/trovex_inprocess.h"

namespace {

// The longest single argument the kernel passes, its NUL excluded.
constexpr size_t kLongestArgument = 131071;

std::string times(const std::string &piece, size_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Repeats `piece` up to exactly `size` bytes, cut where it must be.
std::string filled(const std::string &piece, size_t size) { return times(piece, size / piece.size() + 1).substr(0, size); }

struct HugeRow {
  const char *name;
  std::string pattern;
  int16_t status;
  std::string text;  // searched when the pattern compiles
  int16_t found;
};

TEST(Hostile, HugePatterns) {
  const std::string long_a(kLongestArgument, 'a');
  const HugeRow rows[] = {
      // The minimum length saturates; the search still finds the whole line.
      {"131071 literals", long_a, PAT_OK, long_a, PAT_OK},
      // Shorter than the saturated minimum length: refused before any trial.
      {"131071 literals, text too short", long_a, PAT_OK, long_a.substr(0, PAT_MIN_LEN_MAX - 1), PAT_NOMATCH},
      {"131071 bytes of sets", filled("[a-c]", kLongestArgument - 1) + "]", PAT_OK, "b", PAT_NOMATCH},
      {"131071 bytes of groups side by side", times("(a)", kLongestArgument / 3) + "b", PAT_OK, "ab", PAT_NOMATCH},
      {"131071 bytes of escapes", filled("\\x41", kLongestArgument - 3) + "b", PAT_OK, "A", PAT_NOMATCH},
      {"131071 bytes of one set", "[" + std::string(kLongestArgument - 2, 'z') + "]", PAT_OK, "yz", PAT_OK},
      {"131071 bytes of open groups", std::string(kLongestArgument, '('), PAT_ELIMIT, "", 0},
      {"65535 nested groups", times("(", 65535) + "a" + times(")", 65535), PAT_ELIMIT, "", 0},
      {"'a*' 20000 times", times("a*", 20000), PAT_ELIMIT, "", 0},
      {"40000 alternatives", times("a|", 39999) + "a", PAT_ELIMIT, "", 0},
      {"65535 alternatives in 131071 bytes", times("a|", 65535) + "a", PAT_ELIMIT, "", 0},
      {"131071 bytes of bars", std::string(kLongestArgument, '|'), PAT_ELIMIT, "", 0},
      {"131071 bytes of repeats", "a" + std::string(kLongestArgument - 1, '*'), PAT_ECLOSURE, "", 0},
  };
  for (const HugeRow &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = heap_bytes_in_use();
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern.c_str(), &root, &errpos), row.status);
    if (row.status == PAT_OK) {
      PatMatch m;
      EXPECT_EQ(pat_search(root, row.text.c_str(), 1, &m), row.found);
      EXPECT_EQ(pat_free(&root), PAT_OK);
    } else {
      EXPECT_EQ(root, nullptr);
      EXPECT_TRUE(errpos >= row.pattern.c_str() && errpos <= row.pattern.c_str() + row.pattern.size());
    }
    EXPECT_EQ(heap_bytes_in_use(), before);
    EXPECT_TRUE(heap_intact());
  }
}

// Every byte 0x80..0xFF, in text order.
std::string high_bytes() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s += static_cast<char>(c);
  return s;
}

struct ByteRow {
  const char *name;
  std::string pattern, text, mask, expected;
};

std::string replace_first(const ByteRow &row) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  if (pat_compile(row.pattern.c_str(), &root, &errpos) != PAT_OK) return "(no compile)";
  PatMatch m;
  std::string result = "(no match)";
  if (pat_search(root, row.text.c_str(), 1, &m) == PAT_OK) {
    char *out = nullptr;
    size_t len = 0;
    if (pat_replace_len(row.mask.c_str(), m, &out, &len) == PAT_OK) {
      result.assign(out, len);
      heap_free(out);
    } else {
      result = "(no replacement)";
    }
  }
  pat_free(&root);
  return result;
}

TEST(Hostile, BytesFrom0x80To0xFFAreOrdinaryEverywhere) {
  const std::string high = high_bytes();
  const ByteRow rows[] = {
      {"all of them as literals", high, "x" + high, "[\\0]", "[" + high + "]"},
      {"as a range", "[\x80-\xff]+", "ab" + high + "cd", "\\0", high},
      {"a reversed range", "[\xff-\x80]+", high, "\\0", high},
      {"outside a negated set", "[^\x80-\xff]+", high + "ab", "\\0", "ab"},
      {"never folded", "\\<\xe9\\>", "\xc9\xe9", "\\0", "\xe9"},
      {"folded sets keep them", "\\<[\xe0-\xe9]\\>", "\xc9\xe9", "\\0", "\xe9"},
      {"a back-reference to them", "(\xfe\xff)\\1", "\xfe\xff\xfe\xff", "\\1", "\xfe\xff"},
      {"case modifiers leave them", "(.+)", high, "\\+1\\-1", high + high},
      {"the '=' modifier too", "(.+)", "\xe9" "ab", "\\=1", "\xe9" "ab"},
      {"escaped in a mask", "a", "a", "\\\xff\\\x80", "\xff\x80"},
      {"escaped in a pattern", "\\\xff", "\xff", "<\\0>", "<\xff>"},
      {"as a hex escape", "\\xff\\X80", "\xff\x80", "\\xFE", "\xfe"},
      {"in a slice of the match", ".+", high, "\\(126,)0", "\xfe\xff"},
      {"justified", "\xff+", "\xff\xff\xff\xff", "\\C\xfe", " \xfe  "},
  };
  for (const ByteRow &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = heap_bytes_in_use();
    EXPECT_EQ(replace_first(row), row.expected);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

TEST(Hostile, NumbersOfFortyDigits) {
  const std::string forty = "1234567890123456789012345678901234567890";
  const ByteRow rows[] = {
      {"a single position", "(h.*)", "hello", "[\\(" + forty + ")0]", "[]"},
      {"first position only", "(h.*)", "hello", "[\\(" + forty + ",)1]", "[]"},
      {"last position only", "(h.*)", "hello", "[\\(," + forty + ")1]", "[hello]"},
      {"both, large first", "(h.*)", "hello", "[\\(" + forty + ",1)1]", "[ello]"},
      {"both, large last", "(h.*)", "hello", "[\\(1," + forty + ")1]", "[ello]"},
      {"with a modifier", "(h.*)", "hello", "\\+(2," + forty + ")1", "LLO"},
      {"zeros in front", "(h.*)", "hello", "\\(" + std::string(40, '0') + "1)1", "e"},
      {"a repeat count", "a\\{" + forty + "\\}", "a", "", "(no compile)"},
      {"a repeat range", "a\\{1," + forty + "\\}", "a", "", "(no compile)"},
  };
  for (const ByteRow &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = heap_bytes_in_use();
    EXPECT_EQ(replace_first(row), row.expected);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  const std::string bound = "a\\{" + forty + "\\}";
  EXPECT_EQ(pat_compile(bound.c_str(), &root, &errpos), PAT_EBOUND);
}

struct WidthRow {
  const char *mask;
  size_t before_x;  // blanks before the 'x'
};

// A match of 10 MiB justifies a one-byte text to its width.
TEST(Hostile, JustificationToTenMebibytes) {
  const size_t width = size_t{10} << 20;
  const std::string text(width, 'a');
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a.*", &root, &errpos), PAT_OK);
  PatMatch m;
  ASSERT_EQ(pat_search(root, text.c_str(), 1, &m), PAT_OK);
  ASSERT_EQ(static_cast<size_t>(m.end[0] - m.start[0]), width);
  const WidthRow rows[] = {{"\\Lx", 0}, {"\\Cx", (width - 1) / 2}, {"\\Rx", width - 1}};
  for (const WidthRow &row : rows) {
    SCOPED_TRACE(row.mask);
    const size_t before = heap_bytes_in_use();
    char *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(pat_replace_len(row.mask, m, &out, &len), PAT_OK);
    ASSERT_EQ(len, width);
    const std::string got(out, len);
    EXPECT_EQ(got.find('x'), row.before_x);
    EXPECT_EQ(got.find_first_not_of(' ', row.before_x + 1), std::string::npos);
    EXPECT_EQ(out[len], '\0');
    heap_free(out);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  EXPECT_EQ(pat_free(&root), PAT_OK);
}

// A text that ends where readable memory ends, so that a read past its end
// faults in every build, not only under the sanitizers.
class GuardedText {
 public:
  explicit GuardedText(const std::string &text) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<char *>(m);
    if (base_ == nullptr || mprotect(base_ + page_, page_, PROT_NONE) != 0 || text.size() > page_) return;
    text_ = base_ + page_ - text.size();
    std::memcpy(text_, text.data(), text.size());
  }
  ~GuardedText() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  GuardedText(const GuardedText &) = delete;
  GuardedText &operator=(const GuardedText &) = delete;
  const char *text() const { return text_; }

 private:
  size_t page_;
  char *base_ = nullptr;
  char *text_ = nullptr;
};

struct FindingRow {
  const char *pattern;
  std::string text;
  int at_line_start;
  int16_t status;
  long start, end;  // of the match, when there is one
};

// Inputs the fuzz targets found, each the smallest that showed its fault.
TEST(Hostile, FuzzFindings) {
  const FindingRow rows[] = {
      // A shorter anchored alternative let the search plan read its
      // leading-literal tuples past the end of the text.
      {"^|\\<xe", "x", 0, PAT_NOMATCH, 0, 0},
      {"^|xe|ye", "y", 0, PAT_NOMATCH, 0, 0},
      {"^ab|xey|yez", "axe", 0, PAT_NOMATCH, 0, 0},
      {"^a|xe|ye", "a", 1, PAT_OK, 0, 1},
      {"^a|xe|ye", "bye", 0, PAT_OK, 1, 3},
  };
  for (const FindingRow &row : rows) {
    SCOPED_TRACE(row.pattern + (" on " + row.text));
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    GuardedText guarded(row.text);
    ASSERT_NE(guarded.text(), nullptr);
    PatMatch m;
    ASSERT_EQ(pat_search_len(root, guarded.text(), row.text.size(), row.at_line_start, &m), row.status);
    if (row.status == PAT_OK) {
      EXPECT_EQ(m.start[0] - guarded.text(), row.start);
      EXPECT_EQ(m.end[0] - guarded.text(), row.end);
    }
    EXPECT_EQ(pat_free(&root), PAT_OK);
  }
}

// ---- the same through the whole filter, in-process ---------------------------

using varnek_test::trovex;

// A 100 MiB line is read and written whole; the literal search skips through
// it, so the line costs one scan.
TEST(HostileFilter, LineOfOneHundredMebibytes) {
  std::string line(size_t{100} << 20, 'a');
  line[1] = 'x';
  line[line.size() - 1] = 'x';
  const auto r = trovex("x", "<\\0>", line);  // no newline at the end
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), line.size() + 5);
  EXPECT_EQ(r.out.compare(0, 5, "a<x>a"), 0);
  EXPECT_EQ(r.out.compare(r.out.size() - 5, 5, "a<x>\n"), 0);
  EXPECT_EQ(r.out.find_first_not_of('a', 5), r.out.size() - 4);
}

// Ten million empty pieces between NUL bytes: none is searched, each NUL is
// written through, and the piece after them is still filtered.
TEST(HostileFilter, LineOfTenMebibytesOfNul) {
  std::string line(size_t{10} << 20, '\0');
  const struct {
    const char *pattern, *mask;
    std::string tail, expected_tail;
  } rows[] = {{"a", "b", "a\n", "b\n"}, {"x*", "-", "ab\n", "-a-b\n"}, {"^a", "b", "a\n", "a\n"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pattern);
    const auto r = trovex(row.pattern, row.mask, line + row.tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, line + row.expected_tail);
  }
}

TEST(HostileFilter, PatternOfTheLongestArgument) {
  const std::string pattern(kLongestArgument, 'a');
  // The last line is shorter than the minimum length, so it costs no trial.
  const std::string short_line = pattern.substr(0, PAT_MIN_LEN_MAX - 1);
  const std::string input = "b\n" + pattern + pattern + "\n" + short_line + "\n";
  const auto r = trovex(pattern, "[\\(131070)0]", input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A slice reaches any position of a match of the longest argument's length.
  const std::string expected = "b\n[a][a]\n" + short_line + "\n";
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
}

TEST(HostileFilter, StandardOutputClosed) {
  const int closed = 999;  // far above what the run opens, so that nothing reuses it
  ASSERT_EQ(fcntl(closed, F_GETFD), -1);
  const auto r = trovex("a", "b", "abc\nabc\n", closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SERIOUS: Failed writing standard output.\n");
}

}  // namespace
