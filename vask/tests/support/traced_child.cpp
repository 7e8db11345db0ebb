/*
 * Forks the work into a child that stops itself with SIGSTOP. The parent waits for that stop and
 * sets the ptrace options before returning the child's pid.
 */
#include "traced_child.hpp"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vask::testing {

void trace_failure(const char* what) {
  std::perror(what);
  std::abort();
}

pid_t start_traced_child(const std::function<int()>& body, long options) {
  // Flushing first keeps buffered output from being copied into the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) trace_failure("fork");
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(121);
    ::raise(SIGSTOP);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) trace_failure("waitpid");
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "the child could not be traced (status %d)\n", status);
    std::abort();
  }
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) trace_failure("PTRACE_SETOPTIONS");
  return pid;
}

}  // namespace vask::testing
