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

namespace vask::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

bool changes_files(const __ptrace_syscall_info& info) {
  const auto nr = static_cast<long>(info.entry.nr);
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_fsync:
    case SYS_fdatasync:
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

// The child's registers at a syscall stop (x86-64 only).
user_regs_struct registers(pid_t pid) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_GETREGS");
  return regs;
}

void set_registers(pid_t pid, const user_regs_struct& regs) {
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) fail("PTRACE_SETREGS");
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
      user_regs_struct regs = registers(pid);
      regs.rax = static_cast<unsigned long long>(-static_cast<long long>(err));
      set_registers(pid, regs);
      failing = false;
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !changes_files(info)) continue;
    const std::size_t index = changes++;
    if (index < n || (action == AtCall::fail_once && index > n)) continue;
    if (action != AtCall::kill) {
      // The call is not made (no such system call), and its result is set
      // to the error when it returns.
      user_regs_struct regs = registers(pid);
      regs.orig_rax = static_cast<unsigned long long>(-1);
      set_registers(pid, regs);
      failing = true;
      continue;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    return ChildEnd{false, -1};
  }
}

}  // namespace
}  // namespace vask::testing
