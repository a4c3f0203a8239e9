#include "filter_line.h"

#include "diag/diag.h"
#include "engine.h"

#include <cstring>

namespace {

enum class Piece { done, line_cut, stop };

// Ends the piece's series on every way out of it.
struct ReplaceAll {
  PatReplaceAll r;
  ReplaceAll(const PatNode *pattern, const char *mask, size_t plain, const char *from, const char *end,
             int at_line_start) {
    pat_replace_all_open(&r, pattern, mask, plain, from, static_cast<size_t>(end - from), at_line_start);
  }
  ~ReplaceAll() { pat_series_close(&r.series); }
  ReplaceAll(const ReplaceAll &) = delete;
  ReplaceAll &operator=(const ReplaceAll &) = delete;
};

// The output stream as the replace loop's output: it takes all it is given.
// A replacement is built straight into the stream's buffer where it fits,
// and on the heap, as the library hands it out, where it does not.
struct Stream {
  Writer &out;

  size_t text(const char *bytes, size_t n) {
    out.write(bytes, n);
    return n;
  }
  int16_t replace(const char *mask, const PatMatch &m, size_t *) {
    size_t room = 0, len = 0;
    char *at = out.space(&room);
    int16_t built = pat_replace_into(mask, m, at, room, &len);
    if (built != PAT_OK) return built;
    if (len <= room) {
      out.commit(len);
      return PAT_OK;
    }
    if (len <= out.capacity() && out.flush()) {
      at = out.space(&room);
      built = pat_replace_into(mask, m, at, room, &len);
      if (built == PAT_OK && len <= room) out.commit(len);
      if (built != PAT_OK || len <= room) return built;
    }
    char *replacement = nullptr;
    built = pat_replace_len(mask, m, &replacement, &len);
    if (built != PAT_OK) return built;
    out.write(replacement, len);
    heap_free(replacement);
    return PAT_OK;
  }
};

// Filters the bytes [from, end) of one NUL-free piece; at_line_start only for the line's first.
Piece filter_piece(const PatNode *pattern, const char *mask, size_t plain, const char *from, const char *end,
                   int at_line_start, Writer &out, Writer &err) {
  ReplaceAll all(pattern, mask, plain, from, end, at_line_start);
  Stream stream{out};
  const int16_t st = pat_replace_all_run(all.r, stream);
  if (st == PAT_OK) return Piece::done;
  const char *text = all.r.in_search != 0 ? filter_search_message(st) : filter_replace_message(st);
  if (text == nullptr) return Piece::line_cut;
  write_message(err, text);
  return Piece::stop;
}

}  // namespace

size_t mask_plain(const char *mask) { return mask != nullptr ? std::strcspn(mask, "\\|") : 0; }

bool filter_line(const PatNode *pattern, const char *mask, const char *line, size_t len, Writer &out,
                 Writer &err, size_t unsearched, size_t plain) {
  if (plain == SIZE_MAX) plain = mask_plain(mask);
  const char *end = line + len;
  out.write(line, unsearched);
  const char *from = line + unsearched;
  for (int first = unsearched == 0 ? 1 : 0;; first = 0) {
    auto *nul = static_cast<const char *>(std::memchr(from, '\0', static_cast<size_t>(end - from)));
    const char *stop = nul != nullptr ? nul : end;
    switch (filter_piece(pattern, mask, plain, from, stop, first, out, err)) {
      case Piece::done: break;
      case Piece::line_cut: return true;
      case Piece::stop: return false;
    }
    if (nul == nullptr) break;
    out.put('\0');
    from = nul + 1;
  }
  out.put('\n');
  return true;
}
