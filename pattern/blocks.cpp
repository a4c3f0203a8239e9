// Fault injection for the memo and the start filter, beside the heap's own:
// a search that cannot have a block goes on without it, so that every
// refusal must leave the same result, which the tests check block by block.
#include "blocks.h"

#include <atomic>
#include <cstdlib>

#include "heap.h"

namespace varnek {

namespace {

// Process-wide, so relaxed: any thread's search may ask.
std::atomic<unsigned long> g_fail_after{0};
std::atomic<bool> g_fired{false};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

}  // namespace

// The injector counts every thread's requests: the one that takes it from 1 to 0 is refused.
bool block_refused() {
  unsigned long n = g_fail_after.load(std::memory_order_relaxed);
  while (n != 0 && !g_fail_after.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  if (n != 1) return false;
  g_fired.store(true, std::memory_order_relaxed);
  return true;
}

void *take_block(BlockCount &count, size_t elements, size_t size) {
  if (block_refused()) return nullptr;
  if (count.bytes > count.cap || elements > (count.cap - count.bytes) / size) return nullptr;
  void *p = std::calloc(elements, size);
  if (p != nullptr) count.bytes += elements * size;
  return p;
}

bool grow_block(BlockCount &count, void **block, size_t *capacity, size_t need, size_t size) {
  if (need <= *capacity) return true;
  if (block_refused()) return false;
  size_t more = *capacity < 64 ? 64 : *capacity * 2;
  if (more < need) more = need;
  if (count.bytes > count.cap || more > (count.cap - count.bytes) / size + *capacity) return false;
  void *p = std::realloc(*block, more * size);
  if (p == nullptr) return false;
  count.bytes += (more - *capacity) * size;
  *block = p;
  *capacity = more;
  return true;
}

void give_back_block(BlockCount &count, void *block, size_t elements, size_t size) {
  std::free(block);
  count.bytes -= elements * size;
}

void *take_pattern_block(size_t size) {
  if (block_refused()) return nullptr;
  return heap_alloc(size);
}

void give_back_pattern_block(void *block) { heap_free(block); }

void memo_fail_after(unsigned long n) {
  g_fired.store(false, std::memory_order_relaxed);
  g_fail_after.store(n, std::memory_order_relaxed);
}

bool memo_fault_fired() { return g_fired.load(std::memory_order_relaxed); }

}  // namespace varnek
