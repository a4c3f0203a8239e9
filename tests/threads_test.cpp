// The library on many threads at once: blocks released by other threads than
// the ones that took them, and the heap checked while they work; it must end
// exactly as it began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "heap/heap.h"

namespace {

constexpr int kThreads = 8;

// Starts `count` threads running body(index), lets them loose together, so
// that their work overlaps even where starting a thread is slow, and joins them.
template <class Body>
void run_together(int count, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(t);
    });
  go.store(true, std::memory_order_release);
  for (std::thread &thread : threads) thread.join();
}

// Runs `work` on its own thread while `beside` runs on this one, over and
// over until the work is done, at least once; returns how often it ran.
template <class Work, class Beside>
long while_working(Work work, Beside beside) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true, std::memory_order_release);
  });
  long turns = 0;
  do {
    beside();
    ++turns;
  } while (!done.load(std::memory_order_acquire));
  worker.join();
  return turns;
}

// A walk holds each list's lock while it reads that list: one walk after
// another without a break would keep the threads of that list waiting,
// which no real caller does.
void pause_walker() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

// ---- the heap --------------------------------------------------------------

// Each thread hands every block it takes to the next thread, which checks
// and releases it, while a walker checks the whole heap again and again.
TEST(HeapThreads, BlocksReleasedByOtherThreadsWhileTheWalkRuns) {
  constexpr int kBlocks = 3000;
  const size_t before = heap_bytes_in_use();
  struct Mailbox {
    std::mutex lock;
    std::vector<unsigned char *> blocks;
  };
  std::vector<Mailbox> boxes(kThreads);
  std::atomic<int> wrong{0}, broken_walks{0};
  // A block holds its length and the byte of its maker in every other byte.
  auto check_and_release = [&](unsigned char *p) {
    size_t size;
    std::memcpy(&size, p, sizeof size);
    for (size_t i = sizeof size; i < size; ++i)
      if (p[i] != p[sizeof size]) {
        wrong.fetch_add(1);
        break;
      }
    heap_free(p);
  };
  auto drain = [&](Mailbox &box) {
    std::vector<unsigned char *> mine;
    {
      std::lock_guard<std::mutex> hold(box.lock);
      mine.swap(box.blocks);
    }
    for (unsigned char *p : mine) check_and_release(p);
  };
  const long walks = while_working(
      [&] {
        run_together(kThreads, [&](int t) {
          for (int i = 0; i < kBlocks; ++i) {
            const size_t size = sizeof(size_t) + 1 + static_cast<size_t>((t * 37 + i * 11) % 200);
            auto *p = static_cast<unsigned char *>(heap_alloc(size));
            if (p == nullptr) {
              wrong.fetch_add(1);
              continue;
            }
            std::memcpy(p, &size, sizeof size);
            std::memset(p + sizeof size, 'a' + t, size - sizeof size);
            Mailbox &next = boxes[static_cast<size_t>((t + 1) % kThreads)];
            {
              std::lock_guard<std::mutex> hold(next.lock);
              next.blocks.push_back(p);
            }
            if (i % 16 == 0) drain(boxes[static_cast<size_t>(t)]);
          }
        });
      },
      [&] {
        if (!heap_intact()) broken_walks.fetch_add(1);
        pause_walker();
      });
  for (Mailbox &box : boxes) drain(box);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(broken_walks.load(), 0) << "of " << walks << " walks";
  EXPECT_EQ(heap_bytes_in_use(), before);
  EXPECT_TRUE(heap_intact());
}

// The injector counts the allocations of every thread together: of all
// that the threads make, exactly the n-th fails, or none when n is past them.
TEST(HeapThreads, FaultInjectorFailsOneAllocationOfAllThreads) {
  constexpr int kEach = 2000;
  constexpr unsigned long kAll = kThreads * kEach;
  const struct {
    unsigned long n;
    int failures;
  } rows[] = {{1, 1}, {kAll / 3, 1}, {kAll, 1}, {kAll + 1, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.n);
    const size_t before = heap_bytes_in_use();
    std::atomic<int> failures{0};
    heap_fail_after(row.n);
    run_together(kThreads, [&](int t) {
      std::vector<void *> held;
      for (int i = 0; i < kEach; ++i) {
        void *p = heap_alloc(static_cast<size_t>(1 + (t + i) % 50));
        if (p == nullptr) failures.fetch_add(1); else held.push_back(p);
      }
      for (void *p : held) heap_free(p);
    });
    EXPECT_EQ(failures.load(), row.failures);
    EXPECT_EQ(heap_fault_fired(), row.failures);
    heap_fail_after(0);
    EXPECT_EQ(heap_bytes_in_use(), before);
  }
  EXPECT_TRUE(heap_intact());
}

}  // namespace
