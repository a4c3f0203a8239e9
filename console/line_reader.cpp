#include "line_reader.h"

#include "writer.h"
#include "port/io.h"
#include "port/memrchr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

LineReader::LineReader(int fd, size_t block) : fd_(fd), block_(block < 2 ? 2 : block) {}

LineReader::~LineReader() { std::free(buf_); }

bool LineReader::read_would_wait() {
  if (regular_file_ < 0) regular_file_ = port_is_regular_file(fd_) ? 1 : 0;
  return regular_file_ == 0 && !port_input_ready(fd_);
}

// Makes room for at least half a block after end_ and reads once into it.
// False at the end of input or on a failure (error_ set).
bool LineReader::fill() {
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    whole_ = whole_ > start_ ? whole_ - start_ : 0;
    clean_ = clean_ > start_ ? clean_ - start_ : 0;
    after_line_ = after_line_ >= start_ ? after_line_ - start_ : kNowhere;
    start_ = 0;
  }
  // One byte stays spare for the NUL after a last line without newline.
  if (cap_ - end_ < block_ / 2 + 1) {
    size_t want = cap_ == 0 ? block_ : cap_ * 2;
    if (want < cap_) {
      error_ = ENOMEM;
      return false;
    }
    auto *grown = static_cast<char *>(std::realloc(buf_, want));
    if (grown == nullptr) {
      error_ = ENOMEM;
      return false;
    }
    buf_ = grown;
    cap_ = want;
  }
  if (tied_ != nullptr && (!tie_before_waits_only_ || read_would_wait())) tied_->flush();
  for (;;) {
    const ptrdiff_t got = port_read(fd_, buf_ + end_, cap_ - end_ - 1);
    if (got > 0) {
      const auto *nl = static_cast<const char *>(port_memrchr(buf_ + end_, '\n', static_cast<size_t>(got)));
      if (nl != nullptr) whole_ = static_cast<size_t>(nl - buf_) + 1;
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
}

// Whether the input's bytes from start_ to stop, which clean_ does not
// cover, may hold a NUL. Where lines are handed out one after another, the
// bytes after this line are looked at too, some kilobytes at once, so that
// most of the lines that follow are known clean without a look of their
// own. After lines passed over, the next may be passed over too: nothing
// is looked at, and the answer is that it may. This runs before the
// newline at stop is overwritten.
bool LineReader::nul_before(size_t stop) {
  constexpr size_t kAhead = size_t{16} << 10;
  constexpr int kInARow = 4;
  in_a_row_ = start_ == after_line_ ? in_a_row_ + 1 : 0;
  if (clean_ < start_) clean_ = start_;
  if (in_a_row_ < kInARow) return true;
  const size_t look = std::min(end_ - clean_, std::max(kAhead, stop - clean_));
  const auto *nul = static_cast<const char *>(std::memchr(buf_ + clean_, '\0', look));
  clean_ = nul != nullptr ? static_cast<size_t>(nul - buf_) : clean_ + look;
  return nul != nullptr && clean_ < stop;
}

ReadStatus LineReader::next(const char **line, size_t *len) {
  if (done_ != ReadStatus::line) return done_;
  for (;;) {
    if (scan_ < end_) {
      auto *nl = static_cast<char *>(std::memchr(buf_ + scan_, '\n', end_ - scan_));
      if (nl != nullptr) {
        const auto at = static_cast<size_t>(nl - buf_);
        holds_nul_ = at > clean_ && nul_before(at);
        *nl = '\0';
        *line = buf_ + start_;
        *len = at - start_;
        start_ = scan_ = after_line_ = at + 1;
        return ReadStatus::line;
      }
      scan_ = end_;
    }
    if (eof_ || !fill()) break;
  }
  if (error_ != 0) {
    done_ = ReadStatus::failed;
    return done_;
  }
  if (start_ < end_) {
    holds_nul_ = end_ > clean_ && nul_before(end_);
    buf_[end_] = '\0';
    *line = buf_ + start_;
    *len = end_ - start_;
    start_ = scan_ = end_;
    return ReadStatus::line;
  }
  done_ = ReadStatus::end;
  return done_;
}
