/*
 * Runs a Python FUSE script as a child process that mounts a folder over a fresh temporary tree,
 * and tears it all down again. The constructor creates root/backing and root/folder and starts the
 * script with a pipe on its descriptor 3. The folder counts as mounted only when the script writes
 * "ready" and a newline and the folder then lies on another device than its parent. The destructor
 * unmounts, waits for the child, kills it if needed, and removes the tree only once nothing is
 * mounted there.
 */
#include "support/case_folding_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace taleno::testing {
namespace fs = std::filesystem;
namespace {

// Debian's interpreter, where python3-fusepy installs its module (a python3
// earlier on PATH may be another installation without it).
constexpr const char* kPython = "/usr/bin/python3";
// The script's path comes from the TALENO_CASE_FOLDING_FS macro.
constexpr const char* kScript = TALENO_CASE_FOLDING_FS;
// The file system's own start on a loaded machine; a bound, not a wait.
constexpr auto kMountBound = std::chrono::seconds(60);
// Bounds the wait for the child to exit after unmounting, and again after SIGKILL.
constexpr auto kExitBound = std::chrono::seconds(30);

// The argv pointers borrow from args, so args must outlive the call. posix_spawnp searches PATH
// only when argv[0] has no slash, and -1 means the child could not be started.
pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int run(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn(args, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Answers -1 when the child could not start or was killed by a signal, and otherwise its exit
  // status. Its output is thrown away.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the child has exited, at most `bound`; true when it has.
bool reaped(pid_t pid, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as gone. Otherwise the
    // check repeats every 5 ms until the deadline.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Also false when either stat fails, so a missing folder never counts as mounted.
bool is_mount_point(const fs::path& dir) {
  struct stat inner{}, outer{};
  return ::stat(dir.c_str(), &inner) == 0 && ::stat(dir.parent_path().c_str(), &outer) == 0 &&
         inner.st_dev != outer.st_dev;
}

}  // namespace

std::optional<std::string> CaseFoldingFolder::unavailable() {
  struct stat st{};
  // Only a missing device counts as unavailable. Any other stat failure is left to the mount
  // attempt, which reports it through error_.
  if (::stat("/dev/fuse", &st) != 0 && errno == ENOENT)
    return std::string("no /dev/fuse on this machine: a case-insensitive folder needs the kernel's FUSE device");
  return std::nullopt;
}

CaseFoldingFolder::CaseFoldingFolder() {
  std::string tmpl = (fs::temp_directory_path() / "taleno-casefold-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl becomes the new folder's path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "mkdtemp: " + std::string(std::strerror(errno));
    return;
  }
  root_ = tmpl;
  backing_ = root_ / "backing";
  mount_ = root_ / "folder";
  fs::create_directory(backing_);
  fs::create_directory(mount_);
  const fs::path log = root_ / "fs.log";

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The write end becomes descriptor 3 of the child, without close-on-exec.
  ::posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // "3" tells the script which descriptor to answer on. The parent then closes its own write end,
  // so that end of file arrives as soon as the child's copy closes.
  pid_ = spawn({kPython, kScript, backing_.string(), mount_.string(), "3"}, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (pid_ < 0) {
    ::close(ready[0]);
    error_ = std::string("cannot start ") + kPython;
    return;
  }

  // "ready" arrives once the kernel talks to the file system; an end of file
  // means it died first.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kMountBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Every pass waits only the time left before one fixed deadline, so retries after EINTR never
    // stretch the bound.
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
    // Reading stops at the first newline, and anything other than exactly "ready\n" counts as
    // failure.
    if (said.find('\n') != std::string::npos) break;
  }
  ::close(ready[0]);
  mounted_ = said == "ready\n" && is_mount_point(mount_);
  if (!mounted_)
    error_ = "the case-insensitive folder did not mount at " + mount_.string() + " (" + kPython + " " + kScript +
             "; python3-fusepy and fuse3 are in scripts/setup): " + read_file(log);
}

CaseFoldingFolder::~CaseFoldingFolder() {
  if (pid_ > 0) {
    // A child that never mounted has nothing to unmount and is killed at once.
    if (!mounted_) ::kill(pid_, SIGKILL);
    if (is_mount_point(mount_) && run({"fusermount3", "-u", mount_.string()}) != 0) {
      // Still busy: detach it now; the file system would otherwise serve the
      // open files until they close, so it is told to stop.
      run({"fusermount3", "-u", "-z", mount_.string()});
      ::kill(pid_, SIGTERM);
    }
    if (!reaped(pid_, kExitBound)) {
      ::kill(pid_, SIGKILL);
      reaped(pid_, kExitBound);
    }
  }
  std::error_code ec;
  // The tree is removed only when nothing is mounted there, so remove_all never walks into a live
  // mount. Its errors are ignored.
  if (!root_.empty() && !is_mount_point(mount_)) fs::remove_all(root_, ec);
}

}  // namespace taleno::testing
