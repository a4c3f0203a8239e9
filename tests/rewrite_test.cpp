// trovex -i on real files in a folder of the test's own: what the rewrite
// keeps (mode, owner, links, time stamps), and that no failure or signal at
// any moment loses the original.
//
// POSIX only: fork, rlimits, signals, symbolic and hard links. A Windows
// build leaves this file out (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "tests/emulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kTrovex = VARNEK_TROVEX;

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spill(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  ASSERT_TRUE(f.good()) << path;
}

struct Ran {
  int status = -1;  // exit status, or -1 when killed
  int signal = 0;   // the signal that ended it
  std::string err;
};

class Rewriting : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnek_rewrite_XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    for (const std::string &name : names()) unlink(path(name).c_str());
    rmdir(dir_.c_str());
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir_.c_str())) {
      while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // trovex ARGS in the folder, started, not waited for; `file_limit` > 0 sets
  // RLIMIT_FSIZE with SIGXFSZ ignored, so that a write past it fails as on a full disk.
  pid_t start(const std::vector<std::string> &args, long file_limit = 0) {
    const std::string err_path = path(".stderr");
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir_.c_str()) != 0) _exit(120);
    // A shell that started the tests in the background (or nohup) ignores some
    // of them, and trovex rightly keeps a signal ignored that it was given so.
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) _exit(121);
    if (file_limit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
    }
    // A cross build's trovex runs through its emulator, whose words are
    // held apart by '|' in VARNEK_EMULATOR (empty in a native build).
    std::vector<std::string> command = varnek_test::emulator_words(VARNEK_EMULATOR);
    command.push_back(kTrovex);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(123);
  }

  Ran wait_for(pid_t pid) {
    Ran r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return r;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.err = slurp(path(".stderr"));
    unlink(path(".stderr").c_str());
    return r;
  }

  Ran run(const std::vector<std::string> &args, long file_limit = 0) { return wait_for(start(args, file_limit)); }

  // The temporary files trovex left in the folder.
  std::vector<std::string> temps() const {
    std::vector<std::string> found;
    for (const std::string &name : names())
      if (name.find(".trovex-") != std::string::npos) found.push_back(name);
    return found;
  }

  std::string dir_;
};

// A file of mode 0600 stays unreadable to others, and keeps its owner where
// the process may give it (as root).
TEST_F(Rewriting, KeepsTheModeAndTheOwner) {
  spill(path("secret"), "pass=old\n");
  ASSERT_EQ(chmod(path("secret").c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path("secret").c_str(), 4321, 4321), 0);
  }
  const Ran r = run({"old", "new", "-i", "secret"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("secret")), "pass=new\n");
  struct stat st {};
  ASSERT_EQ(stat(path("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// Through a symbolic link the file it points at is rewritten, and the link
// stays a link; a hard link is broken: the other name keeps the old content.
TEST_F(Rewriting, FollowsASymbolicLinkAndBreaksAHardLink) {
  spill(path("target"), "a\n");
  ASSERT_EQ(symlink("target", path("soft").c_str()), 0);
  ASSERT_EQ(link(path("target").c_str(), path("hard").c_str()), 0);
  const Ran r = run({"a", "b", "-i", "soft"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat(path("soft").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(path("target")), "b\n");
  EXPECT_EQ(slurp(path("hard")), "a\n");
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// A file in which nothing matched is not rewritten: the same inode, its
// time stamps as they were (the access time too, though it was read, where
// the system lets the owner read so), and no backup.
TEST_F(Rewriting, LeavesAFileWithoutAMatchUntouched) {
  spill(path("plain"), "nothing to see\n");
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("plain").c_str(), old, 0), 0);
  struct stat before {}, after {};
  ASSERT_EQ(stat(path("plain").c_str(), &before), 0);
  const Ran r = run({"zzz", "y", "-i.bak", "plain"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(path("plain").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
#ifdef O_NOATIME  // elsewhere a read may set the access time
  EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
#endif
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(names(), std::vector<std::string>{"plain"});
}

// Where the temporary file cannot be made, the file is named with the reason
// and stays as it was. Root may write anywhere, so the test needs another user.
TEST_F(Rewriting, AReadOnlyFolderLeavesTheFileAsItWas) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  spill(path("f"), "abc\n");
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  const Ran r = run({"a", "A", "-i", path("f")});
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SERIOUS: Failed editing " + path("f") + ": Permission denied.\n");
  EXPECT_EQ(slurp(path("f")), "abc\n");
}

// A backup that cannot be kept (a folder has its name) stops the run before
// the rename: the file stays as it was, and its temporary file goes.
TEST_F(Rewriting, ABackupThatCannotBeKeptLeavesTheFileAsItWas) {
  spill(path("f"), "abc\n");
  ASSERT_EQ(mkdir(path("f.bak").c_str(), 0700), 0);
  const Ran r = run({"a", "A", "-i.bak", "f"});
  rmdir(path("f.bak").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SERIOUS: Failed keeping a backup of f: Is a directory.\n");
  EXPECT_EQ(slurp(path("f")), "abc\n");
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// A disk that fills midway (a file-size limit, as the tests may not run as
// root): the file stays byte for byte, its temporary file goes, the file done
// before it stays done, and the run stops there.
TEST_F(Rewriting, AFullDiskLeavesTheFileAsItWas) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a file that grows\n";
  spill(path("small"), "grows\n");
  spill(path("big"), big);
  spill(path("after"), "grows\n");
  const Ran r = run({"grows", "grows, and grows", "-i", "small", "big", "after"}, 64 << 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "SERIOUS: Failed writing big: File too large.\n");
  EXPECT_EQ(slurp(path("small")), "grows, and grows\n");
  EXPECT_TRUE(slurp(path("big")) == big);
  EXPECT_EQ(slurp(path("after")), "grows\n");
  EXPECT_EQ(temps(), std::vector<std::string>{});
}

// A signal midway: SIGINT, SIGTERM and SIGHUP remove the temporary file and
// end the run as they would any program; SIGKILL leaves it, named for what it
// is. Either way the original is whole. The signal is sent once the new
// content has begun to show in the temporary file.
TEST_F(Rewriting, ASignalMidwayLeavesTheOriginalWhole) {
  std::string big;
  while (big.size() < (size_t{24} << 20)) big += "a line with an o or two in it\n";
  spill(path("big"), big);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signo));
    const pid_t pid = start({"o", "0", "-i", "big"});
    // Polls without a pause: the run takes far longer than a look.
    bool begun = false;
    for (int looks = 0; !begun && looks < 1000000; ++looks) {
      for (const std::string &name : temps()) {
        struct stat st {};
        if (stat(path(name).c_str(), &st) == 0 && st.st_size >= (1 << 20)) begun = true;
      }
      if (!begun) sched_yield();
    }
    ASSERT_TRUE(begun) << "the run ended before the signal could be sent";
    ASSERT_EQ(kill(pid, signo), 0);
    const Ran r = wait_for(pid);
    EXPECT_EQ(r.signal, signo);
    EXPECT_TRUE(slurp(path("big")) == big);
    const std::vector<std::string> left = temps();
    if (signo == SIGKILL) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(".big.trovex-", 0), 0u) << left[0];
      unlink(path(left[0]).c_str());
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
}

}  // namespace
