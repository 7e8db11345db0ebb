/*
 * Opens the client folder's lock file and takes a non-blocking exclusive flock on it, handing back
 * a ClientLock that owns the descriptor. lock_client_for_patching rewords only the held-elsewhere
 * failure of lock_client.
 */
#include "cache/client_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"

namespace taleno {

ClientLock& ClientLock::operator=(ClientLock&& other) noexcept {
  if (this != &other) {
    // The lock this object holds is dropped before it takes the other's descriptor. The self check
    // above keeps a self-move from closing its own lock.
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ClientLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr const char* kHeldElsewhere = "hay otro proceso aplicando parches sobre este cliente";

}  // namespace

Result<ClientLock> lock_client() {
  std::filesystem::path path = TRY(client_dir()) / kLockFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(Error("No se pudo crear " + path_text(path)).caused_by(os_error(errno)));
  // The descriptor is owned from here on, so every early return below closes it.
  ClientLock lock(fd);
  int rc;
  // Retried only while a signal interrupts the call; LOCK_NB makes a lock held elsewhere fail at
  // once instead of waiting.
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is kept before path_text and Error run.
    int err = errno;
    if (err == EWOULDBLOCK)
      return std::unexpected(Error(kHeldElsewhere));
    return std::unexpected(Error("No se pudo bloquear " + path_text(path)).caused_by(os_error(err)));
  }
  return lock;
}

Result<ClientLock> lock_client_for_patching() {
  auto lock = lock_client();
  // Only the held-elsewhere error has no cause, so the message and the missing cause together pick
  // out that case alone.
  if (!lock && !lock.error().cause() && lock.error().message() == kHeldElsewhere)
    return std::unexpected(Error("Ya hay otra copia del launcher actualizando").caused_by(std::move(lock).error()));
  return lock;
}

}  // namespace taleno
