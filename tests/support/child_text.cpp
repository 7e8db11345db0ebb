/*
 * Runs a function in a forked child and returns the text it wrote back through a pipe. The parent
 * reads until end of file and then reaps the child. When pipe or fork fails, or the child does not
 * exit with status 0, a short message is returned in place of the text.
 */
#include "support/child_text.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace taleno::testing {

std::string text_from_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(out[0]);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A failed write ends the child with status 3, which the parent reports as an abnormal end.
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended abnormally (status " + std::to_string(status) + ")";
  return text;
}

}  // namespace taleno::testing
