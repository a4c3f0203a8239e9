#include "heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define VARNEK_KNOWS_SINGLE_THREADED 1
#endif

namespace {

constexpr uint64_t kHeadGuard = 0x5641524e454b4844ull;  // "VARNEKHD"
constexpr uint64_t kTailGuard = 0x5641524e454b544cull;  // "VARNEKTL"
constexpr size_t kAlign = alignof(std::max_align_t);

struct Shard;

struct Header {
  Header *prev;
  Header *next;
  size_t size;   // bytes asked for
  size_t kept;   // whole block as kept, header and tail included
  Shard *shard;  // the list it is linked into, whichever thread releases it
};

constexpr size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
// The head guard takes the last bytes before the payload, after any padding,
// so that a write just before the block always hits it.
constexpr size_t kHeaderSize = round_up(sizeof(Header) + sizeof(uint64_t));

// Atomics of word size only: they compile to plain instructions and need no
// runtime library, so that the static library still links into a C program.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free);

// The live blocks are kept in many lists, each with its own lock, and each
// thread links its blocks into a list of its own: one list and one lock for
// the whole process would make every allocation of every thread wait for the
// others and pass the lock's cache line from core to core. A block records
// its list, so that any thread can release it.
constexpr uint32_t kShards = 64;

// A list's links and its count change only under its lock. The section is a
// few stores long, so a spin lock serves: uncontended it costs one exchange
// and one store, and it needs neither the C++ runtime's mutex nor libpthread.
struct alignas(64) Shard {
  std::atomic<bool> lock{false};
  Header *live = nullptr;
  size_t in_use = 0;
};

Shard shards[kShards];
std::atomic<uint32_t> shards_handed_out{0};
// 1 + this thread's list, 0 until it first allocates beside other threads.
// A plain integer: a thread-local without constructor or destructor needs no
// runtime support.
thread_local uint32_t thread_shard = 0;

std::atomic<bool> damaged{false};
// Counts the allocations of every thread: the one that takes it from 1 to 0 fails.
std::atomic<unsigned long> fail_countdown{0};
std::atomic<bool> fault_fired{false};

[[gnu::noinline]] uint32_t first_shard() {
  thread_shard = 1 + shards_handed_out.fetch_add(1, std::memory_order_relaxed) % kShards;
  return thread_shard;
}

uint32_t own_shard() {
  const uint32_t s = thread_shard;
  return (__builtin_expect(s != 0, 1) ? s : first_shard()) - 1;
}

// Whether this thread is the process's only one, so that it needs no lock:
// only it could start another, and it is busy in here. Where the C library
// cannot tell, every operation locks. A single-threaded program, such as the
// two that come with the library, thus pays no atomic instruction per block.
bool alone() {
#ifdef VARNEK_KNOWS_SINGLE_THREADED
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

bool try_lock(Shard &s) { return !s.lock.exchange(true, std::memory_order_acquire); }

// A holder may have been preempted: after a short spin the waiter gives up
// its processor rather than burn the holder's time slice.
[[gnu::noinline]] void wait_for(Shard &s) {
  int spins = 0;
  do {
    while (s.lock.load(std::memory_order_relaxed)) {
      if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        sched_yield();
      }
    }
  } while (!try_lock(s));
}

void lock(Shard &s) {
  if (__builtin_expect(!try_lock(s), 0)) wait_for(s);
}

void unlock(Shard &s) { s.lock.store(false, std::memory_order_release); }

// Whether this allocation is the one the injector chose; off, it costs one load.
bool injected_fault() {
  unsigned long n = fail_countdown.load(std::memory_order_relaxed);
  if (__builtin_expect(n == 0, 1)) return false;
  while (n != 0 && !fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n == 1;
}

unsigned char *payload(Header *h) { return reinterpret_cast<unsigned char *>(h) + kHeaderSize; }

uint64_t head_guard(Header *h) {
  uint64_t guard;
  std::memcpy(&guard, payload(h) - sizeof guard, sizeof guard);
  return guard;
}

void set_head_guard(Header *h, uint64_t guard) {
  std::memcpy(payload(h) - sizeof guard, &guard, sizeof guard);
}

bool tail_intact(Header *h) {
  uint64_t tail;
  std::memcpy(&tail, payload(h) + h->size, sizeof tail);
  return tail == kTailGuard;
}

bool block_intact(Header *h) { return head_guard(h) == kHeadGuard && tail_intact(h); }

// A place for a breakpoint on any simulated allocation failure.
void heap_fault() { fault_fired.store(true, std::memory_order_relaxed); }

// The block must be whole before it is linked, so that a walk on another
// thread finds it so.
void *link(Shard &s, Header *h, size_t kept) {
  h->shard = &s;
  h->next = s.live;
  if (s.live != nullptr) s.live->prev = h;
  s.live = h;
  s.in_use += kept;
  return payload(h);
}

void unlink(Shard &s, Header *h) {
  if (h->prev != nullptr) h->prev->next = h->next; else s.live = h->next;
  if (h->next != nullptr) h->next->prev = h->prev;
  s.in_use -= h->kept;
}

// Unlinked, the block is this thread's alone: no walk reaches it any more.
void poison_and_free(Header *h) {
  set_head_guard(h, 0);
  void *poisoned = std::memset(payload(h), 0xDD, h->size);
  // Stores just before free() are dead to the compiler, which would drop
  // them; they are there for whoever reads the block after its release.
  __asm__ __volatile__("" : : "r"(poisoned) : "memory");
  std::free(static_cast<unsigned char *>(poisoned) - kHeaderSize);
}

// The locked paths are calls that finish the work, so that the path of a
// single-threaded caller keeps nothing alive for them.
[[gnu::noinline]] void *link_shared(Header *h, size_t kept) {
  Shard &s = shards[own_shard()];
  lock(s);
  void *p = link(s, h, kept);
  unlock(s);
  return p;
}

[[gnu::noinline]] void release_shared(Shard &s, Header *h) {
  lock(s);
  unlink(s, h);
  unlock(s);
  poison_and_free(h);
}

}  // namespace

extern "C" void *heap_alloc(size_t size) {
  if (injected_fault()) {
    heap_fault();
    return nullptr;
  }
  if (size > SIZE_MAX - kHeaderSize - 2 * kAlign - sizeof(uint64_t)) return nullptr;
  size_t kept = kHeaderSize + round_up(size + sizeof(uint64_t));
  auto *h = static_cast<Header *>(std::malloc(kept));
  if (h == nullptr) return nullptr;
  h->prev = nullptr;
  h->size = size;
  h->kept = kept;
  set_head_guard(h, kHeadGuard);
  std::memcpy(payload(h) + size, &kTailGuard, sizeof kTailGuard);
  if (__builtin_expect(!alone(), 0)) return link_shared(h, kept);
  return link(shards[0], h, kept);
}

extern "C" void heap_free(void *block) {
  if (block == nullptr) return;
  auto *h = reinterpret_cast<Header *>(static_cast<unsigned char *>(block) - kHeaderSize);
  // A foreign or overrun block is left alone: freeing it could crash or spread the damage.
  if (head_guard(h) != kHeadGuard || !tail_intact(h)) {
    damaged.store(true, std::memory_order_relaxed);
    return;
  }
  Shard &s = *h->shard;
  if (__builtin_expect(!alone(), 0)) return release_shared(s, h);
  unlink(s, h);
  poison_and_free(h);
}

// While other threads work the sum moves, each list's share taken at its
// own moment; once they have stopped it is exact.
extern "C" size_t heap_bytes_in_use(void) {
  size_t bytes = 0;
  for (Shard &s : shards) {
    lock(s);
    bytes += s.in_use;
    unlock(s);
  }
  return bytes;
}

// Each list is walked under its lock, so that no block is released under the
// walk; the threads that use that list wait for it, the others go on.
extern "C" int heap_intact(void) {
  if (damaged.load(std::memory_order_relaxed)) return 0;
  bool whole = true;
  for (Shard &s : shards) {
    lock(s);
    for (Header *h = s.live; h != nullptr && whole; h = h->next) whole = block_intact(h);
    unlock(s);
    if (!whole) return 0;
  }
  return 1;
}

extern "C" void heap_fail_after(unsigned long n) {
  fault_fired.store(false, std::memory_order_relaxed);
  fail_countdown.store(n, std::memory_order_relaxed);
}

extern "C" int heap_fault_fired(void) { return fault_fired.load(std::memory_order_relaxed) ? 1 : 0; }
