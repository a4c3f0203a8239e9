#include "line_reader.h"

#include "writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

LineReader::LineReader(int fd, size_t block) : fd_(fd), block_(block < 2 ? 2 : block) {}

LineReader::~LineReader() { std::free(buf_); }

// Makes room for at least half a block after end_ and reads once into it.
// False at the end of input or on a failure (error_ set).
bool LineReader::fill() {
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    whole_ = whole_ > start_ ? whole_ - start_ : 0;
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
  if (tied_ != nullptr) tied_->flush();
  for (;;) {
    ssize_t got = ::read(fd_, buf_ + end_, cap_ - end_ - 1);
    if (got > 0) {
      const auto *nl = static_cast<const char *>(memrchr(buf_ + end_, '\n', static_cast<size_t>(got)));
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

ReadStatus LineReader::next(const char **line, size_t *len) {
  if (done_ != ReadStatus::line) return done_;
  for (;;) {
    if (scan_ < end_) {
      auto *nl = static_cast<char *>(std::memchr(buf_ + scan_, '\n', end_ - scan_));
      if (nl != nullptr) {
        *nl = '\0';
        *line = buf_ + start_;
        *len = static_cast<size_t>(nl - (buf_ + start_));
        start_ = scan_ = static_cast<size_t>(nl - buf_) + 1;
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
    buf_[end_] = '\0';
    *line = buf_ + start_;
    *len = end_ - start_;
    start_ = scan_ = end_;
    return ReadStatus::line;
  }
  done_ = ReadStatus::end;
  return done_;
}

void LineReader::whole_lines(const char **data, size_t *len) const {
  *data = buf_ + start_;
  *len = done_ == ReadStatus::line && whole_ > start_ ? whole_ - start_ : 0;
}

void LineReader::skip(size_t len) {
  start_ += len;
  if (scan_ < start_) scan_ = start_;
}
