#include "tester/dialogue.h"

#include "heap/heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

Dialogue converse(const std::string &input) {
  Scratch in, out, err;
  in.hold(input);
  Dialogue d;
  d.status = run_dialogue(in.fd(), out.fd(), err.fd());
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

}  // namespace
