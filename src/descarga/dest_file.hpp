// The destination file of one attempt: unbuffered writes to a descriptor, so
// every chunk has reached the operating system once it is written. Private to
// src/descarga.
#pragma once

#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace taleno {

class DestFile {
 public:
  enum class Mode {
    append,   // the file must exist; writes go to its end
    rewrite,  // created (mode 0666 before the umask) or truncated
  };
  static Result<DestFile> open(const std::filesystem::path& path, Mode mode);

  DestFile(DestFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DestFile& operator=(DestFile&&) = delete;
  ~DestFile();

  Result<void> write_all(std::span<const char> bytes);
  // Closes the descriptor, reporting a write error the system kept for it.
  Result<void> close();

 private:
  explicit DestFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace taleno
