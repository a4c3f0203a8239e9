// The memo's levelled bitmap: the nearest clear position on either side,
// however far the set stretch runs and whichever levels it fills, and the
// epoch stamps that make a new epoch read every word as clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pattern/bitmap.h"

namespace {

using varnek::Bitmap;

struct Stretch {
  uint32_t from, to;  // set, both included
};

struct Row {
  const char *what;
  uint32_t bits;
  std::vector<Stretch> set;
  std::vector<uint32_t> clear;  // positions cleared again inside the stretches (set them by omission)
  int64_t at;
  int64_t prev, next;  // bitmap_prev_clear(at), bitmap_next_clear(at)
};

// Sets the stretches but the positions of `clear`.
void fill(Bitmap &b, const Row &row, uint32_t epoch) {
  for (const Stretch &s : row.set)
    for (uint32_t p = s.from; p <= s.to; ++p) {
      bool skip = false;
      for (uint32_t c : row.clear) skip = skip || c == p;
      if (!skip) varnek::bitmap_set(b, p, epoch);
    }
}

const Row kRows[] = {
    {"nothing set", 100, {}, {}, 50, 50, 50},
    {"a clear position is its own nearest", 100, {{10, 20}}, {}, 21, 21, 21},
    {"inside a stretch", 100, {{40, 60}}, {}, 50, 39, 61},
    {"a stretch from the first position", 100, {{0, 60}}, {}, 50, -1, 61},
    {"word boundaries on both sides", 256, {{64, 127}}, {}, 100, 63, 128},
    {"the last word's unused bits read as clear", 200, {{10, 199}}, {}, 150, 9, 200},
    {"every word full, up to the top level", 8192, {{0, 8191}}, {}, 5000, -1, -1},
    {"a stretch across three levels", 300000, {{1000, 290000}}, {}, 200000, 999, 290001},
    {"one hole far below", 300000, {{0, 299999}}, {4097}, 250000, 4097, 300000},
    {"one hole far above", 300000, {{0, 299999}}, {250001}, 10, -1, 250001},
    {"a hole at a full word's edge", 8192, {{0, 8191}}, {4095}, 4096, 4095, -1},
    {"from position 0 of a full word", 4096, {{0, 4095}}, {}, 0, -1, -1},
};

TEST(Bitmap, FindsTheNearestClearPositionBothWays) {
  for (bool stamped : {false, true})
    for (const Row &row : kRows) {
      SCOPED_TRACE(std::string(row.what) + (stamped ? ", stamped" : ""));
      varnek::BlockCount blocks{0, SIZE_MAX};
      Bitmap b;
      ASSERT_TRUE(varnek::bitmap_make(blocks, b, row.bits, stamped));
      fill(b, row, 1);
      EXPECT_EQ(varnek::bitmap_prev_clear(b, row.at, 1), row.prev);
      EXPECT_EQ(varnek::bitmap_next_clear(b, row.at, 1), row.next);
      varnek::bitmap_free(b);
    }
}

// Against a plain reading of the bits, on stretches and holes of every size.
TEST(Bitmap, AgreesWithEveryBitReadInTurn) {
  std::mt19937 engine(27);
  const auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  for (uint32_t bits : {1u, 63u, 64u, 65u, 4096u, 4097u, 70000u}) {
    SCOPED_TRACE(bits);
    varnek::BlockCount blocks{0, SIZE_MAX};
    Bitmap b;
    ASSERT_TRUE(varnek::bitmap_make(blocks, b, bits, false));
    std::vector<bool> set(bits);
    // Long stretches set, a few holes: what the memo's failures look like.
    for (uint32_t p = 0; p < bits;) {
      const uint32_t run = 1 + random() % (bits / 4 + 1);
      for (uint32_t q = p; q < p + run && q < bits; ++q) set[q] = true;
      p += run + 1 + random() % 3;
    }
    for (uint32_t p = 0; p < bits; ++p)
      if (set[p]) varnek::bitmap_set(b, p, 0);
    const uint32_t words_end = (bits + 63) / 64 * 64;
    for (int i = 0; i < 300; ++i) {
      const auto at = static_cast<int64_t>(random() % bits);
      int64_t prev = at, next = at;
      while (prev >= 0 && set[static_cast<size_t>(prev)]) --prev;
      while (next < bits && set[static_cast<size_t>(next)]) ++next;
      if (next == bits && bits == words_end) next = -1;
      ASSERT_EQ(varnek::bitmap_prev_clear(b, at, 0), prev) << at;
      ASSERT_EQ(varnek::bitmap_next_clear(b, at, 0), next) << at;
      ASSERT_EQ(varnek::bitmap_bit(b, static_cast<uint32_t>(at), 0), set[static_cast<size_t>(at)]) << at;
    }
    varnek::bitmap_free(b);
  }
}

// Bits of an earlier epoch read as clear, whole levels included; a write
// in the new epoch clears its block of the old bits first.
TEST(Bitmap, ANewEpochReadsAsClear) {
  varnek::BlockCount blocks{0, SIZE_MAX};
  Bitmap b;
  ASSERT_TRUE(varnek::bitmap_make(blocks, b, 300000, true));
  for (uint32_t p = 0; p < 300000; ++p) varnek::bitmap_set(b, p, 1);
  EXPECT_EQ(varnek::bitmap_prev_clear(b, 299999, 1), -1);
  EXPECT_EQ(varnek::bitmap_prev_clear(b, 299999, 2), 299999);
  EXPECT_EQ(varnek::bitmap_next_clear(b, 100, 2), 100);
  varnek::bitmap_set(b, 101, 2);
  EXPECT_FALSE(varnek::bitmap_bit(b, 100, 2));
  EXPECT_TRUE(varnek::bitmap_bit(b, 101, 2));
  EXPECT_EQ(varnek::bitmap_next_clear(b, 101, 2), 102);
  EXPECT_EQ(varnek::bitmap_prev_clear(b, 101, 2), 100);
  varnek::bitmap_free(b);
}

TEST(StampedArray, ABlockOfAnotherEpochReadsAsZero) {
  varnek::BlockCount blocks{0, SIZE_MAX};
  varnek::Stamped<int32_t> a;
  ASSERT_TRUE(varnek::stamped_make(blocks, a, 1000));
  for (int32_t i = 0; i < 1000; ++i) varnek::stamped_at(a, i, 1) = i + 1;
  EXPECT_EQ(varnek::stamped_at(a, 999, 1), 1000);
  EXPECT_EQ(varnek::stamped_at(a, 999, 2), 0);
  EXPECT_EQ(varnek::stamped_at(a, 998, 2), 0);  // the whole block went with it
  EXPECT_EQ(varnek::stamped_at(a, 5, 1), 6);    // another block kept its epoch
  varnek::stamped_free(a);
}

TEST(Bitmap, CountsItsBlockAndStopsAtTheCap) {
  varnek::BlockCount blocks{0, 1000};
  Bitmap b;
  EXPECT_FALSE(varnek::bitmap_make(blocks, b, 64 * 1000, false));
  EXPECT_EQ(blocks.bytes, 0u);
  ASSERT_TRUE(varnek::bitmap_make(blocks, b, 64 * 10, false));
  EXPECT_EQ(blocks.bytes, 11 * sizeof(uint64_t));  // ten words and the one above them
  varnek::bitmap_free(b);
}

}  // namespace
