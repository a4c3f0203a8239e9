// Every match of a piece replaced in one call: the same text, the same
// faults at the same place, as the per-match loop over the public calls;
// and the same again when the output comes in pieces of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap/heap.h"
#include "pattern/memo.h"
#include "pattern/nodes.h"

namespace {

struct Result {
  int16_t status;
  std::string out;
  bool operator==(const Result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Result &r) { return os << r.status << " \"" << r.out << "\""; }

// The rule spelled out with pat_search_len and pat_replace_len.
Result per_match(const PatNode *root, const char *mask, const std::string &text, int at_line_start) {
  Result r{PAT_OK, ""};
  const char *pos = text.data(), *const end = pos + text.size();
  while (pos < end) {
    PatMatch m;
    const int16_t found = pat_search_len(root, pos, static_cast<size_t>(end - pos), at_line_start, &m);
    at_line_start = 0;
    if (found == PAT_NOMATCH) break;
    if (found != PAT_OK) return {found, r.out};
    r.out.append(pos, m.start[0]);
    char *replacement = nullptr;
    size_t len = 0;
    const int16_t built = pat_replace_len(mask, m, &replacement, &len);
    if (built != PAT_OK) return {built, r.out};
    r.out.append(replacement, len);
    heap_free(replacement);
    pos = m.end[0];
    if (m.end[0] == m.start[0] && pos < end) r.out += *pos++;
  }
  r.out.append(pos, end);
  return r;
}

// The one call, given `chunk` bytes of room at a time (or what it needs at
// once, when a replacement must go whole).
Result one_call(const PatNode *root, const char *mask, const std::string &text, int at_line_start, size_t chunk,
                int *calls = nullptr) {
  // Whatever the caller's memory held: begin must set all that the calls read.
  PatReplaceAll all;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&all);
  for (size_t i = 0; i < sizeof all; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  pat_replace_all_begin(&all, root, mask, text.data(), text.size(), at_line_start);
  Result r{PAT_FULL, ""};
  int n = 0;
  while (r.status == PAT_FULL) {
    const size_t room = all.whole != 0 && all.need > chunk ? all.need : chunk;
    std::string buf(room, '\0');
    size_t written = 0;
    r.status = pat_replace_all(&all, buf.data(), room, &written);
    EXPECT_LE(written, room);
    r.out.append(buf, 0, written);
    // A call with room for what was due always makes progress.
    if (r.status == PAT_FULL && written == 0) {
      EXPECT_GT(all.need, room);
    }
    if (++n > 100000) break;
  }
  EXPECT_EQ(pat_replace_all_end(&all), PAT_OK);
  if (calls != nullptr) *calls = n;
  return r;
}

struct Row {
  const char *pattern, *mask;
  std::string text;
  int at_line_start;
};

const Row kRows[] = {
    {"b+", "<\\0>", "abbcbbb", 1},
    {"x*", "-", "abc", 1},                         // an empty match before every byte
    {"a*", "-", "baac", 1},
    {"^a", "X", "aaa", 1},                         // only the first search meets the line's start
    {"^a", "X", "aaa", 0},
    {"(a)|(b)", "[\\1|\\2]", "abcab", 1},           // one mask per alternative
    {"([a-z]+) ([a-z]+)", "\\2 \\1", "one two three four", 1},
    {"o", "0123456789abcdef", "foo boo", 1},       // a mask that is its own text
    {"(.*(c)d|b)", "[\\2]", "abc", 1},             // a capture left by a failed trial
    {"[0-9]+", "\\R\\0", "a1 b22 c333", 1},        // justified to the match's width
    {"q", "Q", "no match here", 1},
    {"a", "\\x4", "xay", 1},                       // a bad escape, found while writing
    {"a|b", "\\1", "xxb", 1},
    {"[a-z]", "<\\1\\9>", "ab1c", 1},              // captures that no trial records: unset
    {"[0-9]+", "<\\2>", "a12b3", 1},
    {"(a)b|c", "<\\1\\3>", "cab", 1},
    {"(x)", "\\x41\\x42\\1", "axbxc", 1},
};

TEST(ReplaceAll, WritesWhatThePerMatchLoopWrites) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(std::string(row.pattern) + " -> " + row.mask + " on " + row.text);
    PatNode *root = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &root, &errpos), PAT_OK);
    const size_t before = heap_bytes_in_use();
    const Result want = per_match(root, row.mask, row.text, row.at_line_start);
    EXPECT_EQ(one_call(root, row.mask, row.text, row.at_line_start, 1 << 16), want);
    // Resumed at every place the output can fill up.
    for (size_t chunk = 1; chunk <= 20; ++chunk)
      EXPECT_EQ(one_call(root, row.mask, row.text, row.at_line_start, chunk), want) << "chunk " << chunk;
    EXPECT_EQ(heap_bytes_in_use(), before);
    pat_free(&root);
  }
}

TEST(ReplaceAll, SaysWhetherTheSearchOrTheReplacementFailed) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a", &root, &errpos), PAT_OK);
  const std::string text = "xxayy";
  PatReplaceAll all;
  char buf[64];
  size_t written = 99;
  ASSERT_EQ(pat_replace_all_begin(&all, root, "\\xZZ", text.data(), text.size(), 1), PAT_OK);
  EXPECT_EQ(pat_replace_all(&all, buf, sizeof buf, &written), PAT_EHEX);
  EXPECT_EQ(std::string(buf, written), "xx");  // the text before the failing match
  EXPECT_EQ(all.in_search, 0);
  pat_replace_all_end(&all);

  // A root built by hand that is no root: the search fails, at its first try.
  PatNode fake{NODE_LITERAL, {}, nullptr};
  EXPECT_EQ(pat_replace_all_begin(&all, &fake, "x", text.data(), text.size(), 1), PAT_ECORRUPT);
  EXPECT_EQ(pat_replace_all(&all, buf, sizeof buf, &written), PAT_ECORRUPT);
  EXPECT_EQ(written, 0u);
  EXPECT_NE(all.in_search, 0);
  pat_replace_all_end(&all);
  // An empty text has nothing to search, so nothing fails.
  EXPECT_EQ(pat_replace_all_begin(&all, &fake, "x", text.data(), 0, 1), PAT_ECORRUPT);
  EXPECT_EQ(pat_replace_all(&all, buf, sizeof buf, &written), PAT_OK);
  pat_replace_all_end(&all);

  EXPECT_EQ(pat_replace_all_begin(nullptr, root, "x", text.data(), text.size(), 1), PAT_ENULL);
  EXPECT_EQ(pat_replace_all_begin(&all, nullptr, "x", text.data(), text.size(), 1), PAT_ENULL);
  pat_replace_all_end(&all);
  ASSERT_EQ(pat_replace_all_begin(&all, root, "x", text.data(), text.size(), 1), PAT_OK);
  EXPECT_EQ(pat_replace_all(&all, buf, sizeof buf, nullptr), PAT_ENULL);
  EXPECT_EQ(pat_replace_all(&all, nullptr, 4, &written), PAT_ENULL);
  EXPECT_EQ(pat_replace_all(nullptr, buf, sizeof buf, &written), PAT_ENULL);
  EXPECT_EQ(pat_replace_all_end(&all), PAT_OK);
  EXPECT_EQ(pat_replace_all_end(nullptr), PAT_ENULL);
  pat_free(&root);
}

// A replacement goes whole: when it does not fit, the call says how much
// room it needs, and the next call writes it without searching again.
TEST(ReplaceAll, AskForRoomForAWholeReplacement) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("b", &root, &errpos), PAT_OK);
  const std::string text = "ab";
  PatReplaceAll all;
  ASSERT_EQ(pat_replace_all_begin(&all, root, "<\\0\\0\\0>", text.data(), text.size(), 1), PAT_OK);
  char buf[16];
  size_t written = 0;
  EXPECT_EQ(pat_replace_all(&all, buf, 3, &written), PAT_FULL);
  EXPECT_EQ(std::string(buf, written), "a");
  EXPECT_NE(all.whole, 0);
  EXPECT_EQ(all.need, 5u);
  EXPECT_EQ(pat_replace_all(&all, buf, 4, &written), PAT_FULL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(pat_replace_all(&all, buf, 5, &written), PAT_OK);
  EXPECT_EQ(std::string(buf, written), "<bbb>");
  pat_replace_all_end(&all);
  pat_free(&root);
}

// A capture of any length goes whole: the call that meets it asks for all
// of its room, and a caller that grows its buffer to that gets all of it.
TEST(ReplaceAll, ALongCaptureGoesWholeIntoABufferGrownToNeed) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("<([a-z]+)>", &root, &errpos), PAT_OK);
  std::string first, second;
  for (size_t i = 0; i < 25000; ++i) first += static_cast<char>('a' + i % 26);
  second = first.substr(0, 12000);
  const std::string text = "x<" + first + "> y <" + second + ">z";
  const std::string want = "x[" + first + ":" + first + "] y [" + second + ":" + second + "]z";
  PatReplaceAll all;
  ASSERT_EQ(pat_replace_all_begin(&all, root, "[\\1:\\(,)1]", text.data(), text.size(), 1), PAT_OK);
  std::string buf(64, '\0'), out;
  size_t written = 0;
  EXPECT_EQ(pat_replace_all(&all, buf.data(), buf.size(), &written), PAT_FULL);
  out.append(buf, 0, written);
  EXPECT_EQ(out, "x");
  EXPECT_NE(all.whole, 0);
  EXPECT_EQ(all.need, 2 * first.size() + 3);
  // Grown to what each call asks for, and no more.
  int16_t st = PAT_FULL;
  for (int calls = 0; st == PAT_FULL && calls < 10; ++calls) {
    buf.resize(all.whole != 0 ? all.need : 1);
    st = pat_replace_all(&all, buf.data(), buf.size(), &written);
    out.append(buf, 0, written);
  }
  EXPECT_EQ(st, PAT_OK);
  EXPECT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want) << "the bytes differ";
  pat_replace_all_end(&all);
  // Resumed at every size of room, it is still the per-match loop's text.
  for (size_t chunk : {size_t{1}, size_t{100}, size_t{4096}, size_t{40000}})
    EXPECT_EQ(one_call(root, "[\\1:\\(,)1]", text, 1, chunk), (Result{PAT_OK, want})) << "chunk " << chunk;
  pat_free(&root);
}

// Where each search is cheap but a line holds many, the memo serves the
// whole line once its work passes the budget.
TEST(ReplaceAll, CarriesTheMemoAcrossItsSearches) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("x.*y|x", &root, &errpos), PAT_OK);
  const std::string text(20000, 'x');
  const unsigned long before = varnek::memo_made();
  int calls = 0;
  const Result r = one_call(root, "[\\0]", text, 1, 1 << 20, &calls);
  EXPECT_EQ(r.status, PAT_OK);
  EXPECT_EQ(r.out.size(), 3 * text.size());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(varnek::memo_made(), before + 1);
  pat_free(&root);
}

}  // namespace
