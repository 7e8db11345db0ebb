#include "fault_points.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#if !defined(__x86_64__)
#error "fault_points: the failed call's registers are set for x86-64 only"
#endif

namespace vask::testing {
namespace {

// A test that cannot trace must not pass.
[[noreturn]] void trace_failure(const char* what) {
  std::perror(what);
  std::abort();
}

// A thread stopped for the tracer may still be killed before the tracer
// looks at it: when another thread of the child ends the process, every
// thread goes at once. Its exit comes through waitpid; until then each request
// about it fails with ESRCH, which is no failure of the trace.
bool killed_while_stopped() { return errno == ESRCH; }

// The work forked into a child that stops until traced, then runs `body`
// and leaves with _exit; returns once it is stopped and traced.
pid_t start_traced_child(const std::function<int()>& body, long options) {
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

std::string link_text(const std::string& link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string fd_path(pid_t tid, std::uint64_t fd) {
  return link_text("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(static_cast<int>(fd)));
}

// A NUL-terminated string of the tracee's memory (empty for a thread that is gone).
std::string tracee_string(pid_t tid, std::uint64_t addr) {
  const int mem = ::open(("/proc/" + std::to_string(tid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0 && (errno == ENOENT || errno == ESRCH)) return {};
  if (mem < 0) trace_failure("open /proc/PID/mem");
  std::string out;
  while (out.size() < PATH_MAX) {
    char chunk[256];
    // Up to the next 256-byte boundary: never across into a page that is not there.
    const std::size_t want = sizeof chunk - (addr % sizeof chunk);
    const ssize_t n = ::pread(mem, chunk, want, static_cast<off_t>(addr));
    if (n <= 0) break;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t nul = got.find('\0');
    out.append(got.substr(0, nul));
    if (nul != std::string_view::npos) break;
    addr += static_cast<std::uint64_t>(n);
  }
  ::close(mem);
  return out;
}

// A path argument of the tracee's call, made absolute against its folder
// descriptor (AT_FDCWD: its working folder).
std::string path_arg(pid_t tid, std::uint64_t dirfd, std::uint64_t addr) {
  std::string p = tracee_string(tid, addr);
  if (p.starts_with('/')) return p;
  const std::string base = static_cast<int>(dirfd) == AT_FDCWD ? link_text("/proc/" + std::to_string(tid) + "/cwd")
                                                               : fd_path(tid, dirfd);
  return base + "/" + p;
}

struct Call {
  const char* name;
  std::vector<std::string> paths;  // the files it changes
};

// The write-like call at this entry stop, or nothing.
std::optional<Call> write_like(pid_t tid, const __ptrace_syscall_info& info) {
  const auto& a = info.entry.args;
  switch (static_cast<long>(info.entry.nr)) {
    case SYS_write: return Call{"write", {fd_path(tid, a[0])}};
    case SYS_pwrite64: return Call{"pwrite", {fd_path(tid, a[0])}};
    case SYS_writev: return Call{"writev", {fd_path(tid, a[0])}};
    case SYS_pwritev: return Call{"pwritev", {fd_path(tid, a[0])}};
    case SYS_pwritev2: return Call{"pwritev2", {fd_path(tid, a[0])}};
    case SYS_copy_file_range: return Call{"copy_file_range", {fd_path(tid, a[2])}};
    case SYS_sendfile: return Call{"sendfile", {fd_path(tid, a[0])}};
    case SYS_ftruncate: return Call{"ftruncate", {fd_path(tid, a[0])}};
    case SYS_truncate: return Call{"truncate", {path_arg(tid, static_cast<std::uint64_t>(AT_FDCWD), a[0])}};
    case SYS_fallocate: return Call{"fallocate", {fd_path(tid, a[0])}};
    case SYS_fsync: return Call{"fsync", {fd_path(tid, a[0])}};
    case SYS_fdatasync: return Call{"fdatasync", {fd_path(tid, a[0])}};
    case SYS_sync_file_range: return Call{"sync_file_range", {fd_path(tid, a[0])}};
    // The whole file system's sync, through a descriptor of a folder below.
    case SYS_syncfs: return Call{"syncfs", {fd_path(tid, a[0])}};
    case SYS_rename: {
      const auto cwd = static_cast<std::uint64_t>(AT_FDCWD);
      return Call{"rename", {path_arg(tid, cwd, a[0]), path_arg(tid, cwd, a[1])}};
    }
    case SYS_renameat:
      return Call{"renameat", {path_arg(tid, a[0], a[1]), path_arg(tid, a[2], a[3])}};
    case SYS_renameat2:
      return Call{"renameat2", {path_arg(tid, a[0], a[1]), path_arg(tid, a[2], a[3])}};
    default: return std::nullopt;
  }
}

bool below(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool is_kernel_copy(const Call& c) {
  return std::string_view(c.name) == "copy_file_range" || std::string_view(c.name) == "sendfile";
}

bool is_write(const Call& c) { return std::string_view(c.name).find("write") != std::string_view::npos; }

std::string describe(const Call& c) {
  std::string out = c.name;
  for (const auto& p : c.paths) out += " " + p;
  return out;
}

void set_syscall(pid_t tid, long long nr_or_result, bool entry) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
    if (killed_while_stopped()) return;
    trace_failure("PTRACE_GETREGS");
  }
  if (entry)
    regs.orig_rax = static_cast<unsigned long long>(nr_or_result);
  else
    regs.rax = static_cast<unsigned long long>(nr_or_result);
  if (::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0 && !killed_while_stopped()) trace_failure("PTRACE_SETREGS");
}

void resume(pid_t tid, int sig = 0) {
  if (::ptrace(PTRACE_SYSCALL, tid, nullptr, sig) != 0 && !killed_while_stopped()) trace_failure("PTRACE_SYSCALL");
}

FaultEnd trace(const Fault& fault, const std::function<int()>& body, std::vector<std::string>* seen) {
  const std::string folder = std::filesystem::weakly_canonical(fault.under).string();
  const pid_t pid =
      start_traced_child(body, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
  int status = 0;

  FaultEnd end;
  std::set<pid_t> traced{pid};
  std::set<pid_t> unstarted;         // new threads whose first stop (SIGSTOP) is still to come
  std::map<pid_t, int> failing;      // threads inside a call that is to return an error
  std::string retry_of;              // a kernel copy's target, failed once: its plain write fails too
  resume(pid);
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      trace_failure("waitpid");
    }
    if (!traced.contains(tid)) {
      // A new thread's first stop may come before its parent's clone event.
      if (WIFSTOPPED(status)) {
        traced.insert(tid);
        resume(tid);
      }
      continue;  // else another child of the test program
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      traced.erase(tid);
      failing.erase(tid);
      if (tid != pid) continue;
      if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "the child died of signal %d\n", WTERMSIG(status));
        std::abort();
      }
      end.exit_status = WEXITSTATUS(status);
      return end;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) != 0) {
        if (killed_while_stopped()) continue;
        trace_failure("PTRACE_GETEVENTMSG");
      }
      if (traced.insert(static_cast<pid_t>(child)).second) unstarted.insert(static_cast<pid_t>(child));
      resume(tid);
      continue;
    }
    if (sig == SIGSTOP && unstarted.erase(tid) != 0) {
      resume(tid);
      continue;
    }
    if (sig != (SIGTRAP | 0x80)) {
      resume(tid, sig == SIGTRAP ? 0 : sig);  // the child's own signal goes on to it
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) {
      if (killed_while_stopped()) continue;
      trace_failure("PTRACE_GET_SYSCALL_INFO");
    }
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (auto f = failing.find(tid); f != failing.end()) {
        set_syscall(tid, -static_cast<long long>(f->second), false);
        failing.erase(f);
      }
    } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      if (auto call = write_like(tid, info)) {
        bool counts = false;
        for (const auto& p : call->paths) counts = counts || below(p, folder);
        if (counts) {
          const std::size_t index = end.calls++;
          if (seen) seen->push_back(describe(*call));
          bool fails = seen == nullptr && (fault.span == FaultSpan::once ? index == fault.n : index >= fault.n);
          if (!retry_of.empty() && is_write(*call) && call->paths.front() == retry_of) {
            fails = true;  // the same bytes onto the same disk
            retry_of.clear();
          }
          if (fails && fault.span == FaultSpan::once && is_kernel_copy(*call)) retry_of = call->paths.front();
          if (fails) {
            if (end.failed++ == 0) {
              end.first_failed = describe(*call);
              end.failed_off_main = tid != pid;
            }
            set_syscall(tid, -1, true);  // no such call: the kernel skips it
            failing[tid] = fault.error;
          }
        }
      }
    }
    resume(tid);
  }
}

}  // namespace

FaultEnd run_failing_at(const Fault& fault, const std::function<int()>& body) { return trace(fault, body, nullptr); }

std::vector<std::string> write_calls(const std::filesystem::path& under, const std::function<int()>& body) {
  std::vector<std::string> seen;
  trace(Fault{0, 0, FaultSpan::once, under}, body, &seen);
  return seen;
}

}  // namespace vask::testing
