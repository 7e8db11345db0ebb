// The client lock: an exclusive flock on "Taleno-Launcher.lock" of the client
// folder, held while its descriptor stays open. Keeps patch runs of this and
// of any other launcher process off the same client.
#pragma once

#include "core/error.hpp"

namespace taleno {

class ClientLock {
 public:
  explicit ClientLock(int fd) : fd_(fd) {}
  ClientLock(ClientLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ClientLock& operator=(ClientLock&& other) noexcept;
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;
  ~ClientLock() { release(); }

  // Closes the descriptor, which releases the lock. Idempotent.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the lock without waiting. A lock held elsewhere is the error
// "hay otro proceso aplicando parches sobre este cliente" (no cause); any
// other failure names the lock file and the system's error.
Result<ClientLock> lock_client();

// lock_client for a patch run: a lock held elsewhere, and only that, says
// "Ya hay otra copia del launcher actualizando" over lock_client's error; a
// lock that cannot be taken for another reason (a read-only folder) is
// lock_client's own error, naming the file.
Result<ClientLock> lock_client_for_patching();

}  // namespace taleno
