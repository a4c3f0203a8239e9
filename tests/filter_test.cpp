#include "filter/filter_line.h"
#include "filter/run.h"

#include "diag/diag.h"
#include "heap/heap.h"
#include "pattern/nodes.h"
#include "pattern/plan.h"

#include <gtest/gtest.h>

#include "tests/memory_file.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using varnek_test::contents;

int file_with(const std::string &bytes) { return varnek_test::memory_file(bytes); }

// The first literal node for `c` anywhere in the graph.
PatNode *find_literal(PatNode *node, char c) {
  for (; node != nullptr; node = node->next) {
    if (node->kind == NODE_LITERAL && node->arg.value == c) return node;
    if (node->kind == NODE_BRANCH || node->kind == NODE_GROUP || is_capture_kind(node->kind))
      if (PatNode *found = find_literal(node->arg.chain, c)) return found;
  }
  return nullptr;
}

enum class Fault { null_pattern, corrupt_on_second_search, null_mask, no_memory, captures_off };

// Failures that no input can bring about through the program.
TEST(FilterLine, FailuresCutTheLineAndSayWhetherToStop) {
  struct Row {
    Fault fault;
    const char *out, *err;
    bool go_on;
  } rows[] = {
    {Fault::null_pattern, "", "SERIOUS: Null pointer passed to function.\n", false},
    // Cut at the current position: after the first match's replacement.
    {Fault::corrupt_on_second_search, "C", "SERIOUS: Suspected heap corruption.\n", false},
    {Fault::null_mask, "x", "SERIOUS: Null pointer passed to function.\n", false},
    {Fault::no_memory, "x", "SERIOUS: Insufficient memory to do replacement.\n", false},
    // A status with no message cuts the line and lets reading go on.
    {Fault::captures_off, "x", "", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.out + std::string(" / ") + row.err);
    const size_t heap_before = heap_bytes_in_use();
    PatNode *pattern = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.fault == Fault::corrupt_on_second_search ? "c|ab" : "a", &pattern, &errpos),
              PAT_OK);
    PatNode *b = find_literal(pattern, 'b');
    // A mask with a backslash, which the filter hands to the library ('\x43' is 'C').
    const char *mask = row.fault == Fault::null_mask      ? nullptr
                       : row.fault == Fault::captures_off ? "\\1"
                                                          : "\\x43";
    const char *line = row.fault == Fault::corrupt_on_second_search ? "cxab" : "xay";
    if (row.fault == Fault::corrupt_on_second_search) {
      // Damage after the compile: what the compiler worked out from the
      // graph is worked out again, as for a graph built by hand, so that the
      // search walks into the foreign node instead of running the old program.
      b->kind = 'Z';
      heap_free(pattern->arg.plan);
      pattern->arg.plan = varnek::pat_plan_new(pattern);
      ASSERT_NE(pattern->arg.plan, nullptr);
    }
    if (row.fault == Fault::captures_off) pat_options(0, 1u << OPT_MASK_CAPTURES);
    int out_fd = file_with(""), err_fd = file_with("");
    bool go_on = false;
    {
      // A replacement goes to the heap only when the output buffer cannot hold it.
      Writer out(out_fd, row.fault == Fault::no_memory ? 0 : Writer::kBlock), err(err_fd);
      if (row.fault == Fault::no_memory) heap_fail_after(1);
      go_on = filter_line(row.fault == Fault::null_pattern ? nullptr : pattern, mask, line, std::strlen(line), out,
                          err);
      heap_fail_after(0);
    }
    pat_options(0xFFF, 0);
    if (b != nullptr) b->kind = NODE_LITERAL;
    EXPECT_EQ(go_on, row.go_on);
    EXPECT_EQ(contents(out_fd), row.out);
    EXPECT_EQ(contents(err_fd), row.err);
    EXPECT_EQ(pat_free(&pattern), PAT_OK);
    EXPECT_EQ(heap_bytes_in_use(), heap_before);
    close(out_fd);
    close(err_fd);
  }
}

struct Outcome {
  int status;
  std::string out, err;
  off_t input_read;  // bytes of the input consumed
};

Outcome run_filter(std::initializer_list<const char *> args, const std::string &input) {
  std::vector<const char *> argv{"trovex"};
  argv.insert(argv.end(), args);
  int in = file_with(input), out = file_with(""), err = file_with("");
  const int status = trovex_run(static_cast<int>(argv.size()), argv.data(), in, out, err);
  Outcome r{status, contents(out), contents(err), lseek(in, 0, SEEK_CUR)};
  close(in);
  close(out);
  close(err);
  return r;
}

// A replacement wider than the output buffer goes through the heap and still
// comes out whole; a capture keeps its first iteration, and justification pads
// to the match's width. (Every allocation of such a run failing in turn is swept in oom_test.)
TEST(FilterRun, AReplacementWiderThanTheOutputBufferComesOutWhole) {
  const std::string big(Writer::kBlock + 10, 'b');
  const std::string input = "xxabcabc\nyy\nbc\n" + big + "c\n";
  const size_t heap_before = heap_bytes_in_use();
  const Outcome normal = run_filter({"(a|b)+c", "\\L<\\1>"}, input);
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.out, "xx<a><a>\nyy\n<b>\n<b>" + std::string(big.size() + 1 - 3, ' ') + "\n");
  EXPECT_EQ(heap_bytes_in_use(), heap_before);
}

// Damaged at both measurements: the message twice on standard output, among the filtered lines,
// equal counts and so no leak report, and the run fails.
TEST(FilterRun, ADamagedHeapIsReportedOnStandardOutput) {
  auto *block = static_cast<unsigned char *>(heap_alloc(8));
  const unsigned char guard = block[8];
  block[8] = static_cast<unsigned char>(~guard);
  const Outcome r = run_filter({"b", "B"}, "abc\n");
  block[8] = guard;
  heap_free(block);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "SERIOUS: heap tested as corrupt.\naBc\nSERIOUS: heap tested as corrupt.\n");
  EXPECT_EQ(r.err, "");
}

// --help and --version answer before the heap is first measured: a damaged
// heap brings no message, and the answer is all that is written.
TEST(FilterRun, HelpAndVersionMeasureNoHeap) {
  auto *block = static_cast<unsigned char *>(heap_alloc(8));
  const unsigned char guard = block[8];
  block[8] = static_cast<unsigned char>(~guard);
  const Outcome help = run_filter({"--help"}, "abc\n");
  const Outcome version = run_filter({"--version"}, "abc\n");
  block[8] = guard;
  heap_free(block);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kFilterHelp);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("trovex (VARNEK) ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(FilterRun, ExitStatusSaysHowTheRunEndedAndAFailedStartReadsNothing) {
  struct Row {
    std::initializer_list<const char *> args;
    int status;
    bool reads;
  } rows[] = {
    {{"a", "b"}, 0, true},
    {{"a"}, 2, false},
    {{"--help"}, 0, false},
    {{"--version"}, 0, false},
    {{"--help", "b"}, 0, true},  // a pattern and a mask
    {{"--version", "--help"}, 0, true},
    {{"--help", "b", "c"}, 1, false},  // c, a file that is not there, instead of standard input
    {{"a", "b", "-"}, 0, true},
    {{"a", "b", "--first"}, 0, true},
    {{"a", "b", "--frist"}, 2, false},
    {{"", "b"}, 2, false},
    {{"(a", "b"}, 2, false},
    {{"a", "\\xZZ"}, 1, false},  // the mask is read before the input
    {{"a|b", "x|\\xZZ"}, 1, false},
    {{"a", "x|\\xZZ"}, 0, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(*row.args.begin());
    const Outcome r = run_filter(row.args, "cab\n");
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.input_read != 0, row.reads);
  }
}

}  // namespace

namespace {

// What the filter writes when every line goes through filter_line on its own.
std::string line_by_line(const char *pattern_text, const char *mask, const std::string &input) {
  PatNode *pattern = nullptr;
  const char *errpos = nullptr;
  EXPECT_EQ(pat_compile(pattern_text, &pattern, &errpos), PAT_OK);
  int out_fd = file_with(""), err_fd = file_with("");
  {
    Writer out(out_fd), err(err_fd);
    for (size_t at = 0; at < input.size();) {
      size_t nl = input.find('\n', at);
      if (nl == std::string::npos) nl = input.size();
      EXPECT_TRUE(filter_line(pattern, mask, input.data() + at, nl - at, out, err));
      at = nl + 1;
    }
  }
  std::string all = contents(out_fd);
  close(out_fd);
  close(err_fd);
  pat_free(&pattern);
  return all;
}

}  // namespace

namespace {

// Lines of random bytes from a small alphabet, a few with NUL bytes or a
// rare word, over more than one read block.
std::string random_lines() {
  std::string input;
  unsigned seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const char alphabet[] = "abcdlq x09\r";
  for (int line = 0; line < 60000; ++line) {
    const unsigned len = next() % 90;
    for (unsigned i = 0; i < len; ++i) input += alphabet[(next() >> 8) % (sizeof alphabet - 1)];
    if (next() % 500 == 0) input += '\0';
    if (next() % 300 == 0) input += "zqx";
    input += '\n';
  }
  input += "zqx at the end, without a newline";  // more than one read block in all
  return input;
}

const struct {
  const char *pattern, *mask;
} kRandomLineRows[] = {
    {"zqx", "<\\0>"}, {"zq|dl", "[\\0]"}, {"\\<ZQ", "-"}, {"[0-9]+", "#"}, {"q\\1", "="},
    {"^ab|zq", "^"},  {"x*", "."},        {"a$", "$"},    {"\\x00", "0"}, {"q.x|z", "\\+0"},
    {"^zq", "<\\0>"}, {"^d|^x0", "^"},   {"^[0-9]+[a-d]", "#"}, {"^[abx]\\{20\\}", "<\\0>"},
    {"^\\<QD|^X", "~"},
};

}  // namespace

// The run copies lines in which no match can begin without searching them;
// what it writes must be what searching every line writes.
TEST(FilterRun, LinesPassedUnsearchedAreWrittenAsSearchingWouldWriteThem) {
  const std::string input = random_lines();
  ASSERT_GT(input.size(), 2 * Writer::kBlock);
  for (const auto &row : kRandomLineRows) {
    SCOPED_TRACE(row.pattern);
    const Outcome r = run_filter({row.pattern, row.mask}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == line_by_line(row.pattern, row.mask, input));
  }
}

// --matching keeps exactly the lines in which a search of each piece finds
// a match, each filtered as ever: the lines passed over unsearched, and the
// part of a line before its first match, which the run does not search
// twice, change nothing.
TEST(FilterRun, MatchingKeepsTheLinesInWhichASearchFindsAMatch) {
  const std::string input = random_lines();
  for (const auto &row : kRandomLineRows) {
    SCOPED_TRACE(row.pattern);
    PatNode *pattern = nullptr;
    const char *errpos = nullptr;
    ASSERT_EQ(pat_compile(row.pattern, &pattern, &errpos), PAT_OK);
    std::string kept;
    for (size_t at = 0; at < input.size();) {
      size_t nl = input.find('\n', at);
      if (nl == std::string::npos) nl = input.size();
      bool found = false;
      for (size_t from = at; !found;) {
        const void *hit = std::memchr(input.data() + from, '\0', nl - from);
        const size_t nul = hit != nullptr ? static_cast<size_t>(static_cast<const char *>(hit) - input.data()) : nl;
        PatMatch m{};
        found = pat_search_len(pattern, input.data() + from, nul - from, from == at ? 1 : 0, &m) == PAT_OK;
        if (nul == nl) break;
        from = nul + 1;
      }
      if (found) kept += input.substr(at, nl - at) + "\n";
      at = nl + 1;
    }
    pat_free(&pattern);
    const Outcome r = run_filter({row.pattern, row.mask, "--matching"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == line_by_line(row.pattern, row.mask, kept));
  }
}

// A line is written before the filter waits for more input: each output line
// is read back while the input pipe is still open, so a filter that held its
// output until the end would hang here (the test's timeout ends it).
// POSIX pipes, as the rest of this file uses memfd_create: no Windows build.
TEST(FilterRun, EachLineIsWrittenBeforeMoreInputIsAwaited) {
  int to_filter[2], from_filter[2], err[2];
  ASSERT_EQ(pipe(to_filter), 0);
  ASSERT_EQ(pipe(from_filter), 0);
  ASSERT_EQ(pipe(err), 0);
  int status = -1;
  std::thread run([&] {
    const char *argv[] = {"trovex", "o", "0"};
    status = trovex_run(3, argv, to_filter[0], from_filter[1], err[1]);
    close(from_filter[1]);
    close(err[1]);
  });
  auto read_line = [&] {
    std::string got;
    char c = 0;
    while (read(from_filter[0], &c, 1) == 1) {
      got += c;
      if (c == '\n') break;
    }
    return got;
  };
  for (const std::string line : {"foo\n", "no match\n", "boot\n"}) {
    ASSERT_EQ(write(to_filter[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string want = line;
    for (char &c : want)
      if (c == 'o') c = '0';
    EXPECT_EQ(read_line(), want);
  }
  close(to_filter[1]);
  run.join();
  EXPECT_EQ(read_line(), "");
  EXPECT_EQ(status, 0);
  close(to_filter[0]);
  close(from_filter[0]);
  close(err[0]);
}
