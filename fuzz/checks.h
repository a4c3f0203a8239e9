// The invariants the fuzz targets hold the library to, one function per
// operation, so that the options target can run the same checks as the others.
#ifndef VARNEK_FUZZ_CHECKS_H
#define VARNEK_FUZZ_CHECKS_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "heap/heap.h"
#include "pattern/engine.h"
#include "pattern/memo.h"
#include "pattern/nodes.h"

namespace varnek_fuzz {

// Compiles `pattern`; null unless it compiled. Checks the status and the
// error position whatever the outcome.
inline PatNode *checked_compile(const std::string &pattern, int16_t *status = nullptr) {
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  const int16_t st = pat_compile(pattern.c_str(), &root, &errpos);
  if (status != nullptr) *status = st;
  FUZZ_CHECK(st != PAT_ENULL && st != PAT_ENOMEM && st != PAT_ECORRUPT);
  FUZZ_CHECK(st >= PAT_OK && st <= PAT_ELIMIT);
  if (st != PAT_OK) {
    FUZZ_CHECK(root == nullptr);
    FUZZ_CHECK(errpos >= pattern.c_str() && errpos <= pattern.c_str() + pattern.size());
    return nullptr;
  }
  FUZZ_CHECK(root != nullptr && root->kind == NODE_ROOT && errpos == nullptr);
  return root;
}

// The same compile with its n-th allocation failing: memory runs out, or the
// syntax error that comes before that allocation is found; nothing stays behind.
inline void check_compile_out_of_memory(const std::string &pattern, unsigned long n, int16_t normal) {
  const size_t before = heap_bytes_in_use();
  PatNode *root = nullptr;
  const char *errpos = nullptr;
  heap_fail_after(n);
  const int16_t st = pat_compile(pattern.c_str(), &root, &errpos);
  const bool fired = heap_fault_fired() != 0;
  heap_fail_after(0);
  if (fired) {
    FUZZ_CHECK(st == PAT_ENOMEM || (st == normal && st != PAT_OK));
    FUZZ_CHECK(root == nullptr);
  } else {
    FUZZ_CHECK(st == normal);
    pat_free(&root);
  }
  FUZZ_CHECK(heap_bytes_in_use() == before);
  FUZZ_CHECK(heap_intact());
}

inline int top_level_alternatives(const PatNode *root) {
  int n = 0;
  for (const PatNode *b = root->next; b != nullptr; b = b->arg.chain) ++n;
  return n;
}

// A record as offsets into its text, so that two searches of copies compare.
struct Offsets {
  int alt;
  ptrdiff_t start[10], end[10];
  bool operator==(const Offsets &) const = default;
};

inline Offsets offsets(const PatMatch &m, const char *text) {
  Offsets o{m.alt, {}, {}};
  for (int k = 0; k < 10; ++k) {
    o.start[k] = m.start[k] == nullptr ? -1 : m.start[k] - text;
    o.end[k] = m.end[k] == nullptr ? -1 : m.end[k] - text;
  }
  return o;
}

inline void check_record(int16_t st, const PatMatch &m, const char *text, size_t len, const PatNode *root) {
  FUZZ_CHECK(st == PAT_OK || st == PAT_NOMATCH);
  const char *end = text + len;
  if (st != PAT_OK) {
    FUZZ_CHECK(m.alt == -1 && m.start[0] == nullptr && m.end[0] == nullptr);
    return;
  }
  FUZZ_CHECK(m.alt >= 0 && m.alt < top_level_alternatives(root));
  FUZZ_CHECK(m.start[0] != nullptr && m.end[0] != nullptr);
  FUZZ_CHECK(text <= m.start[0] && m.start[0] <= m.end[0] && m.end[0] <= end);
  FUZZ_CHECK(m.start[0] < end);  // a search never starts at the end of the text
  FUZZ_CHECK(m.end[0] - m.start[0] >= root->arg.value);  // the minimum length is a lower bound
  for (int k = 1; k < 10; ++k) {
    FUZZ_CHECK((m.start[k] == nullptr) == (m.end[k] == nullptr));
    if (m.start[k] != nullptr) FUZZ_CHECK(text <= m.start[k] && m.start[k] <= m.end[k] && m.end[k] <= end);
  }
}

// After PAT_OK two searches agree on the whole record; after a failure on
// alt and the match's bounds, the captures holding what the trials that ran left.
inline void check_same_result(int16_t st, const Offsets &a, const Offsets &b) {
  if (st == PAT_OK) {
    FUZZ_CHECK(a == b);
  } else {
    FUZZ_CHECK(a.alt == b.alt && a.start[0] == b.start[0] && a.end[0] == b.end[0]);
  }
}

// Searches a block of exactly the text's length, so that a read past its end is caught.
inline int16_t search_exact(const PatNode *root, const std::string &text, int bol, PatMatch *m,
                            std::unique_ptr<char[]> &block) {
  block.reset(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  return pat_search_len(root, block.get(), text.size(), bol, m);
}

inline void check_search(PatNode *root, const std::string &text) {
  Offsets found[2];
  for (int bol = 0; bol < 2; ++bol) {
    std::unique_ptr<char[]> block;
    PatMatch m;
    const int16_t st = search_exact(root, text, bol, &m, block);
    check_record(st, m, block.get(), text.size(), root);
    found[bol] = offsets(m, block.get());

    // The search plan only skips positions: trying every one finds the same.
    varnek::force(root, varnek::Forced::kEveryStart);
    PatMatch every;
    const int16_t st_every = pat_search_len(root, block.get(), text.size(), bol, &every);
    varnek::force(root, varnek::Forced::kChoice);
    FUZZ_CHECK(st_every == st);
    check_same_result(st, offsets(every, block.get()), found[bol]);

    // The memo changes how much a search works, never what it finds.
    for (varnek::Forced engine : {varnek::Forced::kProgram, varnek::Forced::kWalk, varnek::Forced::kMemo}) {
      varnek::force(root, engine);
      PatMatch other;
      const int16_t st_other = pat_search_len(root, block.get(), text.size(), bol, &other);
      varnek::force(root, varnek::Forced::kChoice);
      FUZZ_CHECK(st_other == st);
      check_same_result(st, offsets(other, block.get()), found[bol]);
    }

    // The NUL-terminated search sees the text up to its first NUL.
    const size_t head = std::strlen(text.c_str());
    PatMatch by_string, by_length;
    const int16_t st_string = pat_search(root, text.c_str(), bol, &by_string);
    const int16_t st_length = pat_search_len(root, text.c_str(), head, bol, &by_length);
    FUZZ_CHECK(st_string == st_length);
    FUZZ_CHECK(offsets(by_string, text.c_str()) == offsets(by_length, text.c_str()));
  }
  // At-line-start only adds chances at the first byte: elsewhere both agree.
  if (found[1].alt >= 0 && found[1].start[0] > 0) FUZZ_CHECK(found[1] == found[0]);
  if (found[0].alt >= 0) FUZZ_CHECK(found[1].alt >= 0 && found[1].start[0] <= found[0].start[0]);
}

// The first candidate of a block of lines: no line before the one it points
// into holds a match, and none at all when it is null.
inline void check_first_candidate(const PatNode *root, const std::string &text) {
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  const char *end = block.get() + text.size();
  const char *candidate = pat_first_candidate(root, block.get(), text.size());
  FUZZ_CHECK(candidate == nullptr || (block.get() <= candidate && candidate <= end));
  for (const char *line = block.get(); line < end;) {
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char *stop = nl == nullptr ? end : nl;
    if (candidate != nullptr && candidate <= stop) break;  // the candidate's own line
    PatMatch m;
    FUZZ_CHECK(pat_search_len(root, line, static_cast<size_t>(stop - line), 1, &m) == PAT_NOMATCH);
    line = stop + 1;
  }
}

// What a block of `size` bytes costs the heap count, found by asking it.
inline size_t kept_for(size_t size) {
  const size_t before = heap_bytes_in_use();
  void *probe = heap_alloc(size);
  FUZZ_CHECK(probe != nullptr);
  const size_t kept = heap_bytes_in_use() - before;
  heap_free(probe);
  return kept;
}

// Into a caller's buffer, as the filter builds its replacements: the same
// text when it fits; when it does not, nothing written or the text's first
// cap bytes, and never a byte past cap; no allocation either way. `st` and
// `len` are what pat_replace_len gave.
inline void check_replace_into(const char *mask, const PatMatch &m, int16_t st, size_t len) {
  char *expected = nullptr;
  size_t expected_len = 0;
  if (st == PAT_OK) FUZZ_CHECK(pat_replace_len(mask, m, &expected, &expected_len) == PAT_OK);
  const size_t before = heap_bytes_in_use();
  for (size_t cap : {size_t{0}, len / 2, len, len + 1}) {
    std::unique_ptr<char[]> buf(new char[cap + 1]);
    std::memset(buf.get(), 0x5A, cap + 1);
    size_t got = 0;
    const int16_t into = pat_replace_into(mask, m, buf.get(), cap, &got);
    FUZZ_CHECK(heap_bytes_in_use() == before);
    if (st != PAT_OK && st != PAT_EHEX) {
      FUZZ_CHECK(into == st);
      continue;
    }
    if (st == PAT_EHEX) {
      FUZZ_CHECK(into == PAT_EHEX || (into == PAT_OK && got > cap));
      continue;
    }
    FUZZ_CHECK(into == PAT_OK && got == expected_len);
    if (got <= cap) {
      FUZZ_CHECK(std::memcmp(buf.get(), expected, got) == 0);
      for (size_t i = got; i <= cap; ++i) FUZZ_CHECK(buf[i] == 0x5A);
    } else {
      bool untouched = true;
      for (size_t i = 0; i < cap; ++i) untouched = untouched && buf[i] == 0x5A;
      FUZZ_CHECK(untouched || std::memcmp(buf.get(), expected, cap) == 0);
      FUZZ_CHECK(buf[cap] == 0x5A);
    }
  }
  heap_free(expected);
}

inline void check_replace(const char *mask, const PatMatch &m) {
  const size_t before = heap_bytes_in_use();
  char *out = nullptr;
  size_t len = 0;
  const int16_t st = pat_replace_len(mask, m, &out, &len);
  FUZZ_CHECK(st == PAT_OK || st == PAT_ERANGE || st == PAT_EESCAPE || st == PAT_EHEX || st == PAT_ECAPTURE);
  if (st == PAT_OK) {
    // One block of exactly the text's length plus its NUL.
    FUZZ_CHECK(heap_bytes_in_use() - before == kept_for(len + 1));
    FUZZ_CHECK(out[len] == '\0');
    FUZZ_CHECK(heap_intact());
    char *again = nullptr;
    FUZZ_CHECK(pat_replace(mask, m, &again) == PAT_OK);
    FUZZ_CHECK(std::memcmp(out, again, len + 1) == 0);
    heap_free(again);
    heap_free(out);
  }
  check_replace_into(mask, m, st, len);
  FUZZ_CHECK(heap_bytes_in_use() == before);

  // Its one allocation failing: faults of the measuring pass still come
  // first, and a bad hex escape is found only after the allocation.
  out = reinterpret_cast<char *>(&len);
  heap_fail_after(1);
  const int16_t short_of_memory = pat_replace_len(mask, m, &out, &len);
  heap_fail_after(0);
  if (st == PAT_OK || st == PAT_EHEX) {
    FUZZ_CHECK(short_of_memory == PAT_ENOMEM && out == nullptr);
  } else {
    FUZZ_CHECK(short_of_memory == st);
  }
  FUZZ_CHECK(heap_bytes_in_use() == before);
}

// Every match of a line in turn, as the filter finds them, each replaced.
inline void check_replace_all(const PatNode *root, const std::string &text, const char *mask) {
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  const char *end = block.get() + text.size();
  const char *p = block.get();
  for (int bol = 1; p < end; bol = 0) {
    PatMatch m;
    const int16_t st = pat_search_len(root, p, static_cast<size_t>(end - p), bol, &m);
    FUZZ_CHECK(st == PAT_OK || st == PAT_NOMATCH);
    if (st != PAT_OK) break;
    check_replace(mask, m);
    p = m.end[0] == m.start[0] ? m.end[0] + 1 : m.end[0];
  }
}

inline void check_free(PatNode **root, size_t heap_before) {
  FUZZ_CHECK(pat_free(root) == PAT_OK);
  FUZZ_CHECK(*root == nullptr);
  FUZZ_CHECK(heap_bytes_in_use() == heap_before);
  FUZZ_CHECK(heap_intact());
}

}  // namespace varnek_fuzz

#endif
