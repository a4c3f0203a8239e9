// Which error a faulty mask gives, in what order, and what the heap and the
// caller's variable hold afterwards.
#include "tests/replace_support.h"

#include "pattern/engine.h"

namespace {

using varnek_test::build;

using varnek_test::worked_example;

TEST(ReplaceErrors, NullArguments) {
  char untouched = 0;
  char *out = &untouched;
  size_t len = 99;
  EXPECT_EQ(pat_replace(nullptr, worked_example(), &out), PAT_ENULL);
  EXPECT_EQ(pat_replace_len(nullptr, worked_example(), &out, &len), PAT_ENULL);
  EXPECT_EQ(out, &untouched);
  EXPECT_EQ(len, 99u);
  EXPECT_EQ(pat_replace("abc", worked_example(), nullptr), PAT_ENULL);
  EXPECT_EQ(pat_replace_len("abc", worked_example(), nullptr, &len), PAT_ENULL);
  // The length is optional.
  ASSERT_EQ(pat_replace_len("abc", worked_example(), &out, nullptr), PAT_OK);
  EXPECT_STREQ(out, "abc");
  heap_free(out);
}

// The measuring pass reports its faults in the order of the mask, all before
// the allocation; a bad hex escape is found only while filling. The filter's
// way, which fills as it measures into a buffer of any size, reports the same.
TEST(ReplaceErrors, FirstFaultWins) {
  const struct {
    const char *mask;
    int16_t status;
  } rows[] = {
      {"\\x4g\\(", PAT_ERANGE},
      {"\\xZZ\\(1,x)0", PAT_ERANGE},
      {"\\x4g\\", PAT_EESCAPE},
      {"\\(x)0\\", PAT_ERANGE},
      {"\\1\\2\\(", PAT_ERANGE},
      {"\\x4g\\x\\x", PAT_EHEX},
      {"\\\\\\\\\\", PAT_EESCAPE},
      {"\\x>[a-z\\", PAT_EESCAPE},
      {"a\\xZZb\\(2)1\\x4g", PAT_EHEX},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(build(row.mask, worked_example()).status, row.status);
    for (size_t cap : {size_t{0}, size_t{2}, size_t{64}}) {
      char buf[64];
      size_t len = 0;
      EXPECT_EQ(pat_replace_into(row.mask, worked_example(), buf, cap, &len), row.status) << "cap " << cap;
    }
  }
}

// With the next allocation failing: measuring-pass faults come first and no
// allocation is tried for them, while a bad hex escape meets the empty heap.
TEST(ReplaceErrors, HeapExhausted) {
  const struct {
    const char *mask;
    int16_t status;
    bool allocation_tried;
  } rows[] = {
      {"abc", PAT_ENOMEM, true},
      {"", PAT_ENOMEM, true},
      {"\\R\\1", PAT_ENOMEM, true},
      {"\\x4g", PAT_ENOMEM, true},
      {"\\(", PAT_ERANGE, false},
      {"\\x4g\\(", PAT_ERANGE, false},
      {"ab\\", PAT_EESCAPE, false},
      {"\\", PAT_EESCAPE, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mask);
    heap_fail_after(1);
    EXPECT_EQ(build(row.mask, worked_example()).status, row.status);
    EXPECT_EQ(heap_fault_fired() != 0, row.allocation_tried);
    heap_fail_after(0);
  }
}

// A bad hex escape costs the allocation: the block is released, and out is
// nulled rather than left pointing at it.
TEST(ReplaceErrors, BadHexReleasesTheBlock) {
  const size_t before = heap_bytes_in_use();
  char untouched = 0;
  char *out = &untouched;
  EXPECT_EQ(pat_replace("\\L\\1\\x4g", worked_example(), &out), PAT_EHEX);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_intact());
}

}  // namespace
