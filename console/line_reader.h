/* Lines of any length from a file descriptor, read in large blocks.
 *
 * The buffer comes from plain malloc, outside the heap layer's count, so that
 * it never shows as a leak. Lines hold any byte, NUL included. */
#ifndef VARNEK_LINE_READER_H
#define VARNEK_LINE_READER_H

#include <cstddef>

class Writer;

enum class ReadStatus {
  line,    // a line was handed out
  end,     // the input has ended; no line
  failed,  // a read failed (or the buffer could not grow); no line
};

class LineReader {
 public:
  static constexpr size_t kBlock = size_t{128} << 10;

  explicit LineReader(int fd, size_t block = kBlock);
  ~LineReader();
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // Hands out the next line without its newline: *line points at its *len
  // bytes, and line[*len] is a NUL, so a line without NUL bytes is also a C
  // string. Valid until the next call. A last line without a newline counts.
  // Once end or failed is returned, every later call returns the same.
  ReadStatus next(const char **line, size_t *len);
  // False when the line that next() handed out last holds no NUL byte of
  // the input, as a look at many lines at once found: a caller that splits
  // lines at NUL bytes then need not look at each. True when it may.
  bool may_hold_nul() const { return holds_nul_; }

  // The bytes already read that form whole lines, each with its newline,
  // from the next line on: for a caller that can pass over many lines at
  // once. Nothing is read; *len is 0 when no whole line is buffered.
  // Inline: a filter asks before every line.
  void whole_lines(const char **data, size_t *len) const {
    *data = buf_ + start_;
    *len = done_ == ReadStatus::line && whole_ > start_ ? whole_ - start_ : 0;
  }
  // Passes over the first len bytes of whole_lines, which end after a newline.
  void skip(size_t len) {
    start_ += len;
    if (scan_ < start_) scan_ = start_;
  }

  // errno of the failure (ENOMEM when the buffer could not grow); 0 otherwise.
  int error() const { return error_; }

  // A writer to flush before each read(2) that may block, so that a prompt
  // shows before its answer is awaited; null for none. With
  // `only_before_a_wait`, only before a read that would wait now: never on a
  // regular file, and on a pipe or a terminal only when no input is ready,
  // so that a filter's output still goes out in whole blocks while its input
  // keeps up, and each line at once when the input pauses.
  void tie(Writer *writer, bool only_before_a_wait = false) {
    tied_ = writer;
    tie_before_waits_only_ = only_before_a_wait;
  }

 private:
  bool fill();
  bool read_would_wait();
  bool nul_before(size_t stop);

  int fd_;
  size_t block_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scan_ = 0;   // bytes before this one hold no newline (from start_)
  size_t end_ = 0;    // one past the last byte read
  size_t whole_ = 0;  // one past the last newline read, or no more than start_
  size_t clean_ = 0;  // the bytes from start_ to this one hold no NUL of the input (none below start_)
  bool holds_nul_ = false;
  static constexpr size_t kNowhere = ~size_t{0};
  size_t after_line_ = kNowhere;  // one past the last line handed out
  int in_a_row_ = 0;              // lines handed out one after another, none passed over
  bool eof_ = false;
  ReadStatus done_ = ReadStatus::line;
  int error_ = 0;
  Writer *tied_ = nullptr;
  bool tie_before_waits_only_ = false;
  signed char regular_file_ = -1;  // whether fd_ reads a regular file; -1 until asked
};

#endif
