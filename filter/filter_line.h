/* One line's filtering in trovex: every match replaced, the rest copied. */
#ifndef VARNEK_FILTER_LINE_H
#define VARNEK_FILTER_LINE_H

#include "console/writer.h"
#include "varnek.h"

#include <cstddef>
#include <cstdint>

namespace varnek {
enum class MemoUse : uint8_t;
}

// Writes the `len` bytes of `line` to `out` with every match of `pattern`
// replaced by what `mask` yields for it, then a newline. NUL bytes split the
// line into pieces searched one by one and are copied through. A failure
// that must stop the run writes its message to `err` and returns false; the
// line then ends where the failure struck, without its rest and newline.
// The first `unsearched` bytes, in which the caller knows that no match can
// begin, are copied without a search.
bool filter_line(const PatNode *pattern, const char *mask, const char *line, size_t len, Writer &out,
                 Writer &err, size_t unsearched = 0);

// filter_line for a run of many lines with one pattern and one mask: what
// every piece of every line would work out anew is worked out once.
class LineFilter {
 public:
  LineFilter(const PatNode *pattern, const char *mask);
  ~LineFilter();
  LineFilter(const LineFilter &) = delete;
  LineFilter &operator=(const LineFilter &) = delete;

  // `nuls` false: the caller knows that the line holds no NUL byte.
  bool line(const char *line, size_t len, Writer &out, Writer &err, size_t unsearched = 0, bool nuls = true);
  // line() with at most the line's first match replaced, the rest copied.
  bool first_line(const char *line, size_t len, Writer &out, Writer &err, size_t unsearched = 0, bool nuls = true);

  // Whether line() would replace a match in the line, for a caller that
  // drops lines without one or must know that nothing matched: kNoMatch, or
  // the `unsearched` to hand line(), which then need not search again the
  // bytes before the first match. A failed search answers `unsearched`, so
  // that line() meets the failure and reports it.
  static constexpr size_t kNoMatch = ~size_t{0};
  size_t first_match(const char *line, size_t len, size_t unsearched, bool nuls = true) const;

 private:
  enum class Piece { done, line_done, line_cut, stop };
  Piece piece(const char *from, const char *end, int at_line_start, Writer &out, Writer &err);
  Piece first_only(const char *from, const char *end, const char *line_end, int at_line_start, Writer &out,
                   Writer &err);
  template <typename EachPiece>
  static bool in_pieces(const char *line, size_t len, Writer &out, size_t unsearched, bool nuls, EachPiece each);

  const PatNode *pattern_;
  const char *mask_;
  size_t plain_;
  varnek::MemoUse memo_use_;  // the same for every piece's series
  bool begun_ = false;
  PatReplaceAll all_;
};

#endif
