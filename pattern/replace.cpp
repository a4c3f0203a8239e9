// The replacement builder: a measuring pass, one allocation of exactly the
// measured size, and a filling pass that reads the mask by the same rules.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "heap.h"
#include "engine.h"
#include "nodes.h"

using namespace varnek;

namespace {

// The largest slice position, and the last position of a reference that
// names none: beyond every capture, so that it runs to the capture's end.
constexpr int64_t kSliceMax = INT64_MAX;

// A length past what size_t counts: no block or buffer can hold it, so it is
// refused as the heap refuses a block it has not got.
constexpr size_t kTooLong = SIZE_MAX;

size_t add_length(size_t count, size_t k) {
  size_t sum;
  return __builtin_add_overflow(count, k, &sum) ? kTooLong : sum;
}

unsigned char byte_at(const char *p) { return static_cast<unsigned char>(*p); }

enum class Justify { none, left, centre, right };

}  // namespace

// Reads the digits at p as a decimal number, saturating, into *number (0
// when there are none); returns the position after them.
const char *parse_decimal(const char *p, int64_t *number) {
  int64_t n = 0;
  for (; is_digit(byte_at(p)); ++p) {
    const int d = byte_at(p) - '0';
    n = n > (kSliceMax - d) / 10 ? kSliceMax : n * 10 + d;
  }
  *number = n;
  return p;
}

// Reads a slice at p into *first and *last, preset by the caller; p itself
// when p holds no '(', null for a malformed slice, else the byte after ')'.
const char *parse_slice(const char *p, int64_t *first, int64_t *last) {
  if (*p != '(') return p;
  ++p;
  int64_t n = 0, m = 0;
  if (is_digit(byte_at(p))) {
    p = parse_decimal(p, &n);
    if (*p == ')') {
      *first = *last = n;
      return p + 1;
    }
    if (*p != ',') return nullptr;
    ++p;
    if (*p == ')') {
      *first = n;  // the last position stays where it was
      return p + 1;
    }
    if (!is_digit(byte_at(p))) return nullptr;
    p = parse_decimal(p, &m);
    if (*p != ')') return nullptr;
    *first = std::min(n, m);
    *last = std::max(n, m);
    return p + 1;
  }
  if (*p != ',') return nullptr;
  ++p;
  if (*p == ')') {
    *first = 0;
    return p + 1;
  }
  if (!is_digit(byte_at(p))) return nullptr;
  p = parse_decimal(p, &m);
  if (*p != ')') return nullptr;
  *first = 0;
  *last = m;
  return p + 1;
}

namespace {

// One pass over the selected alternative. Measuring (out null) counts the
// bytes into *n; filling writes the first cap of them at out and counts
// them all. Both read the same elements, by the same options. A count that
// size_t cannot hold stays at kTooLong.
int16_t run_pass(const char *p, const PatMatch &match, uint16_t opts, char *out, size_t cap, size_t *n) {
  const bool fill = out != nullptr;
  const bool alt_masks = pat_opt(opts, OPT_ALT_MASKS), escapes = pat_opt(opts, OPT_ESCAPES);
  const bool case_mods = pat_opt(opts, OPT_CASE_MODS), slices = pat_opt(opts, OPT_SLICES);
  const bool captures = pat_opt(opts, OPT_MASK_CAPTURES);
  size_t count = 0;
  bool bad_hex = false;
  auto put = [&](unsigned char c) {
    if (fill && count < cap) out[count] = static_cast<char>(c);
    count += count != kTooLong ? 1 : 0;
  };
  // A capture's bytes as they are; most are a few bytes, cheaper copied
  // in a loop than by a call.
  auto put_bytes = [&](const char *from, size_t k) {
    if (fill && count < cap) {
      const size_t w = std::min(k, cap - count);
      if (w <= 16) {
        for (size_t i = 0; i < w; ++i) out[count + i] = from[i];
      } else {
        std::memcpy(out + count, from, w);
      }
    }
    count = add_length(count, k);
  };
  while (*p != '\0' && !(alt_masks && *p == '|')) {
    if (*p != '\\') {
      put(byte_at(p++));
      continue;
    }
    const unsigned char e = byte_at(p + 1);
    if (is_digit(e)) {
      // The commonest element, a whole capture: no escape, modifier or
      // slice begins with a digit, so the general path below would read
      // it the same.
      const int d = e - '0';
      if (!captures && d != 0) return PAT_ECAPTURE;
      p += 2;
      const char *from = match.start[d];
      if (from != nullptr) put_bytes(from, static_cast<size_t>(match.end[d] - from));
      continue;
    }
    if (e == '\0') return PAT_EESCAPE;
    if (alt_masks && e == '|') {
      put('|');
      p += 2;
      continue;
    }
    if (escapes && is_esc_letter(e)) {
      if (e != 'x' && e != 'X') {
        put(esc_char(e));
        p += 2;
        continue;
      }
      // The digits are examined only while filling, and a bad pair is
      // reported only after the rest of the mask is read: a pass that fills
      // as it measures must first meet every fault that measuring finds.
      int v = 0;
      if (fill) {
        v = hex_pair(p + 2);
        if (v < 0) {
          bad_hex = true;
          v = 0;
        }
      }
      put(static_cast<unsigned char>(v));
      p += 2;
      for (int i = 0; i < 2 && *p != '\0'; ++i) ++p;  // a short escape stops at the NUL
      continue;
    }
    const char *after = p + 1;
    const char *q = after;
    char modifier = 0;
    if (case_mods && (*q == '+' || *q == '-' || *q == '=' || *q == '_')) modifier = *q++;
    int64_t first = 0, last = kSliceMax;
    if (slices) {
      q = parse_slice(q, &first, &last);
      if (q == nullptr) return PAT_ERANGE;
    }
    if (!is_digit(byte_at(q))) {
      // No reference: the byte after the backslash stands for itself, and
      // what followed it is read again as text.
      put(e);
      p = after + 1;
      continue;
    }
    const int d = byte_at(q) - '0';
    if (!captures && d != 0) return PAT_ECAPTURE;
    p = q + 1;
    const char *from = match.start[d];
    const int64_t length = from == nullptr ? 0 : match.end[d] - from;
    const int64_t stop = last < length ? last + 1 : length;
    if (stop <= first) continue;
    const auto k = static_cast<size_t>(stop - first);
    // Measuring needs only the length, and a reference without a case
    // change is its capture's bytes as they are.
    if (!fill || modifier == 0) {
      put_bytes(from + first, k);
      continue;
    }
    // Only the bytes that fit are changed one by one; the rest are counted,
    // so that a pass that fills as it measures costs no more per byte.
    const char *in = from + first;
    const size_t w = count < cap ? std::min(k, cap - count) : 0;
    for (size_t i = 0; i < w; ++i) {
      unsigned char c = byte_at(in + i);
      switch (modifier) {
        case '+': c = up_letter(c); break;
        case '-': c = low_letter(c); break;
        case '=': c = i == 0 ? up_letter(c) : low_letter(c); break;
        case '_': c = ' '; break;
        default: break;
      }
      out[count + i] = static_cast<char>(c);
    }
    count = add_length(count, k);
  }
  *n = count;
  return bad_hex ? PAT_EHEX : PAT_OK;
}

}  // namespace

namespace {

// The alternative of the mask that a match uses, with its justification.
struct Layout {
  // The option table, read once: were the filling pass to read it again, a
  // change from another thread between the passes could make it write more
  // than was measured, past the end of its block.
  uint16_t opts = pat_opts_now();
  const char *text;    // where the elements begin
  Justify mode = Justify::none;
  size_t n = 0;        // the result's length, padding included
  size_t pad = 0;      // blanks that justification adds
};

// Selects the alternative and reads its prefix.
int16_t choose(const char *mask, const PatMatch &match, Layout *layout) {
  const char *text = mask;
  if (pat_opt(layout->opts, OPT_ALT_MASKS) && match.alt >= 0) {
    const char *q = mask;
    for (int i = 0; *q != '\0' && i < match.alt;) {
      while (*q != '\0' && *q != '|') q += (q[0] == '\\' && q[1] == '|') ? 2 : 1;
      if (*q == '|') {
        text = ++q;
        ++i;
      }
    }
  }
  if (pat_opt(layout->opts, OPT_JUSTIFY) && text[0] == '\\') {
    if (text[1] == '\0') return PAT_EESCAPE;
    switch (text[1]) {
      case 'L': layout->mode = Justify::left; break;
      case 'C': layout->mode = Justify::centre; break;
      case 'R': layout->mode = Justify::right; break;
      default: break;
    }
    if (layout->mode != Justify::none) text += 2;
  }
  layout->text = text;
  return PAT_OK;
}

// Measures the chosen alternative, with its justification.
int16_t measure(const PatMatch &match, Layout *layout) {
  const int64_t width = match.end[0] - match.start[0];
  const int16_t status = run_pass(layout->text, match, layout->opts, nullptr, 0, &layout->n);
  if (status != PAT_OK) return status;
  if (layout->mode != Justify::none && width > 0 && layout->n < static_cast<size_t>(width)) {
    layout->pad = static_cast<size_t>(width) - layout->n;
    layout->n = static_cast<size_t>(width);
  }
  return PAT_OK;
}

// Writes the n bytes that measure counted into block.
int16_t fill(const Layout &layout, const PatMatch &match, char *block) {
  const size_t before = layout.mode == Justify::right ? layout.pad
                        : layout.mode == Justify::centre ? layout.pad / 2 : 0;
  size_t written = 0;
  int16_t status = run_pass(layout.text, match, layout.opts, block + before, layout.n - layout.pad, &written);
  if (status != PAT_OK) return status;
  assert(before + written + (layout.pad - before) == layout.n);
  // Most replacements have no padding: no call for none.
  if (layout.pad != 0) {
    std::fill_n(block, before, ' ');
    std::fill_n(block + before + written, layout.pad - before, ' ');
  }
  return PAT_OK;
}

// Without justification: one pass writes the text into a buffer on the
// stack as it measures it, and a short one, which most are, is copied into
// its block from there. A longer one is written again into its block. A bad
// hex escape still costs the allocation, as where measuring comes first.
int16_t replace_unjustified(const Layout &layout, const PatMatch &match, char **out, size_t *len) {
  char local[256];
  size_t n = 0;
  const int16_t status = run_pass(layout.text, match, layout.opts, local, sizeof local, &n);
  if (status != PAT_OK && status != PAT_EHEX) return status;
  char *block = n == kTooLong ? nullptr : static_cast<char *>(heap_alloc(n + 1));
  *out = block;
  if (block == nullptr) return PAT_ENOMEM;
  if (status != PAT_OK) {
    heap_free(block);
    *out = nullptr;  // not left pointing at a released block
    return status;
  }
  if (n <= sizeof local) {
    std::memcpy(block, local, n);
  } else {
    size_t again = 0;
    run_pass(layout.text, match, layout.opts, block, n, &again);
    assert(again == n);
  }
  block[n] = '\0';
  if (len != nullptr) *len = n;
  return PAT_OK;
}

}  // namespace

extern "C" int16_t pat_replace_len(const char *mask, PatMatch match, char **out, size_t *len) {
  if (mask == nullptr || out == nullptr) return PAT_ENULL;
  const size_t plain = pat_mask_plain(mask);
  if (mask[plain] == '\0') {
    // Without a backslash or a bar the mask is its own text, whatever the
    // match and the options: no pass over it is needed.
    char *block = static_cast<char *>(heap_alloc(plain + 1));
    *out = block;
    if (block == nullptr) return PAT_ENOMEM;
    std::memcpy(block, mask, plain + 1);
    if (len != nullptr) *len = plain;
    return PAT_OK;
  }
  Layout layout;
  int16_t status = choose(mask, match, &layout);
  if (status != PAT_OK) return status;
  if (layout.mode == Justify::none) return replace_unjustified(layout, match, out, len);
  status = measure(match, &layout);
  if (status != PAT_OK) return status;
  char *block = layout.n == kTooLong ? nullptr : static_cast<char *>(heap_alloc(layout.n + 1));
  *out = block;
  if (block == nullptr) return PAT_ENOMEM;
  status = fill(layout, match, block);
  if (status != PAT_OK) {
    heap_free(block);
    *out = nullptr;  // not left pointing at a released block
    return status;
  }
  block[layout.n] = '\0';
  if (len != nullptr) *len = layout.n;
  return PAT_OK;
}

extern "C" int16_t pat_replace(const char *mask, PatMatch match, char **out) {
  return pat_replace_len(mask, match, out, nullptr);
}

int16_t pat_replace_into(const char *mask, const PatMatch &match, char *buf, size_t cap, size_t *len) {
  if (mask == nullptr || len == nullptr) return PAT_ENULL;
  Layout layout;
  int16_t status = choose(mask, match, &layout);
  if (status != PAT_OK) return status;
  // Without justification nothing comes before the elements: one pass
  // writes what fits and measures the rest. A text too long for any buffer
  // fails as its block would in pat_replace_len, before a bad hex escape.
  if (layout.mode == Justify::none) {
    status = run_pass(layout.text, match, layout.opts, buf, cap, len);
    if ((status == PAT_OK || status == PAT_EHEX) && *len == kTooLong) return PAT_ENOMEM;
    return status;
  }
  status = measure(match, &layout);
  if (status != PAT_OK) return status;
  if (layout.n == kTooLong) return PAT_ENOMEM;
  *len = layout.n;
  if (layout.n > cap) return PAT_OK;  // the caller makes room and asks again
  return fill(layout, match, buf);
}
