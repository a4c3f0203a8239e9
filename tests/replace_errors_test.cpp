// Which error a faulty mask gives, in what order, and what the heap and the
// caller's variable hold afterwards.
#include "tests/replace_support.h"

#include "pattern/engine.h"

#include <cstdint>
#include <string>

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

// Captures longer than any test could hold: a match made by hand whose groups
// run far past the real bytes behind them. Measuring only adds lengths, so
// what each mask asks for is known without a byte of it; the pass that fills
// as it measures reads only what fits its buffer on the stack, the first
// bytes, which are real. A length past what size_t counts must fail as a
// block the heap has not got, before anything is allocated or written.
TEST(ReplaceErrors, LengthsPastAnyBuffer) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "the lengths here need a 64-bit size_t";
  static char real[4096];
  const auto match_of = [](uint64_t length) {
    PatMatch m{};
    m.start[0] = m.start[1] = real;
    m.end[0] = m.end[1] = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(real) + length);
    return m;
  };
  const auto times = [](const std::string &piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string nines(40, '9');
  constexpr uint64_t k100MiB = uint64_t{100} << 20, k4GiB = uint64_t{1} << 32, k1TiB = uint64_t{1} << 40;
  constexpr uint64_t k2Pow62 = uint64_t{1} << 62, kLongest = uint64_t{INT64_MAX};
  const struct {
    std::string mask;
    uint64_t capture;
    int16_t status;
    uint64_t len;  // with PAT_OK
    bool reads_near;  // the filling pass reads only the real bytes
  } rows[] = {
      // 1,000 references to a line of 100 MiB ask for 100 GB.
      {times("\\0", 1000), k100MiB, PAT_OK, 1000 * k100MiB, true},
      {"\\1\\(,)1\\(0,)1\\-1", k1TiB, PAT_OK, 4 * k1TiB, true},
      {"\\R\\0\\0", k1TiB, PAT_OK, 2 * k1TiB, true},
      {"\\C\\(5)1", k1TiB, PAT_OK, k1TiB, true},
      // Slice positions past 2^31 are taken as they are.
      {"\\(3000000000)1", k4GiB, PAT_OK, 1, false},
      {"\\(,2999999999)1", k4GiB, PAT_OK, 3000000000, true},
      {"\\(3000000000,)1", k4GiB, PAT_OK, k4GiB - 3000000000, false},
      {"\\(0," + nines + ")1", k4GiB, PAT_OK, k4GiB, true},
      {"\\(" + nines + ",)1", kLongest, PAT_OK, 0, true},
      {"\\(" + nines + ")1x", kLongest, PAT_OK, 1, true},
      // Past what size_t counts, by references or by single bytes after them.
      {"\\0\\0\\0\\0", k2Pow62, PAT_ENOMEM, 0, true},
      {"\\0\\0\\0" + times("\\(,)1", 1000), k2Pow62, PAT_ENOMEM, 0, true},
      {"\\0\\0x", kLongest, PAT_ENOMEM, 0, true},
      {"\\0\\0xy\\x41", kLongest, PAT_ENOMEM, 0, true},
      {"\\+0\\=0\\_0\\-0", k2Pow62, PAT_ENOMEM, 0, true},
      {"\\R\\0\\0\\0\\0", k2Pow62, PAT_ENOMEM, 0, true},
      // As a failed allocation, before a bad hex escape is found; after a
      // fault of the measuring pass.
      {"\\0\\0\\0\\0\\xZZ", k2Pow62, PAT_ENOMEM, 0, true},
      {"\\L\\0\\0\\0\\0\\xZZ", k2Pow62, PAT_ENOMEM, 0, true},
      {"\\0\\0\\0\\0\\(x)0", k2Pow62, PAT_ERANGE, 0, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.mask.substr(0, 40) + " on " + std::to_string(row.capture) + " bytes");
    const PatMatch m = match_of(row.capture);
    size_t len = 0;
    EXPECT_EQ(pat_replace_into(row.mask.c_str(), m, nullptr, 0, &len), row.status);
    if (row.status == PAT_OK) {
      EXPECT_EQ(len, row.len);
    }
    if (!row.reads_near) continue;
    // The block the text needs is asked for and refused; one it cannot
    // need is not even asked for.
    const size_t before = heap_bytes_in_use();
    char untouched = 0;
    char *out = &untouched;
    heap_fail_after(1);
    const int16_t built = pat_replace_len(row.mask.c_str(), m, &out, &len);
    const bool asked = heap_fault_fired() != 0;
    heap_fail_after(0);
    EXPECT_EQ(built, row.status == PAT_OK ? int16_t{PAT_ENOMEM} : row.status);
    EXPECT_EQ(asked, row.status == PAT_OK);
    EXPECT_EQ(out, row.status == PAT_ERANGE ? &untouched : nullptr);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

}  // namespace
