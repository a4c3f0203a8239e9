/* Byte classes and escape helpers shared by the compiler, the matcher and the
 * replacement builder. Callers of the library use varnek.h.
 * Classes are ASCII only: bytes 0x80..0xFF are never digits or letters and
 * never change case, whatever the locale. */
#ifndef VARNEK_BYTES_H
#define VARNEK_BYTES_H

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnek {

inline constexpr char pat_esc_letters[] = "btrnxX";

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_letter(unsigned char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The letters of pat_esc_letters, tested without a call: masks test one per reference.
constexpr bool is_esc_letter(unsigned char c) {
  return c == 'b' || c == 't' || c == 'r' || c == 'n' || c == 'x' || c == 'X';
}

constexpr unsigned char esc_char(unsigned char c) {
  switch (c) {
    case 'b': return 0x08;
    case 't': return 0x09;
    case 'r': return 0x0D;
    case 'n': return 0x0A;
    default:  return 0x00;
  }
}

// Only ever given a hex digit.
constexpr int hex_value(unsigned char c) {
  if (is_digit(c)) return c - 0x30;
  if (c > 'F') return c - 0x57;
  return c - 0x37;
}

// The value of the two hex digits at p, or -1. Stops at the first non-digit,
// so it never reads past a terminating NUL.
inline int hex_pair(const char *p) {
  auto hi = static_cast<unsigned char>(p[0]);
  if (!is_hex_digit(hi)) return -1;
  auto lo = static_cast<unsigned char>(p[1]);
  if (!is_hex_digit(lo)) return -1;
  return 16 * hex_value(hi) + hex_value(lo);
}

constexpr unsigned char up_letter(unsigned char c) {
  return is_letter(c) ? static_cast<unsigned char>(c & 0xDF) : c;
}
constexpr unsigned char low_letter(unsigned char c) {
  return is_letter(c) ? static_cast<unsigned char>(c | 0x20) : c;
}

// Whether byte b is `is` under the case mask `either`: 0x20 lets a letter
// (`is` in lower case) stand in either case, 0 asks for the byte itself.
constexpr bool masked_equal(unsigned char b, unsigned char either, unsigned char is) { return (b | either) == is; }

// The same for the first n (1..16) of the 16 bytes at p, which must all be
// readable, against is[] and either[] (16 bytes each): at once where the
// processor has 16-byte vectors.
inline bool masked_equal16(const char *p, const unsigned char *is, const unsigned char *either, int n) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i cases = _mm_loadu_si128(reinterpret_cast<const __m128i *>(either));
  const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i *>(is));
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, cases), want)));
  const unsigned wanted = (2u << (n - 1)) - 1;
  return (same & wanted) == wanted;
#else
  for (int k = 0; k < n; ++k)
    if (!masked_equal(static_cast<unsigned char>(p[k]), either[k], is[k])) return false;
  return true;
#endif
}

// A case-blind back-reference's test of a captured byte against a text byte.
constexpr bool fold_equal(unsigned char captured, unsigned char text) {
  return captured == text || (is_letter(text) && (captured & 0xDF) == (text & 0xDF));
}

}  // namespace varnek

#endif
