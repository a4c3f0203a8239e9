#include "console/line_reader.h"
#include "console/writer.h"

#include <gtest/gtest.h>

#include "tests/memory_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using varnek_test::contents;

int file_with(const std::string &bytes) { return varnek_test::memory_file(bytes); }

std::vector<std::string> all_lines(LineReader &reader, ReadStatus *last) {
  std::vector<std::string> lines;
  const char *line = nullptr;
  size_t len = 0;
  while ((*last = reader.next(&line, &len)) == ReadStatus::line) {
    EXPECT_EQ(line[len], '\0') << "every line is NUL-terminated";
    lines.emplace_back(line, len);
  }
  return lines;
}

TEST(LineReader, SplitsAtNewlinesWhateverTheBlockSize) {
  const std::string long_line(10000, 'x');
  struct Row {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
  } rows[] = {
    {"empty input", "", {}},
    {"one line", "abc\n", {"abc"}},
    {"last line without newline", "abc\nde", {"abc", "de"}},
    {"empty lines", "\n\n", {"", ""}},
    {"NUL bytes kept", std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string("\0", 1)}},
    {"CR is part of the line", "a\r\n\r", {"a\r", "\r"}},
    {"a line far longer than a block", "a\n" + long_line + "\nb", {"a", long_line, "b"}},
  };
  for (size_t block : {size_t{2}, size_t{3}, size_t{7}, size_t{4096}, LineReader::kBlock}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
      int fd = file_with(row.input);
      LineReader reader(fd, block);
      ReadStatus last{};
      EXPECT_EQ(all_lines(reader, &last), row.lines);
      EXPECT_EQ(last, ReadStatus::end);
      EXPECT_EQ(reader.error(), 0);
      close(fd);
    }
  }
}

// Passing over buffered whole lines, as the filter does with lines that
// cannot hold a match, leaves the reader on the next line, with no line cut.
TEST(LineReader, PassesOverWholeLinesOnly) {
  for (size_t block : {size_t{3}, size_t{8}, size_t{4096}}) {
    SCOPED_TRACE("block " + std::to_string(block));
    int fd = file_with("ab\ncd\nef\ngh");
    LineReader reader(fd, block);
    std::vector<std::string> seen;
    const char *line = nullptr;
    size_t len = 0;
    for (int round = 0;; ++round) {
      const char *data = nullptr;
      size_t whole = 0;
      reader.whole_lines(&data, &whole);
      ASSERT_TRUE(whole == 0 || data[whole - 1] == '\n');
      // Every other round passes over the first buffered line.
      if (round % 2 == 1 && whole > 0) {
        const size_t first = static_cast<size_t>(static_cast<const char *>(memchr(data, '\n', whole)) - data) + 1;
        seen.emplace_back("skipped " + std::string(data, first - 1));
        reader.skip(first);
        continue;
      }
      if (reader.next(&line, &len) != ReadStatus::line) break;
      seen.emplace_back(line, len);
    }
    // No line is lost or cut; which ones are skipped depends on what a read brought in.
    std::string joined;
    for (const std::string &s : seen) joined += (s.rfind("skipped ", 0) == 0 ? s.substr(8) : s) + "|";
    EXPECT_EQ(joined, "ab|cd|ef|gh|");
    close(fd);
  }
}

// A line that holds a NUL byte of the input is never said to hold none,
// whatever the block size, however many lines come in a row before it or
// are passed over, and whether the NUL is the line's first or last byte,
// or the input's last line has no newline.
TEST(LineReader, NeverSaysThatALineWithANulHoldsNone) {
  std::mt19937 gen(5);
  for (size_t block : {size_t{2}, size_t{7}, size_t{64}, size_t{4096}, LineReader::kBlock}) {
    SCOPED_TRACE("block " + std::to_string(block));
    std::vector<std::string> lines;
    std::string input;
    for (int i = 0; i < 3000; ++i) {
      std::string line(gen() % 40, 'x');
      const auto kind = gen() % 10;
      if (kind == 0 && !line.empty()) line[gen() % line.size()] = '\0';
      if (kind == 1) line = std::string(1, '\0') + line;
      if (kind == 2) line += '\0';
      lines.push_back(line);
      input += line + (i + 1 < 3000 ? "\n" : "");
    }
    int fd = file_with(input);
    LineReader reader(fd, block);
    const char *line = nullptr;
    size_t len = 0;
    size_t at = 0;
    for (int round = 0; at < lines.size(); ++round) {
      // Runs of lines handed out one after another, and lines passed over between them.
      const char *data = nullptr;
      size_t whole = 0;
      reader.whole_lines(&data, &whole);
      if (round % 50 >= 45 && whole > 0) {
        const size_t first = static_cast<size_t>(static_cast<const char *>(memchr(data, '\n', whole)) - data) + 1;
        reader.skip(first);
        ++at;
        continue;
      }
      ASSERT_EQ(reader.next(&line, &len), ReadStatus::line);
      ASSERT_EQ(std::string(line, len), lines[at]) << "line " << at;
      if (std::memchr(line, 0, len) != nullptr) {
        EXPECT_TRUE(reader.may_hold_nul()) << "line " << at;
      }
      ++at;
    }
    close(fd);
  }
}

TEST(LineReader, EndAndFailureStayPut) {
  int fd = file_with("a");
  LineReader ended(fd);
  const char *line = nullptr;
  size_t len = 0;
  EXPECT_EQ(ended.next(&line, &len), ReadStatus::line);
  EXPECT_EQ(ended.next(&line, &len), ReadStatus::end);
  EXPECT_EQ(ended.next(&line, &len), ReadStatus::end);
  close(fd);

  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  LineReader failing(dir);
  EXPECT_EQ(failing.next(&line, &len), ReadStatus::failed);
  EXPECT_EQ(failing.error(), EISDIR);
  EXPECT_EQ(failing.next(&line, &len), ReadStatus::failed);
  close(dir);
}

TEST(LineReader, FlushesItsTiedWriterBeforeReading) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Writer prompt(pipe_fds[1]);
  prompt.puts("name? ");
  int fd = file_with("Ada\n");
  LineReader answers(fd);
  answers.tie(&prompt);
  const char *line = nullptr;
  size_t len = 0;
  ASSERT_EQ(answers.next(&line, &len), ReadStatus::line);
  char shown[16] = {};
  EXPECT_EQ(read(pipe_fds[0], shown, sizeof shown), 6);
  EXPECT_STREQ(shown, "name? ");
  close(fd);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Tied for a filter, the writer is flushed only before a read that would
// wait: a file's reads never do, nor a pipe's while input is ready, so the
// output stays in whole blocks. (That a pause of the input brings each line
// out at once is the filter's own test, with a pipe held open.)
TEST(LineReader, TiedOnlyBeforeAWaitLeavesTheWriterAloneWhileInputIsReady) {
  int in_pipe[2];
  ASSERT_EQ(pipe(in_pipe), 0);
  ASSERT_EQ(write(in_pipe[1], "Ada\nBob\n", 8), 8);
  const int file = file_with("Ada\nBob\n");
  for (const int in : {file, in_pipe[0]}) {
    SCOPED_TRACE(in == file ? "a file" : "a pipe with input ready");
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(fcntl(out_pipe[0], F_SETFL, O_NONBLOCK), 0);
    Writer out(out_pipe[1]);
    out.puts("pending");
    LineReader lines(in);
    lines.tie(&out, true);
    const char *line = nullptr;
    size_t len = 0;
    ASSERT_EQ(lines.next(&line, &len), ReadStatus::line);
    char shown[16];
    EXPECT_EQ(read(out_pipe[0], shown, sizeof shown), -1);  // nothing written yet
    EXPECT_EQ(errno, EAGAIN);
    close(out_pipe[0]);
    close(out_pipe[1]);
  }
  close(file);
  close(in_pipe[0]);
  close(in_pipe[1]);
}

TEST(Writer, KeepsEveryByteInOrderWhateverItsCapacity) {
  const std::string big(3000, 'b');
  const std::vector<std::string> pieces = {"a", std::string("\0\n", 2), "", big, "cd", big + "e", "\xff"};
  std::string want;
  for (const std::string &p : pieces) want += p;
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{4}, size_t{3000}, Writer::kBlock}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    int fd = file_with("");
    {
      Writer out(fd, capacity);
      for (const std::string &p : pieces) EXPECT_TRUE(out.write(p.data(), p.size()));
      EXPECT_TRUE(out.put('!'));
    }  // the destructor flushes
    EXPECT_EQ(contents(fd), want + "!");
    close(fd);
  }
}

TEST(Writer, RemembersAFailureAndDropsLaterWrites) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Writer out(full, 16);
  EXPECT_TRUE(out.puts("buffered"));  // nothing has reached the device yet
  EXPECT_FALSE(out.failed());
  EXPECT_FALSE(out.flush());
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.puts("more"));
  EXPECT_FALSE(out.flush());
  close(full);
}

TEST(Writer, AClosedPipeIsAFailureWhenSigpipeIsIgnored) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  auto *previous = std::signal(SIGPIPE, SIG_IGN);
  Writer out(pipe_fds[1], 0);
  EXPECT_FALSE(out.puts("x"));
  EXPECT_EQ(out.error(), EPIPE);
  std::signal(SIGPIPE, previous);
  close(pipe_fds[1]);
}

}  // namespace
