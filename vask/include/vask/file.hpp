// An owned file descriptor with the few operations the archives need.
// Closing happens when the File is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vask/error.hpp"

namespace vask {

// A file named inside an open folder: `name` is one path component, never
// followed when it is a link (O_NOFOLLOW), so whoever resolved the folder
// (below a root of its own, say) knows exactly which file is reached. The
// folder's descriptor is borrowed for the call; what outlives the call (a
// journal, a removal on its own thread) keeps a duplicate of its own.
struct FileAt {
  int dir = -1;
  std::string name;
};

class File {
 public:
  File() = default;
  // Takes ownership of an open descriptor.
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Read only.
  static Result<File> open_read(const std::filesystem::path& path);
  // Read and write, without create and without truncate.
  static Result<File> open_read_write(const std::filesystem::path& path);
  // Write (and read), created when missing and truncated, mode 0666 before the umask.
  static Result<File> create(const std::filesystem::path& path);
  // The same, for a file named inside an open folder (see FileAt).
  static Result<File> open_read_at(const FileAt& at);
  static Result<File> open_read_write_at(const FileAt& at);
  static Result<File> create_at(const FileAt& at);
  // An owned duplicate of the descriptor `fd` (close-on-exec).
  static Result<File> duplicate(int fd);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() noexcept;

  // Absolute seek; the new position.
  Result<std::uint64_t> seek(std::uint64_t pos) const;
  Result<std::uint64_t> seek_end() const;
  Result<std::uint64_t> size() const;

  // Exactly out.size() bytes; a short read is "failed to fill whole buffer".
  Result<void> read_exact(std::span<std::uint8_t> out) const;
  // Up to `limit` bytes from the current position, fewer when the file ends.
  // Never reserves more than what is left in the file.
  Result<std::vector<std::uint8_t>> read_at_most(std::uint64_t limit) const;
  Result<std::size_t> read_some(std::span<std::uint8_t> out) const;
  Result<void> write_all(std::span<const std::uint8_t> data) const;

 private:
  int fd_ = -1;
};

// Deletes the file at `path` (the name is gone when this returns; an unlink
// failure is the error), leaving the freeing of its pages and blocks to a
// thread of its own. For a large file that part takes long: the file
// system may have to discard every block of it before the unlink returns.
Result<void> remove_file_free_later(const std::filesystem::path& path);

// Deletes `old`, the file that `kept` replaces, once `kept` has reached the
// disk, so that no power loss can leave neither: on a thread of its own,
// fdatasync of `kept`, fsync of its folder, the unlink of `old`, then the
// freeing of old's blocks. The caller waits for none of it. `old` stays when
// a sync fails, and also when its name no longer names the file it named at
// the call (something else was renamed there meanwhile). `ended` runs on
// that thread once old's name is gone or kept (with the reason), before the
// freeing. The call's own error: `old` missing or a folder, `kept` or its
// folder not openable; then nothing runs and `ended` is dropped.
Result<void> remove_file_after_sync(const std::filesystem::path& old, const std::filesystem::path& kept,
                                    std::move_only_function<void(Result<void>)> ended);

// remove_file_after_sync for files named inside open folders: `old` is
// unlinked in its folder (the same file check first), `kept` and its folder
// synced; both folders are duplicated for the thread.
Result<void> remove_file_after_sync_at(const FileAt& old, const FileAt& kept,
                                       std::move_only_function<void(Result<void>)> ended);

}  // namespace vask
