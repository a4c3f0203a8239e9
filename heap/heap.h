/* The heap layer: a counting, checking allocator over malloc.
 *
 * Every block carries a header (its size, a guard word, links to the other
 * live blocks) and a trailing guard, so that an integrity walk can check every
 * live block. The library allocates from here and the programs measure it;
 * buffers that must never show as leaks use plain malloc instead.
 * Every operation may be called from any thread at any time, and a block may
 * be released by a thread other than the one that took it: the count and the
 * live blocks are process-wide, kept in lists that change under locks. */
#ifndef VARNEK_HEAP_H
#define VARNEK_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block of at least `size` bytes (0 is allowed), or null when none can be had. */
void  *heap_alloc(size_t size);
/* Releases a block from heap_alloc; null does nothing. A pointer whose guards
 * are wrong is not released: the heap is marked damaged instead. */
void   heap_free(void *block);
/* Bytes held by live blocks as kept: sizes asked for plus header, guard and
 * rounding; every thread's blocks together. */
size_t heap_bytes_in_use(void);
/* Nonzero when every live block's guards are whole and no bad release was
 * seen. Other threads may allocate and release meanwhile: they wait while
 * the walk runs. */
int    heap_intact(void);

/* Fault injection for tests: the n-th next allocation in the process fails
 * (n >= 1), once, whichever thread makes it; n = 0 switches the injector off.
 * With other threads allocating, which allocation that is depends on their
 * timing: a test that needs a given one arms it while only one thread works. */
void   heap_fail_after(unsigned long n);
/* Nonzero when the injector made an allocation fail since it was last armed. */
int    heap_fault_fired(void);

#ifdef __cplusplus
}
#endif

#endif
