// The file an update package is downloaded into: made in a folder (the one
// that will hold the staging folder, so the disk that receives the update
// also holds its package) and unlinked at once, so it lives only through
// its descriptor and nothing is left behind, whatever ends the process.
// Its content is read back through a read-only mapping, not copied into
// memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace taleno::updater {

class PackageFile {
 public:
  // Fails with "No se pudo crear el archivo de la descarga en {folder}: {os error}".
  static Result<PackageFile> create(const std::filesystem::path& folder);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  Result<void> append(std::span<const char> bytes);
  std::uint64_t size() const { return size_; }

  // The whole content, valid while the file lives; no append after it.
  Result<std::span<const std::uint8_t>> map();

 private:
  PackageFile(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
  int fd_ = -1;
  std::filesystem::path folder_;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace taleno::updater
