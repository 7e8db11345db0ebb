// Starting external programs: a process description (`Command`) started with
// posix_spawn. Arguments are passed as a list and never go through a shell.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace taleno {

// An owned file descriptor, closed when the last owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// What one standard stream of a child is connected to.
class Stdio {
 public:
  enum class Kind { Inherit, Null, Descriptor, Piped };

  static Stdio inherit() { return Stdio(Kind::Inherit); }
  static Stdio null() { return Stdio(Kind::Null); }
  static Stdio piped() { return Stdio(Kind::Piped); }
  // The child gets a copy of `fd`; the command keeps it open until it is dropped.
  static Stdio descriptor(Fd fd);
  static Stdio descriptor(std::shared_ptr<Fd> fd);

  Kind kind() const { return kind_; }
  int fd() const { return fd_ ? fd_->get() : -1; }

 private:
  explicit Stdio(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::Inherit;
  std::shared_ptr<Fd> fd_;
};

// How a child ended: the raw wait status.
class ExitStatus {
 public:
  explicit ExitStatus(int wait_status) : status_(wait_status) {}

  bool success() const;
  // The exit code of a normal exit.
  std::optional<int> code() const;
  // The signal that ended the child.
  std::optional<int> signal() const;
  bool core_dumped() const;
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
  std::string text() const;
  int raw() const { return status_; }

 private:
  int status_;
};

// What output() collects.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// A started child process. The pipes of streams set to Piped are here.
class Child {
 public:
  Child(pid_t pid, Fd in, Fd out, Fd err)
      : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Dropping a child does not wait for it and does not kill it.
  ~Child() = default;

  pid_t id() const { return pid_; }
  Fd& stdin_pipe() { return stdin_; }
  Fd& stdout_pipe() { return stdout_; }
  Fd& stderr_pipe() { return stderr_; }

  // Closes the standard input pipe, if any, then waits for the exit.
  Result<ExitStatus> wait();
  // Closes standard input, reads standard output and error to their ends, waits.
  Result<Output> wait_with_output();
  // Lets the child go: a background thread reaps it when it ends, so it
  // leaves no zombie, and nobody looks at its exit.
  void detach();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  Fd stdin_;
  Fd stdout_;
  Fd stderr_;
};

// A process description: program, arguments, environment changes, working
// folder and the three standard streams (inherited unless said otherwise).
class Command {
 public:
  explicit Command(std::filesystem::path program);

  Command& arg(std::string value);
  Command& args(const std::vector<std::string>& values);
  Command& args(std::initializer_list<std::string> values);
  // Environment changes, applied in order on top of the launcher's own
  // environment; a later change of the same name replaces an earlier one.
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& current_dir(std::filesystem::path dir);
  Command& std_in(Stdio s);
  Command& std_out(Stdio s);
  Command& std_err(Stdio s);

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  // The environment changes in the order given: a value, or nothing for a removal.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes() const {
    return env_;
  }
  const std::optional<std::filesystem::path>& working_dir() const { return cwd_; }
  // The environment the child gets: the launcher's with the changes applied.
  std::vector<std::string> resolved_environment() const;

  // Starts the program. The error is the operating system's text.
  Result<Child> spawn() const;
  // Starts it with the configured streams and waits for its exit.
  Result<ExitStatus> status() const;
  // Starts it with standard output and error captured (standard input null
  // unless set) and waits.
  Result<Output> output() const;

 private:
  Result<Child> spawn_with(const Stdio& in, const Stdio& out, const Stdio& err) const;

  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  std::optional<std::filesystem::path> cwd_;
  Stdio stdin_ = Stdio::inherit();
  Stdio stdout_ = Stdio::inherit();
  Stdio stderr_ = Stdio::inherit();
  bool stdin_set_ = false;
};

}  // namespace taleno
