/* Buffered output to a file descriptor that catches every write error.
 *
 * The buffer comes from plain malloc, outside the heap layer's count; when it
 * cannot be had, every write goes straight to the descriptor. A failure is
 * remembered: later writes are dropped, so that the caller can report it once. */
#ifndef VARNEK_WRITER_H
#define VARNEK_WRITER_H

#include <cstddef>
#include <cstring>

class Writer {
 public:
  static constexpr size_t kBlock = size_t{128} << 10;

  explicit Writer(int fd, size_t capacity = kBlock);
  ~Writer();  // flushes; a failure there is only remembered
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // Each returns false once any write on this stream has failed.
  // Inline while it fits: filters write a short piece or two per match.
  bool write(const void *bytes, size_t len) {
    if (len > cap_ - used_ || failed_) return write_through(bytes, len);
    if (len <= 8) {
      // Byte by byte: the gap between matches and a short mask cost less so than a call.
      const auto *from = static_cast<const char *>(bytes);
      for (char *to = buf_ + used_, *stop = to + len; to != stop;) *to++ = *from++;
    } else {
      std::memcpy(buf_ + used_, bytes, len);
    }
    used_ += len;
    return true;
  }
  bool put(char c) {
    if (used_ < cap_ && !failed_) {
      buf_[used_++] = c;
      return true;
    }
    return write_through(&c, 1);
  }
  bool puts(const char *text);  // without a newline
  bool flush();

  // The free space at the end of the buffer, for a caller that writes in
  // place: *room bytes at the pointer returned; commit() what was written.
  char *space(size_t *room) {
    *room = failed_ ? 0 : cap_ - used_;
    return buf_ + used_;
  }
  void commit(size_t len) { used_ += len; }
  size_t capacity() const { return cap_; }

  // From now on every write is dropped, as after a failure, and nothing
  // reaches the descriptor: for output that a caller chose to throw away.
  void discard() { failed_ = true; }

  bool failed() const { return failed_; }
  int error() const { return error_; }  // errno of the failure, 0 while none
  int fd() const { return fd_; }

 private:
  bool write_through(const void *bytes, size_t len);
  bool drain(const char *bytes, size_t len);

  int fd_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

#endif
