#include "tester/dialogue.h"

#include "heap/heap.h"
#include "tester/line_editor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// An anonymous file that a test writes through a descriptor and reads back.
class Scratch {
 public:
  Scratch() : file_(std::tmpfile()) {}
  ~Scratch() { std::fclose(file_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  int fd() const { return fileno(file_); }

  // Fills the file with `bytes` and rewinds it, for reading.
  void hold(const std::string &bytes) {
    EXPECT_EQ(::write(fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd(), 0, SEEK_SET);
  }

  std::string contents() const {
    std::string bytes;
    char block[4096];
    ssize_t got;
    for (off_t at = 0; (got = ::pread(fd(), block, sizeof block, at)) > 0; at += got)
      bytes.append(block, static_cast<size_t>(got));
    return bytes;
  }

 private:
  std::FILE *file_;
};

struct Dialogue {
  std::string out, err;
  int status = -1;
};

Dialogue converse(const std::string &input, bool console_cr = false) {
  Scratch in, out, err;
  in.hold(input);
  Dialogue d;
  d.status = run_dialogue(in.fd(), out.fd(), err.fd(), console_cr);
  d.out = out.contents();
  d.err = err.contents();
  return d;
}

std::string tried(const PatNode *pattern, const char *text, const char *mask) {
  Scratch file;
  {
    Writer out(file.fd());
    try_pattern(out, pattern, text, mask);
  }
  return file.contents();
}

const char kOpening[] = "\nVARNEK TESTING: enter an empty regexp to terminate...\n";
const char kLastCycle[] =
    "\nregexpr ? > \nrepmask ? > \ntext ?    > \nFATAL: Empty pattern; terminating.\n";

// Messages that no typed dialogue can reach: a null or corrupt pattern, a
// null mask, and a heap that cannot hold the replacement.
TEST(TryPattern, WritesTheMessagesOnlyACallerCanCause) {
  PatNode *b = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("b", &b, &errpos), PAT_OK);
  PatNode foreign{};
  foreign.kind = 'Z';
  PatNode forged{};  // a root built by hand over a node of no known kind
  forged.kind = 'R';
  forged.next = &foreign;

  const std::string shown = "abc\n ^\nFound match.\n";
  struct Row {
    const char *name;
    const PatNode *pattern;
    const char *mask;
    unsigned long failing_allocation;
    std::string out;
  } rows[] = {
      {"null pattern", nullptr, "x", 0, "SERIOUS: Null pointer passed to function.\n"},
      {"corrupt root", &foreign, "x", 0, "SERIOUS: Suspected heap corruption.\n"},
      {"corrupt sequence", &forged, "x", 0, "SERIOUS: Suspected heap corruption.\n"},
      {"null mask", b, nullptr, 0, shown + "SERIOUS: Null pointer passed to function.\n"},
      {"no memory", b, "<\\0>", 1, shown + "SERIOUS: Memory allocation failure creating replacement.\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = heap_bytes_in_use();
    heap_fail_after(row.failing_allocation);
    EXPECT_EQ(tried(row.pattern, "abc", row.mask), row.out);
    EXPECT_EQ(heap_fault_fired() != 0, row.failing_allocation != 0);
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  pat_free(&b);
}

TEST(TryPattern, ReplacesAfterAMatchAndFreesTheText) {
  PatNode *b = nullptr;
  const char *errpos = nullptr;
  ASSERT_EQ(pat_compile("b+", &b, &errpos), PAT_OK);
  struct Row {
    const char *text, *mask, *out;
  } rows[] = {
      {"abbc", "[\\0]", "abbc\n ^^\nFound match.\nreplacement: ===>[bb]<===\n"},
      {"abbc", "", "abbc\n ^^\nFound match.\n"},
      {"ac", "[\\0]", "No match found.\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text + std::string(" / ") + row.mask);
    const size_t before = heap_bytes_in_use();
    EXPECT_EQ(tried(b, row.text, row.mask), row.out);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  pat_free(&b);
}

// With mask captures off, a mask quoting a capture fails with a status the
// message table lacks: it is named by number, as an ERROR, not a SERIOUS one.
TEST(Dialogue, NamesAReplacementStatusOutsideTheTable) {
  const uint16_t all = pat_options(0, 0);
  pat_options(0, static_cast<uint16_t>(1u << OPT_MASK_CAPTURES));
  const Dialogue d = converse("(b)\n\\1\nabc\n");
  pat_options(all, 0);
  EXPECT_EQ(d.out, std::string(kOpening) +
                       "\nregexpr ? > (b)\nrepmask ? > \\1\ntext ?    > abc\n"
                       "abc\n ^\nFound match.\nERROR: Replacement failed (status 9).\n" +
                       kLastCycle);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.status, 0);
}

// A console that ends each typed line with CR LF (Windows) gives the answers
// the same dialogue as a pipe of plain lines: the one CR before each newline
// is the console's and goes; a CR typed before it stays, and a pipe's CRs
// are bytes of the answers.
TEST(Dialogue, DropsTheOneCrAConsoleAddsBeforeEachNewline) {
  const std::string typed = "b+\r\n<\\0>\r\nabbbc\r\n";
  const Dialogue at_console = converse(typed, true);
  EXPECT_EQ(at_console.out, converse("b+\n<\\0>\nabbbc\n").out);
  EXPECT_NE(at_console.out.find("replacement: ===><bbb><===\n"), std::string::npos) << at_console.out;
  EXPECT_EQ(at_console.status, 0);
  EXPECT_EQ(converse("x\r\r\nx\r\r\nax\r\r\n", true).out, converse("x\r\nx\r\nax\r\n").out);
  EXPECT_NE(converse(typed).out.find("regexpr ? > b+\r\n"), std::string::npos);
}

// A message from the diagnostics counts as much as the dialogue's own: a
// damaged heap is told at every measurement, in its place on standard
// output, and the exit status is 1.
TEST(Dialogue, EndsWithStatusOneAfterADamagedHeap) {
  auto *block = static_cast<unsigned char *>(heap_alloc(8));
  ASSERT_NE(block, nullptr);
  const unsigned char kept = block[8];
  block[8] = static_cast<unsigned char>(kept ^ 0xFF);  // the first byte past the block
  const Dialogue d = converse("b\n\nabc\n");
  block[8] = kept;
  ASSERT_TRUE(heap_intact());
  heap_free(block);

  const std::string corrupt = "SERIOUS: heap tested as corrupt.\n";
  EXPECT_EQ(d.out, std::string(kOpening) + "\nregexpr ? > b\nrepmask ? > \ntext ?    > abc\n" + corrupt +
                       "abc\n ^\nFound match.\n" + corrupt +
                       "\nregexpr ? > \nrepmask ? > \ntext ?    > \n" + corrupt +
                       "FATAL: Empty pattern; terminating.\n" + corrupt);
  EXPECT_EQ(d.status, 1);
}

// A pseudo-terminal: terminal() is what a program reads and writes as its
// terminal; type() types into it, shown() and wait_for() read what it shows.
// Raw, so that bytes pass as they are both ways: the terminal neither echoes
// nor edits the input itself, nor turns a newline into two bytes on the way
// out (the editor sets modes of its own while it reads).
class Pty {
 public:
  Pty() {
    keys_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (keys_ < 0 || ::grantpt(keys_) != 0 || ::unlockpt(keys_) != 0) return;
    terminal_ = ::open(::ptsname(keys_), O_RDWR | O_NOCTTY);
    termios mode;
    if (terminal_ >= 0 && ::tcgetattr(terminal_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(terminal_, TCSANOW, &mode);
    }
  }
  ~Pty() {
    if (terminal_ >= 0) ::close(terminal_);
    if (keys_ >= 0) ::close(keys_);
  }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }

  void type(const std::string &bytes) {
    ASSERT_EQ(::write(keys_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the program has shown: at least `want` bytes unless nothing more
  // comes for 2 s, then whatever follows within 50 ms.
  std::string shown(size_t want) {
    std::string bytes;
    pollfd ready{keys_, POLLIN, 0};
    while (::poll(&ready, 1, bytes.size() < want ? 2000 : 50) == 1) {
      char block[4096];
      const ssize_t got = ::read(keys_, block, sizeof block);
      if (got <= 0) break;
      bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
  }

  // Reads what the program shows until `text` is among it, 5 s at most.
  bool wait_for(const std::string &text) {
    std::string bytes;
    pollfd ready{keys_, POLLIN, 0};
    while (bytes.find(text) == std::string::npos) {
      char block[4096];
      if (::poll(&ready, 1, 5000) != 1) return false;
      const ssize_t got = ::read(keys_, block, sizeof block);
      if (got <= 0) return false;
      bytes.append(block, static_cast<size_t>(got));
    }
    return true;
  }

 private:
  int keys_ = -1;
  int terminal_ = -1;
};

// The editor reads the environment's terminal type; these tests name one
// that every system describes.
class WithTerm {
 public:
  WithTerm() {
    const char *old = std::getenv("TERM");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TERM", "vt100", 1);
  }
  ~WithTerm() {
    if (had_)
      ::setenv("TERM", old_.c_str(), 1);
    else
      ::unsetenv("TERM");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(LineEditor, IsOnOnlyWhenBothStreamsAreTerminals) {
  WithTerm term;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Scratch file, err;
  struct Row {
    const char *name;
    int in, out;
    bool on;
  } rows[] = {
      {"both terminals", pty.terminal(), pty.terminal(), LineEditor::built_in()},
      {"input a file", file.fd(), pty.terminal(), false},
      {"output a file", pty.terminal(), file.fd(), false},
      {"both files", file.fd(), file.fd(), false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    LineEditor editor(row.in, row.out, err.fd());
    EXPECT_EQ(editor.on(), row.on);
  }
  EXPECT_EQ(err.contents(), "");
}

// With a terminal on one side only, or on both in a build without the
// editor, the dialogue's bytes are those of piped answers, exactly.
TEST(Dialogue, WritesThePlainBytesUnlessBothStreamsAreTerminalsToTheEditor) {
  const std::string answers = "a(b\n\n\nb+\n<\\0>\nabbbc\n\n\n\n";
  const Dialogue piped = converse(answers);
  ASSERT_NE(piped.out.find("replacement: ===><bbb><==="), std::string::npos);

  enum Side { file, terminal };
  struct Row {
    const char *name;
    Side in, out;
  } rows[] = {
      {"answers typed, output to a file", terminal, file},
      {"answers from a file, output to a terminal", file, terminal},
      {"both at a terminal", terminal, terminal},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.in == terminal && row.out == terminal && LineEditor::built_in()) continue;  // edited: tested apart
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Scratch in, out, err;
    if (row.in == terminal)
      pty.type(answers);
    else
      in.hold(answers);
    const int status = run_dialogue(row.in == terminal ? pty.terminal() : in.fd(),
                                    row.out == terminal ? pty.terminal() : out.fd(), err.fd());
    EXPECT_EQ(row.out == terminal ? pty.shown(piped.out.size()) : out.contents(), piped.out);
    EXPECT_EQ(err.contents(), "");
    EXPECT_EQ(status, piped.status);
  }
}

// The editor on its own, each answer typed once its prompt shows: editing in
// the middle of a line, a history for each question, every byte kept, and
// the end of input.
TEST(LineEditor, ReadsEditedAnswersWithAHistoryPerQuestion) {
  if (!LineEditor::built_in()) GTEST_SKIP() << "built without line editing";
  WithTerm term;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Scratch err;
  LineEditor editor(pty.terminal(), pty.terminal(), err.fd());
  ASSERT_TRUE(editor.on());

  const std::string left = "\033[D", right = "\033[C", up = "\033[A", down = "\033[B", erase = "\177";
  struct Row {
    const char *name;
    Question question;
    std::string keys;
    ReadStatus status;
    std::string answer;
  } rows[] = {
      {"a byte rubbed out and two typed in the middle", Question::pattern, "a+c" + left + erase + "b+\r",
       ReadStatus::line, "ab+c"},
      {"a line ended by a line feed", Question::mask, "<\\0>\n", ReadStatus::line, "<\\0>"},
      {"bytes the C locale cannot print", Question::text, "z\x80\xE9\xFFy\r", ReadStatus::line,
       "z\x80\xE9\xFFy"},
      {"nothing typed", Question::text, "\r", ReadStatus::line, ""},
      {"the pattern's own last answer", Question::pattern, up + "\r", ReadStatus::line, "ab+c"},
      {"an earlier text, edited, past the empty one", Question::text,
       up + left + left + erase + right + "q\r", ReadStatus::line, "z\x80\xFFqy"},
      {"the history walked up and back down", Question::text, up + up + down + "\r", ReadStatus::line,
       "z\x80\xFFqy"},
      {"the end of input", Question::mask, "\x04", ReadStatus::end, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Typed once the prompt shows, as by a person: keys typed ahead would
    // meet the terminal in its line mode, between two answers.
    std::thread typist([&] {
      EXPECT_TRUE(pty.wait_for("answer> "));
      pty.type(row.keys);
    });
    std::string answer = "stale";
    EXPECT_EQ(editor.read(row.question, "answer> ", &answer), row.status);
    typist.join();
    EXPECT_EQ(answer, row.answer);
  }
  EXPECT_EQ(err.contents(), "");
}

}  // namespace
