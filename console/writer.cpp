#include "writer.h"

#include "port/io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

Writer::Writer(int fd, size_t capacity) : fd_(fd) {
  if (capacity > 0) buf_ = static_cast<char *>(std::malloc(capacity));
  if (buf_ != nullptr) cap_ = capacity;
}

Writer::~Writer() {
  flush();
  std::free(buf_);
}

// Writes all of `bytes` to the descriptor, a partial write resumed, EINTR retried.
bool Writer::drain(const char *bytes, size_t len) {
  while (len > 0 && !failed_) {
    const ptrdiff_t done = port_write(fd_, bytes, len);
    if (done >= 0) {
      bytes += done;
      len -= static_cast<size_t>(done);
    } else if (errno != EINTR) {
      failed_ = true;
      error_ = errno;
    }
  }
  return !failed_;
}

bool Writer::flush() {
  if (used_ == 0 || failed_) {
    used_ = 0;
    return !failed_;
  }
  size_t len = used_;
  used_ = 0;
  return drain(buf_, len);
}

// What does not fit in the buffer, or a stream that has failed.
bool Writer::write_through(const void *bytes, size_t len) {
  if (failed_) return false;
  const char *p = static_cast<const char *>(bytes);
  if (!flush()) return false;
  // What would fill the buffer at least once goes out directly, with no copy.
  if (len >= cap_) return drain(p, len);
  std::memcpy(buf_, p, len);
  used_ = len;
  return true;
}

bool Writer::puts(const char *text) { return write(text, std::strlen(text)); }
