#include "diag/diag.h"

#include "heap/heap.h"
#include "pattern/varnek.hpp"
#include "port/anonymous_file.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// A message stream whose bytes the test can read back.
class Capture {
 public:
  Capture() : fd_(port_anonymous_file()), stream_(fd_) {}
  ~Capture() { close(fd_); }
  Writer &stream() { return stream_; }
  int fd() const { return fd_; }
  std::string text() {
    stream_.flush();
    std::string all;
    char chunk[4096];
    lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
    return all;
  }

 private:
  int fd_;
  Writer stream_;
};

TEST(Diag, CompileFailureReports) {
  struct Row {
    int16_t status;
    const char *pattern;
    long errpos;  // offset into pattern; -1 for a null position
    const char *report;
  } rows[] = {
    {PAT_EMPTY, "", 0, "FATAL: Empty pattern; terminating.\n"},
    {PAT_ENULL, "abc", -1, "SERIOUS: Null pointer passed to function.\n"},
    {PAT_ENOMEM, "abc", 1, "SERIOUS: Memory allocation failure.\n"},
    {PAT_ECORRUPT, "abc", 1, "SERIOUS: Suspected heap corruption.\n"},
    // The caret stands under the fault: at the first character, inside, one past the end.
    {PAT_ECLOSURE, "*a", 0, "=> *a\n |-^\nERROR: invalid closure (nothing to apply it to)\n"},
    {PAT_EHEX, "ab\\xq", 3, "=> ab\\xq\n |----^\nERROR: saw \\x<hh> where <h> is not a hex digit\n"},
    {PAT_EPAREN, "(ab", 3, "=> (ab\n |----^\nERROR: no terminating ) seen after (\n"},
    {PAT_ELIMIT, "((a))", 1, "=> ((a))\n |--^\nERROR: pattern too complex\n"},
    {PAT_EBOUND, "a\\{300\\}", 6,
     "=> a\\{300\\}\n |-------^\nERROR: in \\{n,m\\} neither n nor m may be > 255\n"},
    // A position that is no position in the pattern puts the caret first rather than anywhere.
    {PAT_ESET, "[ab", -1, "=> [ab\n |-^\nERROR: malformed set [] seen\n"},
    {PAT_ESET, "[ab", 9, "=> [ab\n |-^\nERROR: malformed set [] seen\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.report);
    Capture err;
    const char *errpos = row.errpos < 0 ? nullptr : row.pattern + row.errpos;
    report_compile_failure(err.stream(), row.status, row.pattern, errpos);
    EXPECT_EQ(err.text(), row.report);
  }
}

// The C++ face words a syntax error as the programs do: a fix to one table
// that misses the other shows here.
TEST(Diag, CppFaceWordsSyntaxErrorsAsTheProgramsDo) {
  for (int16_t status : {PAT_ESET, PAT_ECLOSURE, PAT_ERANGE, PAT_EBOUND, PAT_EPAREN, PAT_EESCAPE, PAT_EHEX,
                         PAT_ECAPTURE, PAT_ELIMIT}) {
    SCOPED_TRACE(status);
    ASSERT_NE(syntax_error_text(status), nullptr);
    EXPECT_STREQ(varnek::compile_message(status), syntax_error_text(status));
  }
}

// One line per note, as the library words it; none where there is nothing to
// note, and a note is no serious message.
TEST(Diag, NotesAreOneLineEach) {
  struct Row {
    const char *pattern, *mask, *report;
  } rows[] = {
    {"\\d+", "$1", "NOTE: \\d in a pattern is the letter d; for a digit write [0-9]\n"
                   "NOTE: $1 to $9 in a mask are a dollar and a digit; a capture is written \\1 to \\9 (\\0 the whole match)\n"},
    {"[0-9]+", "\\1", ""},
    {"", "$1", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.pattern);
    Capture err;
    const unsigned long serious = serious_messages();
    report_notes(err.stream(), row.pattern, row.mask);
    EXPECT_EQ(err.text(), row.report);
    EXPECT_EQ(serious_messages(), serious);
  }
}

TEST(Diag, LeakReportIsSignedAndSilentWhenEqual) {
  struct Row {
    uint32_t before, after;
    const char *report;
  } rows[] = {
    {96, 96, ""},
    {0, 0, ""},
    {96, 160, "SERIOUS: memory leakage (64 bytes).\n"},
    {160, 96, "SERIOUS: memory leakage (-64 bytes).\n"},
    {0, 0x80000000u, "SERIOUS: memory leakage (-2147483648 bytes).\n"},
    {4096, 0, "SERIOUS: memory leakage (-4096 bytes).\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.report);
    Capture err;
    report_leak(err.stream(), row.before, row.after);
    EXPECT_EQ(err.text(), row.report);
  }
}

// A root followed by a node of a kind the library never builds.
struct CorruptPattern {
  PatNode *root = nullptr;
  PatNode *foreign = nullptr;
  CorruptPattern() {
    make_node(&root, 'R');
    make_node(&foreign, 'Z');
    root->next = foreign;
  }
  static void make_node(PatNode **node, int16_t kind) {
    *node = static_cast<PatNode *>(heap_alloc(sizeof(PatNode)));
    **node = PatNode{};
    (*node)->kind = kind;
  }
};

TEST(Diag, ReleaseReportsOnlyACorruptPattern) {
  const size_t before = heap_bytes_in_use();
  Capture err;
  PatNode *empty = nullptr;
  release_pattern(err.stream(), &empty);
  PatNode *compiled = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("a(b|c)*", &compiled, &errpos), PAT_OK);
  release_pattern(err.stream(), &compiled);
  EXPECT_EQ(compiled, nullptr);
  EXPECT_EQ(err.text(), "");

  CorruptPattern corrupt;
  PatNode *handle = corrupt.root;
  release_pattern(err.stream(), &handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(err.text(), "SERIOUS: Corrupt pattern!\n");
  heap_free(corrupt.foreign);  // what the release could not take
  EXPECT_EQ(heap_bytes_in_use(), before);
}

TEST(Diag, HeapMeasureWritesToStandardOutputOnlyWhenDamaged) {
  Capture out, err;
  diag_use_stdout(&out.stream());
  EXPECT_EQ(heap_in_use(), static_cast<uint32_t>(heap_bytes_in_use()));
  EXPECT_EQ(out.text(), "");

  auto *block = static_cast<unsigned char *>(heap_alloc(8));
  const unsigned char guard = block[8];
  block[8] = static_cast<unsigned char>(~guard);  // an overrun into the guard
  const unsigned long serious = serious_messages();
  EXPECT_EQ(heap_in_use(), 0u);
  EXPECT_EQ(out.text(), "SERIOUS: heap tested as corrupt.\n");
  EXPECT_EQ(serious_messages(), serious + 1);
  block[8] = guard;
  heap_free(block);
  EXPECT_TRUE(heap_intact());
  diag_use_stdout(nullptr);
}

TEST(Diag, AMessageElsewhereFlushesStandardOutputFirst) {
  // Both on one file, as when both streams reach one terminal.
  Capture shared;
  Writer out(dup(shared.fd()));
  diag_use_stdout(&out);
  out.puts("filtered line\n");
  write_message(shared.stream(), "SERIOUS: Failed reading standard input.");
  EXPECT_EQ(shared.text(), "filtered line\nSERIOUS: Failed reading standard input.\n");
  diag_use_stdout(nullptr);
}

TEST(Diag, TesterSearchTableAnswersEveryFailure) {
  struct Row {
    int16_t status;
    const char *text;
  } rows[] = {
    {PAT_NOMATCH, "No match found."},
    {PAT_ENULL, "SERIOUS: Null pointer passed to function."},
    {PAT_ECORRUPT, "SERIOUS: Suspected heap corruption."},
    {PAT_ENOMEM, "SERIOUS: Suspected heap corruption."},  // any other status
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_STREQ(tester_search_message(row.status), row.text);
  }
  EXPECT_EQ(tester_search_message(PAT_OK), nullptr);
}

}  // namespace
