/*
 * Runs a body in a forked child under ptrace and kills it with SIGKILL at the entry of its n-th
 * file-changing system call, counted from 0. changes_files decides which calls count.
 * run_killed_at steps the child from stop to stop and passes other signals on to it.
 */
#include "kill_points.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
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
      // An open counts only when it may create or truncate. openat's flags are its third argument
      // and open's its second; creat always counts.
      return (info.entry.args[2] & (O_CREAT | O_TRUNC)) != 0;
    case SYS_open:
    case SYS_creat:
      return nr == SYS_creat || (info.entry.args[1] & (O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

}  // namespace

ChildEnd run_killed_at(std::size_t n, const std::function<int()>& body) {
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
  // TRACESYSGOOD marks system-call stops as SIGTRAP | 0x80, setting them apart from real signals.
  // EXITKILL kills the child if the test program dies.
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    fail("PTRACE_SETOPTIONS");
  std::size_t changes = 0;
  int deliver = 0;
  for (;;) {
    // The first pass resumes the child with no signal, which drops the SIGSTOP it raised to wait
    // for the tracer.
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) fail("PTRACE_SYSCALL");
    deliver = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
    if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status)};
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
    // Each call stops the child at entry and at exit; only entries are counted. With n = 2, the
    // third counting call is never made.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !changes_files(info)) continue;
    if (changes++ < n) continue;
    ::kill(pid, SIGKILL);
    // Waits until the killed child is reaped, so no zombie is left.
    while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    return ChildEnd{false, -1};
  }
}

}  // namespace vask::testing
