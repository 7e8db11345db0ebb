/*
 * Holds a downloaded package in a temporary file without a name: create makes it with mkstemp and
 * unlinks it at once, append writes through the descriptor while counting size_, and map gives a
 * read-only view of what was written. A moved-from object gives up its descriptor and mapping, so
 * only one object closes and unmaps them.
 */
#include "updater/package_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace taleno::updater {

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  std::string name = (folder / ".taleno-launcher.paquete-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(
        Error(fmt::format("No se pudo crear el archivo de la descarga en {}", folder.string())).caused_by(os_error_text(err)));
  }
  ::unlink(name.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return PackageFile(fd, folder);
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      size_(other.size_),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

PackageFile::~PackageFile() {
  if (mapping_) ::munmap(mapping_, size_);
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PackageFile::append(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A write cut short by a signal is retried; a short write advances the span and loops, and a
    // zero-byte write is reported as EIO since errno is not set then.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      return std::unexpected(
          Error(fmt::format("No se pudo escribir la descarga en {}", folder_.string())).caused_by(os_error_text(err)));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::span<const std::uint8_t>> PackageFile::map() {
  // mmap refuses a zero length, so an empty package yields an empty span without mapping.
  if (size_ == 0) return std::span<const std::uint8_t>{};
  // The mapping is made once and kept until the destructor unmaps it.
  if (!mapping_) {
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) {
      const int err = errno;
      return std::unexpected(
          Error(fmt::format("No se pudo leer la descarga en {}", folder_.string())).caused_by(os_error_text(err)));
    }
    mapping_ = m;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping_), size_);
}

}  // namespace taleno::updater
