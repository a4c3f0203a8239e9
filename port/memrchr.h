// The last of a byte in a block, as memrchr finds it; memrchr itself where
// the C library has it (glibc, musl, the BSDs), since it reads a word at a
// time, and a plain loop where it does not (macOS, Windows).
#ifndef VARNEK_PORT_MEMRCHR_H
#define VARNEK_PORT_MEMRCHR_H

#include <string.h>

// The loop, on every system, so that the tests hold it to memrchr where both exist.
inline const void *port_memrchr_loop(const void *block, int byte, size_t len) {
  const unsigned char *const begin = static_cast<const unsigned char *>(block);
  const unsigned char want = static_cast<unsigned char>(byte);
  for (const unsigned char *p = begin + len; p != begin;)
    if (*--p == want) return p;
  return nullptr;
}

inline const void *port_memrchr(const void *block, int byte, size_t len) {
#if defined(VARNEK_HAVE_MEMRCHR)
  return memrchr(block, byte, len);
#else
  return port_memrchr_loop(block, byte, len);
#endif
}

#endif
