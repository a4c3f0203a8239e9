#include "filter_line.h"

#include "diag/diag.h"
#include "engine.h"

#include <cstring>

namespace {

// The output stream as the replace loop's output: it takes all it is given.
// A replacement is built straight into the stream's buffer where it fits,
// and on the heap, as the library hands it out, where it does not.
struct Stream {
  static constexpr bool kPlainLazy = false;  // worked out once per run
  static constexpr PatRecord kFirstRecord = kRecordKept;  // cleared once, as the run begins
  Writer &out;

  size_t text(const char *bytes, size_t n) {
    out.write(bytes, n);
    return n;
  }
  // Inline in the loop, where most replacements fit; the rest out of line.
  [[gnu::always_inline]] int16_t replace(const char *mask, const PatMatch &m, size_t *) {
    size_t room = 0, len = 0;
    char *at = out.space(&room);
    const int16_t built = pat_replace_into(mask, m, at, room, &len);
    if (built != PAT_OK) return built;
    if (len <= room) {
      out.commit(len);
      return PAT_OK;
    }
    return replace_long(mask, m, len);
  }
  [[gnu::noinline]] int16_t replace_long(const char *mask, const PatMatch &m, size_t len) {
    size_t room = 0;
    if (len <= out.capacity() && out.flush()) {
      char *at = out.space(&room);
      const int16_t built = pat_replace_into(mask, m, at, room, &len);
      if (built == PAT_OK && len <= room) out.commit(len);
      if (built != PAT_OK || len <= room) return built;
    }
    char *replacement = nullptr;
    const int16_t built = pat_replace_len(mask, m, &replacement, &len);
    if (built != PAT_OK) return built;
    out.write(replacement, len);
    heap_free(replacement);
    return PAT_OK;
  }
};

}  // namespace

LineFilter::LineFilter(const PatNode *pattern, const char *mask)
    : pattern_(pattern),
      mask_(mask),
      plain_(pat_mask_plain(mask)),
      memo_use_(pat_memo_use(pattern)) {}

LineFilter::~LineFilter() {
  if (begun_) pat_series_close(&all_.series);
}

// Filters the bytes [from, end) of one NUL-free piece; at_line_start only for the line's first.
// Inline in line(): most lines are one piece, and the call costs as much as the line's loop.
[[gnu::always_inline]] inline LineFilter::Piece LineFilter::piece(const char *from, const char *end, int at_line_start,
                                                                 Writer &out, Writer &err) {
  const auto len = static_cast<size_t>(end - from);
  if (begun_) {
    pat_replace_all_next_piece(&all_, memo_use_, from, len, at_line_start);
  } else {
    pat_replace_all_open(&all_, pattern_, mask_, plain_, from, len, at_line_start);
    begun_ = true;
  }
  Stream stream{out};
  const int16_t st = pat_replace_all_run(all_, stream);
  pat_series_close(&all_.series);  // what the piece's series took goes with it
  if (st == PAT_OK) return Piece::done;
  const char *text = all_.in_search != 0 ? filter_search_message(st) : filter_replace_message(st);
  if (text == nullptr) return Piece::line_cut;
  write_message(err, text);
  return Piece::stop;
}

// The first match of the piece [from, end) replaced and the rest of the
// line, up to line_end, copied; Piece::done when the piece has no match.
LineFilter::Piece LineFilter::first_only(const char *from, const char *end, const char *line_end,
                                         int at_line_start, Writer &out, Writer &err) {
  PatMatch m{};
  int16_t st = pat_search_len(pattern_, from, static_cast<size_t>(end - from), at_line_start, &m);
  if (st == PAT_NOMATCH) {
    out.write(from, static_cast<size_t>(end - from));
    return Piece::done;
  }
  const char *text = nullptr;
  if (st == PAT_OK) {
    out.write(from, static_cast<size_t>(m.start[0] - from));
    Stream stream{out};
    size_t need = 0;
    st = stream.replace(mask_, m, &need);
    if (st == PAT_OK) {
      out.write(m.end[0], static_cast<size_t>(line_end - m.end[0]));
      out.put('\n');
      return Piece::line_done;
    }
    text = filter_replace_message(st);
  } else {
    text = filter_search_message(st);
  }
  if (text == nullptr) return Piece::line_cut;
  write_message(err, text);
  return Piece::stop;
}

size_t LineFilter::first_match(const char *line, size_t len, size_t unsearched, bool nuls) const {
  const char *end = line + len;
  const char *from = line + unsearched;
  for (int first = unsearched == 0 ? 1 : 0;; first = 0) {
    auto *nul = nuls ? static_cast<const char *>(std::memchr(from, '\0', static_cast<size_t>(end - from))) : nullptr;
    const char *stop = nul != nullptr ? nul : end;
    PatMatch m{};
    const int16_t st = pat_search_len(pattern_, from, static_cast<size_t>(stop - from), first, &m);
    // Only in the piece that line() searches first may it begin later.
    if (st == PAT_OK && from == line + unsearched) return static_cast<size_t>(m.start[0] - line);
    if (st != PAT_NOMATCH) return unsearched;
    if (nul == nullptr) return kNoMatch;
    from = nul + 1;
  }
}

// A line in its pieces between NUL bytes (when `nuls` says it may hold
// any), each handed to `each(from, stop, at_line_start)` in turn with the
// NUL written after it, then the newline; the line's first `unsearched`
// bytes are copied first. False when a piece stops the run.
template <typename EachPiece>
[[gnu::always_inline]] inline bool LineFilter::in_pieces(const char *line, size_t len, Writer &out, size_t unsearched,
                                                         bool nuls, EachPiece each) {
  const char *end = line + len;
  out.write(line, unsearched);
  const char *from = line + unsearched;
  for (int first = unsearched == 0 ? 1 : 0;; first = 0) {
    auto *nul = nuls ? static_cast<const char *>(std::memchr(from, '\0', static_cast<size_t>(end - from))) : nullptr;
    const char *stop = nul != nullptr ? nul : end;
    switch (each(from, stop, first)) {
      case Piece::done: break;
      case Piece::line_done:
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

bool LineFilter::line(const char *line, size_t len, Writer &out, Writer &err, size_t unsearched, bool nuls) {
  return in_pieces(line, len, out, unsearched, nuls,
                   [&](const char *from, const char *stop, int first) { return piece(from, stop, first, out, err); });
}

bool LineFilter::first_line(const char *line, size_t len, Writer &out, Writer &err, size_t unsearched, bool nuls) {
  const char *end = line + len;
  return in_pieces(line, len, out, unsearched, nuls, [&](const char *from, const char *stop, int first) {
    return first_only(from, stop, end, first, out, err);
  });
}

bool filter_line(const PatNode *pattern, const char *mask, const char *line, size_t len, Writer &out,
                 Writer &err, size_t unsearched) {
  LineFilter filter(pattern, mask);
  return filter.line(line, len, out, err, unsearched);
}
