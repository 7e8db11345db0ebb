/*
 * Blocking read and write loops on raw descriptors that hand back the operating system's error
 * number, retrying calls that a signal interrupts.
 */
#include "cache/file_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace taleno {

Result<std::string> read_all_and_close(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write only the unwritten tail is sent again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace taleno
