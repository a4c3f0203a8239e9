#include "rewrite.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min stays a function
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

int open_input(const char *path) { return ::open(path, O_RDONLY | O_BINARY); }

void close_input(int fd) { ::close(fd); }

namespace {

// The temporary file a signal must remove: set only while signals are held
// off, read by the handler alone.
const char *volatile pending_temp = nullptr;

extern "C" void remove_pending_temp(int signo) {
  if (const char *temp = pending_temp) ::unlink(temp);
  std::signal(signo, SIG_DFL);
  std::raise(signo);  // delivered as the handler returns: the process ends as the signal would end it
}

const int kStopSignals[] = {
  SIGINT, SIGTERM,
#ifdef SIGHUP
  SIGHUP,
#endif
};

// The handlers, once; a signal ignored when the program started (nohup)
// stays ignored.
void catch_stop_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  for (int signo : kStopSignals) {
#ifdef _WIN32
    if (std::signal(signo, remove_pending_temp) == SIG_IGN) std::signal(signo, SIG_IGN);
#else
    struct sigaction was {};
    if (sigaction(signo, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction now {};
    now.sa_handler = remove_pending_temp;
    sigemptyset(&now.sa_mask);
    for (int other : kStopSignals) sigaddset(&now.sa_mask, other);
    sigaction(signo, &now, nullptr);
#endif
  }
}

// Holds the stop signals off while pending_temp and the file it names
// change together.
class SignalsHeld {
 public:
#ifdef _WIN32
  SignalsHeld() {}
#else
  SignalsHeld() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int signo : kStopSignals) sigaddset(&stop, signo);
    sigprocmask(SIG_BLOCK, &stop, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
#endif
};

#ifndef _WIN32
char *copy_of(const char *text, size_t len) {
  auto *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}
#endif

// A file in which nothing matches is left untouched, its access time
// included, where the system lets the file's owner read it so.
int open_quietly(const char *path) {
#ifdef O_NOATIME
  const int fd = ::open(path, O_RDONLY | O_BINARY | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return open_input(path);
}

// Where `path` leads, links resolved, so that a symbolic link keeps pointing
// at the rewritten file.
char *resolved(const char *path) {
#ifdef _WIN32
  return _fullpath(nullptr, path, 0);
#else
  return realpath(path, nullptr);
#endif
}

// `.NAME.trovex-XXXXXX` beside `target`, created exclusively, so that
// nothing placed there first is written through; -1 with errno set.
int create_temp(const char *target, char **temp) {
  const char *slash = std::strrchr(target, '/');
#ifdef _WIN32
  if (const char *back = std::strrchr(target, '\\'); back != nullptr && (slash == nullptr || back > slash))
    slash = back;
#endif
  const size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;
  const char *name = target + dir_len;
  // A long name is cut, so that the temporary file's stays within the folder's limit.
  const size_t name_len = std::min<size_t>(std::strlen(name), 200);
  static const char kTag[] = ".trovex-XXXXXX";
  char *path = static_cast<char *>(std::malloc(dir_len + 1 + name_len + sizeof kTag));
  if (path == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(path, target, dir_len);
  path[dir_len] = '.';
  std::memcpy(path + dir_len + 1, name, name_len);
  std::memcpy(path + dir_len + 1 + name_len, kTag, sizeof kTag);
#ifdef _WIN32
  int fd = -1;
  if (_mktemp_s(path, std::strlen(path) + 1) == 0)
    fd = _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = mkstemp(path);
#endif
  if (fd < 0) {
    const int error = errno;
    std::free(path);
    errno = error;
    return -1;
  }
  *temp = path;
  return fd;
}

bool sync_file(int fd) {
#ifdef _WIN32
  return _commit(fd) == 0;
#else
  return ::fsync(fd) == 0;
#endif
}

// The folder's entry for the rename reaches the disk too. A file system
// that cannot sync a folder says so, and the rename stands all the same.
void sync_folder(const char *target) {
#ifndef _WIN32
  const char *slash = std::strrchr(target, '/');
  char *dir = slash == nullptr ? copy_of(".", 1)
                               : copy_of(target, slash == target ? 1 : static_cast<size_t>(slash - target));
  if (dir == nullptr) return;
  const int fd = ::open(dir, O_RDONLY);
  std::free(dir);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#else
  (void)target;
#endif
}

// The original's mode, and its owner where the process may give it: a
// file of mode 0600 must not become readable by others.
bool copy_mode(int from, int to) {
#ifdef _WIN32
  (void)from;
  (void)to;
  return true;
#else
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  // The owner first: a change of owner may clear the set-id bits.
  if (::fchown(to, st.st_uid, st.st_gid) != 0) (void)!::fchown(to, static_cast<uid_t>(-1), st.st_gid);
  return ::fchmod(to, st.st_mode & 07777) == 0;
#endif
}

// The original kept under its name plus the suffix: a second name for it
// where the system has hard links, so that the original's own name never
// goes missing, not even for a moment.
bool keep_backup(const char *target, const char *suffix) {
  const size_t len = std::strlen(target), extra = std::strlen(suffix);
  char *backup = static_cast<char *>(std::malloc(len + extra + 1));
  if (backup == nullptr) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(backup, target, len);
  std::memcpy(backup + len, suffix, extra + 1);
#ifdef _WIN32
  const bool kept = CopyFileA(target, backup, FALSE) != 0;
  if (!kept) errno = EACCES;
#else
  if (::unlink(backup) != 0 && errno != ENOENT) {
    const int error = errno;
    std::free(backup);
    errno = error;
    return false;
  }
  const bool kept = ::link(target, backup) == 0;
#endif
  const int error = errno;
  std::free(backup);
  errno = error;
  return kept;
}

// The new content over the original in one step.
bool replace_file(const char *temp, const char *target) {
#ifdef _WIN32
  if (MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
  errno = EACCES;
  return false;
#else
  return std::rename(temp, target) == 0;
#endif
}

}  // namespace

Rewrite::~Rewrite() { abandon(); }

bool Rewrite::fail(int error) {
  error_ = error;
  abandon();
  return false;
}

Rewrite::Opened Rewrite::open(const char *path) {
  target_ = resolved(path);
  if (target_ == nullptr) {
    fail(errno);
    return Opened::failed;
  }
  in_ = open_quietly(target_);
  if (in_ < 0) {
    fail(errno);
    return Opened::failed;
  }
  struct stat st {};
  if (::fstat(in_, &st) != 0) {
    fail(errno);
    return Opened::failed;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(0);
    return Opened::not_regular;
  }
  catch_stop_signals();
  SignalsHeld held;
  out_ = create_temp(target_, &temp_);
  if (out_ < 0) {
    fail(errno);
    return Opened::failed;
  }
  pending_temp = temp_;
  return Opened::ok;
}

bool Rewrite::commit(const char *suffix) {
  if (out_ < 0 || temp_ == nullptr) return fail(EBADF);
  if (!copy_mode(in_, out_) || !sync_file(out_)) return fail(errno);
  const int out = out_;
  out_ = -1;
  if (::close(out) != 0) return fail(errno);
  // Windows replaces no file that is open, not even for reading; the
  // original has been read whole by now on every system.
  ::close(in_);
  in_ = -1;
  if (suffix != nullptr && !keep_backup(target_, suffix)) {
    backup_failed_ = true;
    return fail(errno);
  }
  {
    SignalsHeld held;
    if (!replace_file(temp_, target_)) return fail(errno);
    pending_temp = nullptr;
  }
  sync_folder(target_);
  std::free(temp_);
  temp_ = nullptr;
  abandon();
  return true;
}

void Rewrite::abandon() {
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  if (temp_ != nullptr) {
    SignalsHeld held;
    ::unlink(temp_);
    pending_temp = nullptr;
    std::free(temp_);
    temp_ = nullptr;
  }
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  std::free(target_);
  target_ = nullptr;
}
