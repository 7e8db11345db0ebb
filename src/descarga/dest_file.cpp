/*
 * Writes a download's destination through a raw descriptor. open retries on EINTR: append needs an
 * existing file, while rewrite creates or truncates it. write_all loops over partial writes until
 * every byte is written. close clears fd_ first, so the destructor does not close the descriptor
 * again.
 */
#include "descarga/dest_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace taleno {

Result<DestFile> DestFile::open(const std::filesystem::path& path, Mode mode) {
  const int flags = mode == Mode::append ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
  return DestFile(fd);
}

DestFile::~DestFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> DestFile::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // A short write advances the span by the n bytes written, and the loop sends the rest.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<void> DestFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace taleno
