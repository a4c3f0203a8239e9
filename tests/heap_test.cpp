#include "heap/heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Blocks are counted whole, so a size costs the same each time, grows with
// the size asked for, and every block costs more than it holds.
TEST(Heap, EachBlockCountsItsSizeAndItsBookkeeping) {
  const size_t sizes[] = {0, 1, 7, 8, 15, 16, 17, 100, 4096};
  size_t previous = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const size_t before = heap_bytes_in_use();
    void *first = heap_alloc(size);
    const size_t one = heap_bytes_in_use() - before;
    void *second = heap_alloc(size);
    EXPECT_EQ(heap_bytes_in_use() - before, 2 * one);
    EXPECT_GT(one, size);
    EXPECT_GE(one, previous);
    previous = one;
    heap_free(first);
    heap_free(second);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
}

// Nodes hold pointers: every block must be aligned for any type.
TEST(Heap, BlocksAreAlignedDistinctAndWritableToTheirLastByte) {
  std::vector<unsigned char *> blocks;
  for (size_t size = 0; size < 40; ++size) {
    auto *p = static_cast<unsigned char *>(heap_alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, 0xA5, size);
    blocks.push_back(p);
  }
  EXPECT_TRUE(heap_intact());
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_NE(blocks[i], blocks[i - 1]);
  // Released out of order, so that the live list is unlinked in the middle.
  for (size_t i = 0; i < blocks.size(); i += 2) heap_free(blocks[i]);
  EXPECT_TRUE(heap_intact());
  for (size_t i = 1; i < blocks.size(); i += 2) heap_free(blocks[i]);
  EXPECT_TRUE(heap_intact());
}

// A size whose bookkeeping would wrap round must not give a tiny block.
TEST(Heap, HugeSizeIsRefusedAndCountsNothing) {
  const size_t before = heap_bytes_in_use();
  for (size_t size : {SIZE_MAX, SIZE_MAX - 8, SIZE_MAX - 40}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(heap_alloc(size), nullptr);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  EXPECT_TRUE(heap_intact());
}

TEST(Heap, FaultInjectorFailsTheNthAllocationOnce) {
  heap_fail_after(2);
  void *first = heap_alloc(8);
  EXPECT_FALSE(heap_fault_fired());
  const size_t held = heap_bytes_in_use();
  void *second = heap_alloc(8);
  void *third = heap_alloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(heap_fault_fired());
  EXPECT_GT(heap_bytes_in_use(), held);  // the third only
  heap_free(first);
  heap_free(third);
  heap_fail_after(0);
  void *off = heap_alloc(8);
  EXPECT_NE(off, nullptr);
  EXPECT_FALSE(heap_fault_fired());
  heap_free(off);
}

TEST(Heap, FaultInjectorArmedForTheNextAllocationAndSwitchedOff) {
  const size_t before = heap_bytes_in_use();
  heap_fail_after(1);
  EXPECT_EQ(heap_alloc(1), nullptr);
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_fault_fired());
  // Re-arming clears the record of the last fault.
  heap_fail_after(3);
  EXPECT_FALSE(heap_fault_fired());
  heap_fail_after(0);
  std::vector<void *> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(heap_alloc(4));
  for (void *p : blocks) EXPECT_NE(p, nullptr);
  EXPECT_FALSE(heap_fault_fired());
  for (void *p : blocks) heap_free(p);
  EXPECT_EQ(heap_bytes_in_use(), before);
}

// The damage tests come last: once damaged, the heap stays damaged for the
// rest of the process.
TEST(HeapDamage, OverrunIsSeenByTheIntegrityWalkAndTheBlockIsNotReleased) {
  auto *p = static_cast<char *>(heap_alloc(16));
  ASSERT_NE(p, nullptr);
  // Live blocks made later sit ahead of it in the walk.
  void *later[3] = {heap_alloc(1), heap_alloc(2), heap_alloc(3)};
  const size_t held = heap_bytes_in_use();
  ASSERT_TRUE(heap_intact());
  p[16] = 'X';  // one past the end: the trailing guard
  EXPECT_FALSE(heap_intact());
  heap_free(p);
  EXPECT_EQ(heap_bytes_in_use(), held);  // left alone, not freed
  EXPECT_FALSE(heap_intact());
  for (void *q : later) heap_free(q);
}

// Writing just before a block must hit its head guard, not padding.
TEST(HeapDamage, UnderrunByOneByteIsSeen) {
  auto *p = static_cast<char *>(heap_alloc(24));
  ASSERT_NE(p, nullptr);
  const size_t held = heap_bytes_in_use();
  p[-1] = 'X';
  EXPECT_FALSE(heap_intact());
  heap_free(p);
  EXPECT_EQ(heap_bytes_in_use(), held);
}

// A pointer into the middle of a block has no header of its own: its release
// must neither crash nor free anything.
TEST(HeapDamage, ReleaseOfAPointerThatIsNoBlockIsRefused) {
  auto *big = static_cast<unsigned char *>(heap_alloc(512));
  ASSERT_NE(big, nullptr);
  std::memset(big, 0, 512);
  const size_t held = heap_bytes_in_use();
  heap_free(big + 256);
  EXPECT_EQ(heap_bytes_in_use(), held);
  EXPECT_FALSE(heap_intact());
  // The block itself is still whole and can still be released.
  heap_free(big);
  EXPECT_LT(heap_bytes_in_use(), held);
}

}  // namespace
