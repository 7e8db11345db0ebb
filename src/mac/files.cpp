/*
 * Thin POSIX and std::filesystem wrappers that check paths, read and write small text files, and
 * create or remove folders, with operating system errors turned into Result errors.
 */
#include "mac/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mac/text.hpp"

namespace fs = std::filesystem;

namespace taleno {

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_marker(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error drops what was already read, so the marker counts as empty.
      text.clear();
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::string(trim_ascii(text));
}

Result<void> write_text_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  while (!text.empty()) {
    // write may take only part of the text; the loop moves past what was written and retries on
    // EINTR.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failing close is reported, because it can be the first sign that the data did not reach the
  // file.
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<void> create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(os_error(ec));
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  // Errors go into ec and are dropped.
  fs::remove_all(path, ec);
}

}  // namespace taleno
