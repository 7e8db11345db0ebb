/*
 * Starts xdg-open on the URL as a child process and returns once it is spawned, leaving a detached
 * thread to reap it.
 */
#include "shell/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace taleno::shell {

Result<void> open_url(const std::string& url) {
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up on PATH and reports failure through its return value, not
  // errno.
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected(Error(os_error_text(rc)));
  // Reap it when it ends, without waiting here.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace taleno::shell
