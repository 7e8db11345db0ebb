/*
 * Wraps POSIX file descriptors for the archive code. File owns one descriptor, closes it on
 * destruction or move assignment, retries calls interrupted by a signal (EINTR) and turns errno
 * into a GrfError. The removal functions unlink an old file while delaying the freeing of its
 * blocks. remove_file_free_later closes its last descriptor on a separate thread.
 * remove_file_after_sync and remove_file_after_sync_at fill a Retirement that a detached thread
 * uses to sync the kept file and its folder, check that the old name still names the same file,
 * unlink it, report through the callback and then close every descriptor. The _at forms resolve
 * names against directory descriptors.
 */
#include "vask/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "grf/try.hpp"

namespace vask {
namespace {

// Must run right after the failing call, before anything else can change errno.
std::unexpected<GrfError> last_error() { return std::unexpected(GrfError(IoFailure::from_errno(errno))); }

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

// What remove_file_after_sync hands to its thread.
struct Retirement {
  std::filesystem::path old;  // relative to old_dir_fd when that is open
  // A duplicate owned here, so the caller may close its own directory descriptor.
  int old_dir_fd = -1;
  // The identity of old when the removal was set up, compared again before unlinking.
  dev_t old_dev = 0;
  ino_t old_ino = 0;
  int old_fd = -1;  // holds old's blocks until the end; -1 when it could not be opened
  // The file whose data is synced before old goes.
  int kept_fd = -1;
  // The directory holding kept, synced so that kept's name is on disk.
  int folder_fd = -1;
  // Called with the outcome on whichever thread runs retire; may be empty.
  std::move_only_function<void(Result<void>)> ended;

  Retirement() = default;
  // Descriptors are exchanged for -1 so that the moved-from object's destructor closes nothing.
  Retirement(Retirement&& o) noexcept
      : old(std::move(o.old)), old_dir_fd(std::exchange(o.old_dir_fd, -1)), old_dev(o.old_dev), old_ino(o.old_ino), old_fd(std::exchange(o.old_fd, -1)),
        kept_fd(std::exchange(o.kept_fd, -1)), folder_fd(std::exchange(o.folder_fd, -1)), ended(std::move(o.ended)) {}
  Retirement& operator=(Retirement&&) = delete;
  ~Retirement() {
    close_if_open(kept_fd);
    close_if_open(folder_fd);
    close_if_open(old_dir_fd);
    close_if_open(old_fd);  // the last reference: old's blocks are freed here
  }
};

Result<void> sync_retrying(int fd, int (*sync)(int)) {
  int r;
  // Retried only while interrupted by a signal; any other failure is returned.
  do r = sync(fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) return last_error();
  return {};
}

Result<void> sync_then_unlink(const Retirement& r) {
  if (auto synced = sync_retrying(r.kept_fd, ::fdatasync); !synced) return synced;
  // The folder too: the new file's own name must be on the disk before the
  // old one's name goes.
  if (auto synced = sync_retrying(r.folder_fd, ::fsync); !synced) return synced;
  const int dir = r.old_dir_fd >= 0 ? r.old_dir_fd : AT_FDCWD;
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes a symlink at old be compared as itself, not as its target.
  if (::fstatat(dir, r.old.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  // If old now names another file, nothing is unlinked and ended receives this error.
  if (st.st_dev != r.old_dev || st.st_ino != r.old_ino)
    return std::unexpected(GrfError(IoFailure::other("file was replaced before it could be removed")));
  if (::unlinkat(dir, r.old.c_str(), 0) != 0) return last_error();
  return {};
}

void retire(std::unique_ptr<Retirement> r) {
  Result<void> outcome = sync_then_unlink(*r);
  // ended runs before r is destroyed, so old's blocks may still be held while it runs.
  if (r->ended) r->ended(std::move(outcome));
}  // r's descriptors close here, old's last one included

Result<File> open_with(const std::filesystem::path& path, int flags) {
  int fd;
  // The mode 0666 is used only when O_CREAT is among the flags, and the process umask applies to
  // it.
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return File(fd);
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  // A self-move would otherwise close the descriptor it keeps.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller takes over closing the descriptor.
int File::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<File> File::open_read(const std::filesystem::path& path) { return open_with(path, O_RDONLY); }
Result<File> File::open_read_write(const std::filesystem::path& path) { return open_with(path, O_RDWR); }
// An existing file is truncated to zero length.
Result<File> File::create(const std::filesystem::path& path) { return open_with(path, O_RDWR | O_CREAT | O_TRUNC); }

namespace {

Result<File> open_at_with(const FileAt& at, int flags) {
  int fd;
  // O_NOFOLLOW makes the open fail when the final name is a symlink.
  do fd = ::openat(at.dir, at.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return File(fd);
}

}  // namespace

Result<File> File::open_read_at(const FileAt& at) { return open_at_with(at, O_RDONLY); }
Result<File> File::open_read_write_at(const FileAt& at) { return open_at_with(at, O_RDWR); }
Result<File> File::create_at(const FileAt& at) { return open_at_with(at, O_RDWR | O_CREAT | O_TRUNC); }

Result<File> File::duplicate(int fd) {
  // The copy gets close-on-exec and the lowest free number at or above 0; fd itself stays open and
  // is not owned.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return File(copy);
}

Result<std::uint64_t> File::seek(std::uint64_t pos) const {
  // Positions that off_t cannot hold fail with EINVAL instead of reaching lseek as negative
  // values.
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(GrfError(IoFailure::from_errno(EINVAL)));
  off_t r = ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET);
  if (r < 0) return last_error();
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> File::seek_end() const {
  off_t r = ::lseek(fd_, 0, SEEK_END);
  if (r < 0) return last_error();
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return last_error();
  // The size on disk, independent of the current position.
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> out) const {
  for (;;) {
    ssize_t r = ::read(fd_, out.data(), out.size());
    // Zero means end of file; returning fewer bytes than asked for is not an error.
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return last_error();
  }
}

Result<void> File::read_exact(std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    auto r = read_some(out.subspan(done));
    if (!r) return std::unexpected(std::move(r).error());
    // Bytes read before the early end stay in out.
    if (*r == 0) return std::unexpected(GrfError(IoFailure::unexpected_eof()));
    done += *r;
  }
  return {};
}

Result<std::vector<std::uint8_t>> File::read_at_most(std::uint64_t limit) const {
  // Size the buffer by what the file can still hold, never by `limit` alone:
  // callers pass lengths announced by the file itself.
  // Not a regular file (a pipe, a device): start small and grow as bytes come.
  std::uint64_t left = std::min<std::uint64_t>(limit, 64 * 1024);
  struct stat st;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
    left = std::min<std::uint64_t>(limit, st.st_size > pos ? static_cast<std::uint64_t>(st.st_size - pos) : 0);
  std::vector<std::uint8_t> out;
  // The first buffer is capped at 1 GiB; anything beyond that is read by growing it.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30)));
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      // The file grew, or it is not a regular file: keep reading up to `limit`.
      if (done >= limit) break;
      // Grows by the bytes read so far, at least 64 KiB, capped by what limit allows: at done = 64
      // KiB and limit = 1 MiB the buffer doubles to 128 KiB.
      std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(limit - done, std::max<std::size_t>(done, 64 * 1024)));
      out.resize(done + more);
    }
    auto r = read_some(std::span(out).subspan(done));
    if (!r) return std::unexpected(std::move(r).error());
    if (*r == 0) break;
    done += *r;
  }
  // Trims the unread tail, for example after an early end of file.
  out.resize(done);
  return out;
}

Result<void> File::write_all(std::span<const std::uint8_t> data) const {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::write(fd_, data.data() + done, data.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A zero-byte write would otherwise loop forever.
    if (r == 0) return std::unexpected(GrfError(IoFailure::write_zero()));
    done += static_cast<std::size_t>(r);
  }
  return {};
}

Result<void> remove_file_free_later(const std::filesystem::path& path) {
  // Held open across the unlink, the file is freed only when this last
  // descriptor closes. A path that cannot be opened is simply unlinked.
  int fd;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a failed open is not an error.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (::unlink(path.c_str()) != 0) {
    // errno is saved before close can change it.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(GrfError(IoFailure::from_errno(err)));
  }
  if (fd < 0) return {};
  try {
    // The close, and any freeing it triggers, run off the caller's thread.
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to be had: freed here and now
  }
  return {};
}

namespace {

// The thread gets a raw pointer, and owned lets go of it only once the thread exists; if
// std::thread throws, retire runs here instead. Success is always returned, and sync or unlink
// failures reach only ended.
Result<void> start_retirement(Retirement r, std::move_only_function<void(Result<void>)> ended) {
  r.ended = std::move(ended);
  auto owned = std::make_unique<Retirement>(std::move(r));
  Retirement* handed = owned.get();
  try {
    std::thread([handed] { retire(std::unique_ptr<Retirement>(handed)); }).detach();
    (void)owned.release();  // the thread owns it now
  } catch (const std::system_error&) {
    retire(std::move(owned));  // no thread to be had: the caller waits this once
  }
  return {};
}

}  // namespace

Result<void> remove_file_after_sync_at(const FileAt& old, const FileAt& kept,
                                       std::move_only_function<void(Result<void>)> ended) {
  Retirement r;
  r.old = old.name;
  // From here on, an early return leaves r's destructor to close whatever has been opened.
  r.old_dir_fd = VASK_TRY(File::duplicate(old.dir)).release();
  struct stat st;
  if (::fstatat(old.dir, old.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  // Directories are refused with EISDIR.
  if (S_ISDIR(st.st_mode)) return std::unexpected(GrfError(IoFailure::from_errno(EISDIR)));
  r.old_dev = st.st_dev;
  r.old_ino = st.st_ino;
  // old_fd stays -1 for anything but a regular file, such as a symlink, or when the open fails;
  // the removal goes ahead either way.
  if (S_ISREG(st.st_mode))
    r.old_fd = ::openat(old.dir, old.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  do r.kept_fd = ::openat(kept.dir, kept.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  while (r.kept_fd < 0 && errno == EINTR);
  if (r.kept_fd < 0) return last_error();
  // Duplicated so that the caller keeps ownership of kept.dir.
  r.folder_fd = VASK_TRY(File::duplicate(kept.dir)).release();
  return start_retirement(std::move(r), std::move(ended));
}

Result<void> remove_file_after_sync(const std::filesystem::path& old, const std::filesystem::path& kept,
                                    std::move_only_function<void(Result<void>)> ended) {
  Retirement r;
  r.old = old;
  struct stat st;
  // lstat is used, so a symlink at old is removed as itself.
  if (::lstat(old.c_str(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(GrfError(IoFailure::from_errno(EISDIR)));
  r.old_dev = st.st_dev;
  r.old_ino = st.st_ino;
  if (S_ISREG(st.st_mode)) r.old_fd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Read only is enough for fdatasync and fsync.
  do r.kept_fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (r.kept_fd < 0 && errno == EINTR);
  if (r.kept_fd < 0) return last_error();
  // A bare name gets "." as its folder, resolved against the working directory at this point.
  const std::filesystem::path folder = kept.has_parent_path() ? kept.parent_path() : std::filesystem::path(".");
  do r.folder_fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  while (r.folder_fd < 0 && errno == EINTR);
  if (r.folder_fd < 0) return last_error();
  return start_retirement(std::move(r), std::move(ended));
}

}  // namespace vask
