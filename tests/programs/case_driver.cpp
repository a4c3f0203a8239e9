// Runs one end-to-end case: case_driver PROGRAM CASE-FILE. Spawns PROGRAM with
// the case's arguments and input, and compares its standard output, standard
// error and exit with the case's. Exit 0 when all agree. PROGRAM may be a
// command of several words, the program last, for a program that runs under
// an emulator or wine: case_driver qemu-s390x -L /usr/s390x-linux-gnu trovex CASE.
#include "case_file.h"
#include "port/pipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Checked before each poll in run(), and a poll waits at most a second, so a silent program is
// killed within about a second past this.
constexpr int kTimeoutMs = 60000;

struct Result {
  std::string out, err;
  int status = 0;
};

// A shown \n is followed by a real line break, so the dump keeps its lines; a tab comes out as
// \x09.
std::string shown(const std::string &bytes, size_t from, size_t count) {
  std::string s;
  for (size_t i = from; i < bytes.size() && i < from + count; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') s += "\\\\";
    else if (c == '\n') s += "\\n\n";
    else if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

// When one text is the start of the other, the scan stops at the shorter length, so a missing tail
// is reported there. A difference at byte 250 gives from = 50, and both dumps show bytes 50 to
// 649.
bool same(const char *name, const std::string &want, const std::string &got) {
  if (want == got) return true;
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t from = at > 200 ? at - 200 : 0;
  std::fprintf(stderr, "%s differs at byte %zu (expected %zu bytes, got %zu)\n", name, at, want.size(),
               got.size());
  std::fprintf(stderr, "--- expected from byte %zu:\n%s\n--- got:\n%s\n---\n", from,
               shown(want, from, 600).c_str(), shown(got, from, 600).c_str());
  return false;
}

// False means that the program could not be run to its end or timed out; wrong output or a wrong
// exit still gives true and is left to main. A descriptor of -1 marks a pipe that was never made
// or is already closed.
bool run(const std::vector<std::string> &command, const Case &c, Result *r) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
  if (port_pipe_cloexec(err) != 0) return false;
  // The program must not inherit in[1]: holding the write end of its own input, it would never
  // read end of file.
  if (c.in_path.empty() && port_pipe_cloexec(in) != 0) return false;
  if (c.out_path.empty() && port_pipe_cloexec(out) != 0) return false;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (c.in_path.empty()) posix_spawn_file_actions_adddup2(&files, in[0], 0);
  else posix_spawn_file_actions_addopen(&files, 0, c.in_path.c_str(), O_RDONLY, 0);
  if (c.out_path.empty()) posix_spawn_file_actions_adddup2(&files, out[1], 1);
  else posix_spawn_file_actions_addopen(&files, 1, c.out_path.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, err[1], 2);

  // The driver ignores SIGPIPE; the program must meet it at its default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  // The mask and the default set take effect only with these flags. An ignored signal stays
  // ignored across exec, so without the second flag the program would get EPIPE instead of dying
  // by SIGPIPE.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string &program = command.front();
  std::vector<char *> argv;
  for (const std::string &w : command) argv.push_back(const_cast<char *>(w.c_str()));
  for (const std::string &a : c.args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // With out[1] or err[1] still open here, the reads below would never meet end of file; with
  // in[0] open, writes to a program that has gone would not fail.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
    return false;
  }

  size_t written = 0;
  if (in[1] >= 0 && c.in.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  // poll promises only some room: a blocking write of a long input could stall here while the
  // program stalls on its own full output pipe.
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  char chunk[65536];
  while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000 - 800 =
    // 1200 ms.
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent > kTimeoutMs) {
      kill(pid, SIGKILL);
      std::fprintf(stderr, "timed out after %d ms\n", kTimeoutMs);
      waitpid(pid, nullptr, 0);
      return false;
    }
    if (poll(fds, 3, 1000) < 0 && errno != EINTR) return false;
    if (in[1] >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], c.in.data() + written, c.in.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A program that stops reading early is no fault of the driver's.
      if (written == c.in.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(in[1]);
        in[1] = -1;
      }
    }
    for (int k = 1; k <= 2; ++k) {
      int &fd = k == 1 ? out[0] : err[0];
      // A hangup is read as well, since bytes may still be waiting in the pipe; the end shows only
      // when read gives 0.
      if (fd < 0 || !(fds[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      std::string &into = k == 1 ? r->out : r->err;
      size_t room = sizeof chunk;
      // Never reads past the limit: with out_limit 10 and 6 bytes held, room is 4. At a limit of 0
      // room is 0, no read is made, and n = 0 closes the pipe as end of file would.
      if (k == 1 && c.out_limit >= 0) room = std::min(room, static_cast<size_t>(c.out_limit) - into.size());
      ssize_t n = room == 0 ? 0 : read(fd, chunk, room);
      if (n > 0) into.append(chunk, static_cast<size_t>(n));
      // Closing at the limit leaves the pipe without a reader, so a further write by the program
      // raises SIGPIPE.
      const bool full = k == 1 && c.out_limit >= 0 && into.size() == static_cast<size_t>(c.out_limit);
      if (n == 0 || full || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    }
  }
  while (waitpid(pid, &r->status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A fresh folder for a case's files, made the working directory: the
// program names its files as the case does.
bool make_folder(const Case &c, std::string *folder) {
  const char *tmp = std::getenv("TMPDIR");
  *folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnek_case_XXXXXX";
  // mkdtemp fills in the Xs in place, so *folder holds the real name that folder_holds later
  // removes.
  if (mkdtemp(folder->data()) == nullptr || chdir(folder->c_str()) != 0) return false;
  for (const auto &[name, bytes] : c.files) {
    std::ofstream f(name, std::ios::binary);
    f << bytes;
    if (!f) return false;
  }
  return true;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Where the case names files after the run, the folder must hold them, each
// with its bytes, and nothing else (no temporary file left behind). It is
// removed.
bool folder_holds(const Case &c, const std::string &folder) {
  bool ok = true;
  std::vector<std::string> found;
  if (DIR *dir = opendir(".")) {
    while (const dirent *e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
    closedir(dir);
  }
  for (const auto &[name, bytes] : c.files_after) {
    if (std::find(found.begin(), found.end(), name) == found.end()) {
      std::fprintf(stderr, "file %s is missing after the run\n", name.c_str());
      ok = false;
    } else {
      // same() stands before the && so that it runs, and reports, even after an earlier mismatch;
      // main does likewise.
      ok = same(("file " + name).c_str(), bytes, slurp(name)) && ok;
    }
  }
  for (const std::string &name : found) {
    const bool named = std::any_of(c.files_after.begin(), c.files_after.end(),
                                   [&](const auto &f) { return f.first == name; });
    // With no file-after in the case, leftovers are not judged, only removed.
    if (!named && !c.files_after.empty()) {
      std::fprintf(stderr, "file %s is left after the run\n", name.c_str());
      ok = false;
    }
    unlink(name.c_str());
  }
  if (chdir("/") != 0 || rmdir(folder.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
  return ok;
}

}  // namespace

// Exits 2 when the usage is wrong or the case cannot be read or parsed, and 1 when the run fails
// or a result differs. The case is read before make_folder changes the working directory, since
// case_path may be relative.
int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: case_driver PROGRAM... CASE-FILE\n");
    return 2;
  }
  // Otherwise a program that quits without reading all its input could kill the driver at its next
  // write.
  std::signal(SIGPIPE, SIG_IGN);
  const char *const case_path = argv[argc - 1];
  std::ifstream file(case_path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", case_path);
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  Case c;
  std::string why;
  if (!parse_case(text.str(), &c, &why)) {
    std::fprintf(stderr, "%s: bad case, %s\n", case_path, why.c_str());
    return 2;
  }
  // The command's paths are named from where the driver started, before it
  // moves into the case's folder.
  std::vector<std::string> command(argv + 1, argv + argc - 1);
  for (std::string &word : command) {
    // A word such as -L has no slash and stays as it is; so does one that realpath cannot resolve.
    if (word.find('/') == std::string::npos) continue;
    if (char *full = realpath(word.c_str(), nullptr)) {
      word = full;
      std::free(full);
    }
  }
  std::string folder;
  if (c.folder && !make_folder(c, &folder)) {
    std::fprintf(stderr, "cannot make the case's files in %s\n", folder.c_str());
    return 1;
  }
  Result r;
  if (!run(command, c, &r)) return 1;
  bool ok = !c.folder || folder_holds(c, folder);
  // With out_path both sides are empty here, as parse_case refuses a case with both out-path and
  // out lines.
  ok = same("standard output", c.out, r.out) && ok;
  ok = same("standard error", c.err, r.err) && ok;
  // An expected signal takes the place of the exit status, which is then not looked at.
  if (c.signal != 0) {
    if (!WIFSIGNALED(r.status) || WTERMSIG(r.status) != c.signal) {
      std::fprintf(stderr, "expected death by signal %d; wait status %#x\n", c.signal, r.status);
      ok = false;
    }
  } else if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != c.exit_status) {
    if (WIFSIGNALED(r.status))
      std::fprintf(stderr, "expected exit %d; killed by signal %d\n", c.exit_status, WTERMSIG(r.status));
    else
      std::fprintf(stderr, "expected exit %d; got %d\n", c.exit_status, WEXITSTATUS(r.status));
    ok = false;
  }
  return ok ? 0 : 1;
}
