// What every fuzz target shares: cutting an input into fields, the bounds
// that keep one run within milliseconds, and a check that aborts loudly.
#ifndef VARNEK_FUZZ_INPUT_H
#define VARNEK_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Release builds drop assert(); a fuzz check must never be dropped.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace varnek_fuzz {

// The matcher's cost grows as the text's length to the power of the repeats
// in a row, so these bounds keep every run short; a timeout within them is a finding.
inline constexpr size_t kMaxPattern = 256;
inline constexpr size_t kMaxMask = 128;
inline constexpr size_t kMaxText = 64;
inline constexpr int kMaxRepeats = 4;

// An input is fields separated by NUL bytes; the last field keeps the rest,
// NULs included. A pattern or a mask cannot hold a NUL, so it is a fair cut.
struct Fields {
  const uint8_t *data;
  size_t size;

  std::string next() {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    std::string field(reinterpret_cast<const char *>(data), n);
    const size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return field;
  }
  std::string rest() {
    std::string field(reinterpret_cast<const char *>(data), size);
    data += size;
    size = 0;
    return field;
  }
  uint16_t flags() {
    uint16_t v = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = static_cast<uint16_t>(v << 8 | *data);
    return v;
  }
};

// Counts every byte that can make a repeat, escaped or not: an upper bound.
inline int repeat_count(const std::string &pattern) {
  int n = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' || c == '+' || c == '?' || (c == '{' && i > 0 && pattern[i - 1] == '\\')) ++n;
  }
  return n;
}

inline bool within_bounds(const std::string &pattern, const std::string &text) {
  return pattern.size() <= kMaxPattern && text.size() <= kMaxText && repeat_count(pattern) <= kMaxRepeats;
}

}  // namespace varnek_fuzz

#endif
