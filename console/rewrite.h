/* The files the programs read, and rewriting one in place: its new content
 * goes to a temporary file beside it, which takes its mode (and owner, where
 * the process may), is synced, and is renamed over it only once whole, so
 * that a failure or a signal at any moment leaves the original as it was.
 * Nothing here knows what the content is. */
#ifndef VARNEK_REWRITE_H
#define VARNEK_REWRITE_H

// A descriptor open for reading `path`, in binary mode where a system has
// another; -1 with errno set when it cannot be opened.
int open_input(const char *path);
void close_input(int fd);

// One file rewritten in place. Through a symbolic link the file it points
// at is rewritten, so that the link keeps pointing at the new content; a
// hard link is broken, the other names keeping the old content. Until
// commit() renames it, the new content is in `.NAME.trovex-XXXXXX` beside
// the file, which SIGINT, SIGTERM and SIGHUP remove before they end the
// process (SIGKILL leaves it, and the original whole).
class Rewrite {
 public:
  enum class Opened { ok, failed, not_regular };

  Rewrite() = default;
  ~Rewrite();  // abandon() unless committed
  Rewrite(const Rewrite &) = delete;
  Rewrite &operator=(const Rewrite &) = delete;

  // Opens `path` for reading and creates the temporary file; failed: error()
  // says why, and nothing was created.
  Opened open(const char *path);
  int input() const { return in_; }
  int output() const { return out_; }

  // Syncs the new content, gives it the original's mode and owner, keeps the
  // original as its name plus `suffix` (none when null), renames the new
  // content over it and syncs the folder. False, with error() and the
  // original as it was, when any step before the rename fails; backup_failed()
  // then says whether it was the backup's.
  bool commit(const char *suffix);
  // Closes and removes the temporary file; the original stays as it was.
  void abandon();

  int error() const { return error_; }
  bool backup_failed() const { return backup_failed_; }

 private:
  bool fail(int error);

  int in_ = -1;
  int out_ = -1;
  char *target_ = nullptr;  // the file rewritten, links resolved
  char *temp_ = nullptr;
  int error_ = 0;
  bool backup_failed_ = false;
};

#endif
