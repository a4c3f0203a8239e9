#include "filter_line.h"

#include "diag/diag.h"
#include "engine.h"

#include <cstring>

namespace {

enum class Piece { done, line_cut, stop };

// Ends the series on every way out of a piece.
struct Series {
  PatSeries s;
  bool compiled;
  Series(const PatNode *pattern, const char *from, const char *end)
      : compiled(pat_series_open(&s, pattern, from, static_cast<size_t>(end - from))) {}
  ~Series() { pat_series_close(&s); }
  Series(const Series &) = delete;
  Series &operator=(const Series &) = delete;
};

// Builds the replacement straight into the output buffer where it fits, and
// on the heap, as the library hands it out, where it does not.
int16_t write_replacement(const char *mask, size_t plain, const PatMatch &m, Writer &out) {
  // A mask without a backslash or a bar is its own text, whatever the match.
  if (mask != nullptr && mask[plain] == '\0') {
    out.write(mask, plain);
    return PAT_OK;
  }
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

// Filters the bytes [from, end) of one NUL-free piece; at_line_start only for the line's first.
Piece filter_piece(const PatNode *pattern, const char *mask, size_t plain, const char *from, const char *end,
                   int at_line_start, Writer &out, Writer &err) {
  const char *pos = from;
  // One series for the piece: what a search learns of it serves the next.
  Series series(pattern, from, end);
  while (pos < end) {  // a search never starts at the end of the text
    PatMatch m;
    const int16_t found = series.compiled ? pat_series_next(series.s, pos, at_line_start, &m)
                                          : pat_series_search(&series.s, static_cast<size_t>(pos - from), at_line_start, &m);
    at_line_start = 0;
    if (found == PAT_NOMATCH) break;
    if (found != PAT_OK) {
      if (const char *text = filter_search_message(found)) {
        write_message(err, text);
        return Piece::stop;
      }
      return Piece::line_cut;
    }
    out.write(pos, static_cast<size_t>(m.start[0] - pos));
    const int16_t built = write_replacement(mask, plain, m, out);
    if (built != PAT_OK) {
      if (const char *text = filter_replace_message(built)) {
        write_message(err, text);
        return Piece::stop;
      }
      return Piece::line_cut;
    }
    pos = m.end[0];
    // An empty match would be found again at once: copy the byte it stands before and step past it.
    if (m.end[0] == m.start[0] && pos < end) out.put(*pos++);
  }
  out.write(pos, static_cast<size_t>(end - pos));
  return Piece::done;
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
