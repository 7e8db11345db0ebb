/*
 * Starts external programs with posix_spawn and manages what they leave behind. A Command gathers
 * the program, arguments, environment edits, working folder and stream choices. spawn_with turns
 * each stream into a posix_spawn file action through plan_stream, builds argv and the merged
 * environment, and hands the launcher's pipe ends to a Child. That Child can wait for the exit,
 * drain stdout and stderr with poll before reaping, or detach to a background reaper thread.
 * ExitStatus decodes the raw waitpid status into an exit code, a signal and a text.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

// The POSIX global holding the launcher's own environment, which resolved_environment copies
// before applying the command's changes.
extern char** environ;

namespace taleno {

Fd::~Fd() { reset(); }

// The self-move check comes first because calling reset() on itself would close the very
// descriptor that is about to be kept.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Only a non-negative descriptor is closed, and fd_ always ends at -1, so a second reset or a
// reset of a moved-from Fd does nothing.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The Fd goes behind a shared_ptr, so every copy of the Stdio shares one descriptor, which closes
// when the last copy is dropped.
Stdio Stdio::descriptor(Fd fd) { return descriptor(std::make_shared<Fd>(std::move(fd))); }

Stdio Stdio::descriptor(std::shared_ptr<Fd> fd) {
  Stdio s(Kind::Descriptor);
  s.fd_ = std::move(fd);
  return s;
}

// ---- ExitStatus ----

bool ExitStatus::success() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(status_)) return WTERMSIG(status_);
  return std::nullopt;
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(status_) && WCOREDUMP(status_); }

// Checks are tried in order: normal exit, then terminating signal (with the sigabbrev_np name when
// one exists), then stop. Any other status prints the raw integer.
std::string ExitStatus::text() const {
  if (auto c = code()) return "exit status: " + std::to_string(*c);
  if (auto sig = signal()) {
    std::string out = "signal: " + std::to_string(*sig);
    if (const char* abbrev = sigabbrev_np(*sig)) out += std::string(" (SIG") + abbrev + ")";
    if (core_dumped()) out += " (core dumped)";
    return out;
  }
  if (WIFSTOPPED(status_)) return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(status_));
  return "unrecognised wait status: " + std::to_string(status_);
}

// ---- Child ----

namespace {

// waitpid is retried after EINTR. Any other failure, such as a pid that was already reaped,
// becomes an OS error.
Result<ExitStatus> wait_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return ExitStatus(status);
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(os_error(errno));
  }
}

// Reads both pipes to their ends without letting either fill up and block the child.
Result<void> drain_pipes(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<char, 8192> buf{};
  // Each pass polls only the pipes still open. A pipe is reset at end of file, so the loop ends
  // once both have hit EOF or were never piped.
  while (out_fd.valid() || err_fd.valid()) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    Fd* owners[2] = {nullptr, nullptr};
    std::string* sinks[2] = {nullptr, nullptr};
    if (out_fd.valid()) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      owners[n] = &out_fd;
      sinks[n++] = &out;
    }
    if (err_fd.valid()) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      owners[n] = &err_fd;
      sinks[n++] = &err;
    }
    // The timeout of -1 blocks until some pipe is readable or hung up. EINTR restarts the pass
    // with a freshly built set.
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      // POLLHUP and POLLERR also lead to a read, so a closed writer yields 0 and that pipe gets
      // reset instead of being polled again.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        owners[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(os_error(errno));
      }
    }
  }
  return {};
}

}  // namespace

// stdin is closed first because a child reading its input to the end would otherwise wait forever
// while this call waits for it. waited_ is set only on success, so detach can still reap the child
// after a failed wait.
Result<ExitStatus> Child::wait() {
  stdin_.reset();
  auto status = wait_pid(pid_);
  if (status) waited_ = true;
  return status;
}

Result<Output> Child::wait_with_output() {
  stdin_.reset();
  std::string out, err;
  // Draining comes before waiting. A child blocked writing into a full pipe would never exit if it
  // were waited on first.
  auto drained = drain_pipes(stdout_, stderr_, out, err);
  auto status = wait_pid(pid_);
  // The child is reaped even when draining failed, so it leaves no zombie. A wait error is
  // reported ahead of a drain error.
  if (!status) return std::unexpected(status.error());
  waited_ = true;
  if (!drained) return std::unexpected(drained.error());
  return Output{*status, std::move(out), std::move(err)};
}

// Does nothing for a child already reaped or without a real pid. Closing the pipes lets the child
// see EOF on stdin and stops this side from holding its output pipes open.
void Child::detach() {
  if (waited_ || pid_ <= 0) return;
  waited_ = true;
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  // The thread captures only the pid, so it outlives this Child object. It retries on EINTR and
  // stops at any other result.
  std::thread([pid = pid_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// ---- Command ----

Command::Command(std::filesystem::path program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::args(const std::vector<std::string>& values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

Command& Command::args(std::initializer_list<std::string> values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

// Changes are only recorded here, in order. resolved_environment applies them.
Command& Command::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Command& Command::current_dir(std::filesystem::path dir) {
  cwd_ = std::move(dir);
  return *this;
}

// stdin_set_ records an explicit choice, so output() can tell a chosen stream from the inherit
// default.
Command& Command::std_in(Stdio s) {
  stdin_ = std::move(s);
  stdin_set_ = true;
  return *this;
}

Command& Command::std_out(Stdio s) {
  stdout_ = std::move(s);
  return *this;
}

Command& Command::std_err(Stdio s) {
  stderr_ = std::move(s);
  return *this;
}

// Splits environ into name/value pairs, dropping entries without '='. Each change then erases
// every pair with that name, and a set appends the new value at the end. Example:
// env("A","1").env_remove("A") leaves no A, while env_remove("A").env("A","2") leaves A=2 as the
// last entry.
std::vector<std::string> Command::resolved_environment() const {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : env_) {
    std::erase_if(vars, [&](const auto& v) { return v.first == name; });
    if (value) vars.emplace_back(name, *value);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

namespace {

// posix_spawn's file actions and attributes, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Connects `target` (0, 1 or 2) as `s` says. For a pipe, `parent_end` gets
// the launcher's end and `child_end` is kept open until the spawn is done.
int plan_stream(SpawnSetup& setup, const Stdio& s, int target, Fd& parent_end, Fd& child_end) {
  switch (s.kind()) {
    case Stdio::Kind::Inherit:
      // No action is added, so the child keeps whatever the launcher has on this descriptor.
      return 0;
    case Stdio::Kind::Null:
      // /dev/null is opened read-only for stdin and write-only for stdout and stderr.
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Kind::Descriptor:
      return posix_spawn_file_actions_adddup2(&setup.actions, s.fd(), target);
    case Stdio::Kind::Piped: {
      int p[2];
      // O_CLOEXEC keeps both raw ends out of the child, so only the dup2 onto target survives
      // exec. A leaked launcher end would keep EOF from ever arriving.
      if (::pipe2(p, O_CLOEXEC) != 0) return errno;
      // Index 0 reads, 1 writes; the child reads its standard input.
      Fd read_end(p[0]), write_end(p[1]);
      if (target == 0) {
        child_end = std::move(read_end);
        parent_end = std::move(write_end);
      } else {
        child_end = std::move(write_end);
        parent_end = std::move(read_end);
      }
      // child_end belongs to the caller's array and must stay open until posix_spawn runs this
      // dup2 action.
      return posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
    }
  }
  return EINVAL;
}

}  // namespace

Result<Child> Command::spawn_with(const Stdio& in, const Stdio& out, const Stdio& err) const {
  SpawnSetup setup;

  // The child starts with no blocked signals and the default SIGPIPE, whatever
  // the launcher's threads have set up for themselves.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // These settings take effect only because of the flags set two lines below.
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The child ends outlive the spawn call and close when this function returns, leaving the child
  // as their only holder. Only piped streams fill parent_ends, and the others pass an invalid Fd
  // to the Child.
  std::array<Fd, 3> parent_ends, child_ends;
  const Stdio* streams[3] = {&in, &out, &err};
  for (int i = 0; i < 3; ++i) {
    if (int rc = plan_stream(setup, *streams[i], i, parent_ends[i], child_ends[i]); rc != 0)
      return std::unexpected(os_error(rc));
  }
  if (cwd_) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, cwd_->c_str()); rc != 0)
      return std::unexpected(os_error(rc));
  }

  std::string program = program_.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv needs mutable char*, but this method is const, so it works on copies. Both program and
  // the copies must stay alive through the spawn call.
  std::vector<std::string> arg_copies = args_;
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // envp points into env_strings, which must outlive the spawn call.
  std::vector<std::string> env_strings = resolved_environment();
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A bare name is looked up in the launcher's PATH, as a shell would.
  auto spawn_fn = program.find('/') == std::string::npos ? posix_spawnp : posix_spawn;
  int rc = spawn_fn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  return Child(pid, std::move(parent_ends[0]), std::move(parent_ends[1]), std::move(parent_ends[2]));
}

Result<Child> Command::spawn() const { return spawn_with(stdin_, stdout_, stderr_); }

Result<ExitStatus> Command::status() const {
  auto child = TRY(spawn());
  return child.wait();
}

Result<Output> Command::output() const {
  // stdin defaults to null here rather than inherit, so a captured run does not read from the
  // launcher's own input.
  auto child = TRY(spawn_with(stdin_set_ ? stdin_ : Stdio::null(), Stdio::piped(), Stdio::piped()));
  return child.wait_with_output();
}

}  // namespace taleno
