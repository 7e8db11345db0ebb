#include "kill_points.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vask::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

// Whether descriptor `fd` of the child is a pipe or a socket: writes to it
// change no file (the sanitizers' runtime probes memory by writing it into
// a pipe, and must not see those fail).
bool is_pipe_or_socket(pid_t pid, unsigned long long fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), fd);
  char target[64] = {};
  if (::readlink(link, target, sizeof target - 1) < 0) return false;
  const std::string_view t(target);
  return t.starts_with("pipe:") || t.starts_with("socket:") || t.starts_with("anon_inode:");
}

bool changes_files(pid_t pid, const __ptrace_syscall_info& info) {
  const auto nr = static_cast<long>(info.entry.nr);
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_fsync:
    case SYS_fdatasync:
      return !is_pipe_or_socket(pid, info.entry.args[0]);
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
      return true;
    case SYS_openat:
      return (info.entry.args[2] & (O_CREAT | O_TRUNC)) != 0;
    case SYS_open:
    case SYS_creat:
      return nr == SYS_creat || (info.entry.args[1] & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

// At a syscall stop: the call about to be made is skipped (no such system
// call), or the result of the one returning is replaced. x86-64 only.
void skip_call(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_GETREGS");
  regs.orig_rax = static_cast<unsigned long long>(-1);
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_SETREGS");
#else
  (void)pid;
  std::fprintf(stderr, "failing a system call is done on x86-64 only\n");
  std::abort();
#endif
}

void set_result(pid_t pid, long long result) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_GETREGS");
  regs.rax = static_cast<unsigned long long>(result);
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_SETREGS");
#else
  (void)pid;
  (void)result;
#endif
}

// What to do from the n-th file-changing call on.
enum class AtCall { kill, fail_once, fail_from_then_on };

ChildEnd run_traced(std::size_t n, AtCall action, int err, const std::function<int()>& body);

}  // namespace

ChildEnd run_killed_at(std::size_t n, const std::function<int()>& body) {
  return run_traced(n, AtCall::kill, 0, body);
}

ChildEnd run_failing_at(std::size_t n, int err, bool from_then_on, const std::function<int()>& body) {
  return run_traced(n, from_then_on ? AtCall::fail_from_then_on : AtCall::fail_once, err, body);
}

int run_with_file_size_limit(std::uint64_t limit, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // A write past the limit then fails with EFBIG, as one on a full disk
    // fails with ENOSPC, instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(122);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "the child ended abnormally (status %d)\n", status);
    std::abort();
  }
  return WEXITSTATUS(status);
}

namespace {

ChildEnd run_traced(std::size_t n, AtCall action, int err, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(121);
    ::raise(SIGSTOP);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "the child could not be traced (status %d)\n", status);
    std::abort();
  }
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    fail("PTRACE_SETOPTIONS");
  std::size_t changes = 0;
  int deliver = 0;
  bool failing = false;  // the call being stopped at was skipped: its result is the error
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) fail("PTRACE_SYSCALL");
    deliver = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
    if (WIFEXITED(status)) return ChildEnd{changes <= n, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) {
      std::fprintf(stderr, "the child died of signal %d\n", WTERMSIG(status));
      std::abort();
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // the child's own signal goes on to it
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) fail("PTRACE_GET_SYSCALL_INFO");
    if (info.op == PTRACE_SYSCALL_INFO_EXIT && failing) {
      set_result(pid, -static_cast<long long>(err));
      failing = false;
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !changes_files(pid, info)) continue;
    const std::size_t index = changes++;
    if (index < n || (action == AtCall::fail_once && index > n)) continue;
    if (action != AtCall::kill) {
      // The call is not made (no such system call), and its result is set
      // to the error when it returns.
      skip_call(pid);
      failing = true;
      continue;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    ChildEnd end{false, -1, static_cast<long>(info.entry.nr), {}};
    for (std::size_t i = 0; i < end.args.size(); ++i) end.args[i] = info.entry.args[i];
    return end;
  }
}

}  // namespace
}  // namespace vask::testing
