// The memo's open-addressed table: every live slot is found again after the
// table grows, a slot that no longer counts is taken over by an insertion
// and left behind by a growth, and a refused block leaves the table whole.
#include <gtest/gtest.h>

#include <cstdint>

#include "pattern/blocks.h"
#include "pattern/open_table.h"

namespace {

struct Slot {
  uint32_t key;  // 0 for a free slot
  uint32_t epoch;
  uint32_t value;
  bool free() const { return key == 0; }
  bool live(const uint32_t &current) const { return epoch == current; }
};

// Every key in one bucket makes the probing do the work.
uint32_t hash_of(uint32_t key, bool clash) { return clash ? 7 : key * 0x9E3779B1u; }

struct Table {
  varnek::BlockCount blocks{0, SIZE_MAX};
  varnek::OpenTable<Slot> t;
  uint32_t epoch = 1;
  bool clash = false;
  ~Table() { varnek::table_free(t); }

  const Slot *find(uint32_t key) {
    const uint32_t e = epoch;
    return varnek::table_find(t, hash_of(key, clash), [key, e](const Slot &s) { return s.key == key && s.epoch == e; });
  }
  bool put(uint32_t key, uint32_t value) {
    const bool c = clash;
    const auto hash = [c](const Slot &s) { return hash_of(s.key, c); };
    if (!varnek::table_make_room(blocks, t, 16, epoch, hash)) return false;
    varnek::table_put(t, hash_of(key, clash), Slot{key, epoch, value}, epoch);
    return true;
  }
};

TEST(OpenTable, FindsEverySlotAgainAfterGrowing) {
  for (bool clash : {false, true}) {
    SCOPED_TRACE(clash ? "one bucket" : "spread");
    Table table;
    table.clash = clash;
    EXPECT_EQ(table.find(1), nullptr);  // before the first insertion
    for (uint32_t key = 1; key <= 500; ++key) ASSERT_TRUE(table.put(key, key * 3));
    EXPECT_GE(table.t.size, 2 * table.t.used);
    EXPECT_EQ(table.t.used, 500u);
    for (uint32_t key = 1; key <= 500; ++key) {
      const Slot *s = table.find(key);
      ASSERT_NE(s, nullptr) << key;
      EXPECT_EQ(s->value, key * 3);
    }
    EXPECT_EQ(table.find(501), nullptr);
    EXPECT_EQ(table.blocks.bytes, size_t{table.t.size} * sizeof(Slot));  // the old blocks were given back
  }
}

TEST(OpenTable, StaleSlotsAreTakenOverAndLeftBehind) {
  {
    SCOPED_TRACE("taken over");
    Table table;
    table.clash = true;
    for (uint32_t key = 1; key <= 6; ++key) ASSERT_TRUE(table.put(key, key));
    const uint32_t size = table.t.size;
    table.epoch = 2;
    EXPECT_EQ(table.find(3), nullptr);
    // The new epoch's slots take the stale ones' places: the count stays.
    for (uint32_t key = 11; key <= 16; ++key) ASSERT_TRUE(table.put(key, key));
    EXPECT_EQ(table.t.used, 6u);
    EXPECT_EQ(table.t.size, size);
    for (uint32_t key = 11; key <= 16; ++key) EXPECT_NE(table.find(key), nullptr) << key;
  }
  {
    SCOPED_TRACE("left behind");
    Table table;
    for (uint32_t key = 1; key <= 6; ++key) ASSERT_TRUE(table.put(key, key));
    table.epoch = 2;
    for (uint32_t key = 11; key <= 30; ++key) ASSERT_TRUE(table.put(key, key));
    EXPECT_EQ(table.t.used, 20u);  // a growth kept only the live slots
    for (uint32_t key = 11; key <= 30; ++key) EXPECT_NE(table.find(key), nullptr) << key;
    table.epoch = 1;
    for (uint32_t key = 1; key <= 6; ++key) EXPECT_EQ(table.find(key), nullptr) << key;
  }
}

TEST(OpenTable, ARefusedGrowthLeavesTheTableAsItWas) {
  Table table;
  for (uint32_t key = 1; key <= 8; ++key) ASSERT_TRUE(table.put(key, key));
  const size_t bytes = table.blocks.bytes;
  varnek::memo_fail_after(1);
  EXPECT_FALSE(table.put(9, 9));  // the ninth of 16 slots needs a larger table
  varnek::memo_fail_after(0);
  EXPECT_EQ(table.blocks.bytes, bytes);
  for (uint32_t key = 1; key <= 8; ++key) EXPECT_NE(table.find(key), nullptr) << key;
  EXPECT_EQ(table.find(9), nullptr);
  EXPECT_TRUE(table.put(9, 9));
}

}  // namespace
