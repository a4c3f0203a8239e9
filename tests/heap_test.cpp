#include "heap/heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Heap, CountReturnsToItsStartOnceEverythingIsFreed) {
  const size_t before = heap_bytes_in_use();
  void *a = heap_alloc(1);
  void *b = heap_alloc(1000);
  void *empty = heap_alloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);
  // Whole blocks are counted, bookkeeping included.
  EXPECT_GT(heap_bytes_in_use(), before + 1001);
  heap_free(b);
  heap_free(a);
  heap_free(empty);
  heap_free(nullptr);
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_intact());
}

TEST(Heap, FaultInjectorFailsTheNthAllocationOnce) {
  heap_fail_after(2);
  void *first = heap_alloc(8);
  void *second = heap_alloc(8);
  void *third = heap_alloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(heap_fault_fired());
  heap_free(first);
  heap_free(third);
  heap_fail_after(0);
  void *off = heap_alloc(8);
  EXPECT_NE(off, nullptr);
  EXPECT_FALSE(heap_fault_fired());
  heap_free(off);
}

// The damage tests run last in their own process state: once damaged, the
// heap stays damaged.
TEST(HeapDamage, OverrunIsSeenByTheIntegrityWalkAndTheBlockIsNotReleased) {
  auto *p = static_cast<char *>(heap_alloc(16));
  ASSERT_NE(p, nullptr);
  const size_t held = heap_bytes_in_use();
  ASSERT_TRUE(heap_intact());
  p[16] = 'X';  // one past the end: the trailing guard
  EXPECT_FALSE(heap_intact());
  heap_free(p);
  EXPECT_EQ(heap_bytes_in_use(), held);  // left alone, not freed
  EXPECT_FALSE(heap_intact());
}

}  // namespace
