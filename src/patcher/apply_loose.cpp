// The loose-file way: the patch's entries are files below the client folder,
// their names cut at backslashes into path components.
//
// A file is never rewritten where it lies: its new content goes to a
// temporary name beside it, is synced, and is then renamed over the old
// file, so a failed write (a full disk) or an end of the process leaves
// every file with its old bytes or its new ones. Every folder on the way is
// opened below the client folder's descriptor (beneath.hpp), so no link
// carries a write or a deletion out of it.
//
// The temporaries go in batches: a batch is written, then synced together,
// then renamed, so a patch of many small files costs a few syncs rather than
// one per file. Together means one syncfs of the client folder's file system
// where the kernel reports the writeback errors of the file system to it
// (Linux 5.8 on); its failure is then looked into file by file, so that the
// error names a file. Elsewhere each temporary is synced on its own, its
// writeback started as soon as it is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"
#include "patcher/loose_plan.hpp"

namespace taleno::apply_detail {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";
// The new content's name while it is written: "." + the file's name + this.
// No patch entry may end so (launcher_files.hpp), so the name is the
// launcher's alone, and one that an end of the process left is removed by
// the next loose-file apply before it writes anything.
constexpr std::string_view kTempSuffix = ".nuevo";
constexpr std::size_t kNameMax = 255;

// A batch holds at most this many bytes and files, and never more than half
// the free space or half the files the volume may still hold: the
// temporaries take their room beside the files they replace until the
// renames. Where each temporary is synced on its own, it holds fewer files.
// The descriptors of its folders (and, where each temporary is synced on its
// own, of its temporaries) stay open until it is renamed, within the
// process's limit of descriptors and this bound.
constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kBatchFiles = 4096;
constexpr std::uint64_t kBatchFilesSyncedAlone = 256;
constexpr std::size_t kBatchDescriptors = 512;
// Descriptors waiting for a thread (FdWorker): the files a rename replaced
// or an unlink removed, and the temporaries whose writeback is to be
// started; and the threads that free the replaced files.
constexpr std::size_t kReplacedHeld = 256;
constexpr std::size_t kWritebackHeld = 32;
constexpr std::size_t kFreeingThreads = 4;
// How deep the clean-up looks for temporaries below the client folder.
constexpr int kCleanDepth = 32;

bool is_temp_name(std::string_view name) {
  return name.size() > 1 + kTempSuffix.size() && name.front() == '.' && name.ends_with(kTempSuffix);
}

// Removes the temporaries that an end of the process left below the folder
// open at `dir` (`path` for the records): regular files of the launcher's
// own pattern only, and no link is followed on the way down. Failures only
// leave a temporary behind.
void clear_temporaries(int dir, const std::filesystem::path& path, int depth) {
  int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* folder = ::fdopendir(listed);
  if (folder == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> below;
  while (const dirent* e = ::readdir(folder)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || (type == DT_REG && is_temp_name(name))) {
      struct stat st;
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      below.emplace_back(name);
    } else if (type == DT_REG && is_temp_name(name)) {
      if (::unlinkat(dir, e->d_name, 0) == 0)
        LOG_INFO(kTarget, "Borrado {}: quedo de un parcheo cortado", path_text(path / e->d_name));
    }
  }
  ::closedir(folder);
  if (depth >= kCleanDepth) return;
  for (const std::string& name : below) {
    Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.valid()) clear_temporaries(sub.get(), path / name, depth + 1);
  }
}

// Descriptors a batch may hold: two batches at a time (one syncing while
// the next is written), leaving room for the rest of the process and for
// those the threads hold; never fewer than a folder and a temporary.
std::size_t batch_descriptors() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kBatchDescriptors;
  const auto cur = static_cast<std::size_t>(limit.rlim_cur);
  constexpr std::size_t kReserve = 256 + kReplacedHeld + kWritebackHeld;
  return std::clamp<std::size_t>(cur > kReserve ? (cur - kReserve) / 2 : 2, 2, kBatchDescriptors);
}

// Whether one syncfs through the folder open at `fd` puts a batch on the
// disk and reports its failures: Linux 5.8 on (before, it could succeed over
// data that never reached the disk), on a local file system whose sync
// writes and flushes everything. Not on a FUSE volume (an NTFS partition
// through ntfs-3g, say), whose syncfs may stop at the FUSE server, nor on a
// network one: there each file is synced on its own.
bool syncfs_reports_errors(int fd) {
#ifdef __linux__
  struct utsname u;
  unsigned major = 0, minor = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return false;
  if (major < 5 || (major == 5 && minor < 8)) return false;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

// Hands descriptors to threads of the apply's own, which do `act` on each
// and close it. Two uses: the descriptors that hold the files a rename
// replaced or an unlink removed, whose blocks are freed at that last close,
// which on a volume that discards freed blocks waits for the device (as long
// as the writing itself, and the device frees for several at once); and a
// second descriptor of each temporary just written, whose writeback is
// started there, since starting it submits the pages to the device from the
// calling thread (on a virtual disk each submission traps to the host). At
// most `held` wait at a time; a full queue makes the apply wait. `threads`
// take them in turn; no thread to be had does the work at once. The threads
// are joined when the worker goes, so none outlives the apply (a process
// that forks afterwards forks no thread in the middle of its work).
class FdWorker {
 public:
  explicit FdWorker(std::size_t held, void (*act)(int) = nullptr, std::size_t threads = 1)
      : act_(act), held_(held), wanted_(threads) {}
  ~FdWorker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  FdWorker(const FdWorker&) = delete;
  FdWorker& operator=(const FdWorker&) = delete;

  void hand_over(int fd) {
    if (fd < 0) return;
    if (!started_) {
      started_ = true;
      for (std::size_t i = 0; i < wanted_; ++i) {
        try {
          threads_.emplace_back([this] { drain(); });
        } catch (const std::system_error&) {
          break;
        }
      }
    }
    if (threads_.empty()) {
      finish(fd);
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fds_.size() < held_; });
    fds_.push_back(fd);
    changed_.notify_all();
  }

  // Waits until every descriptor handed over is done with.
  void settle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fds_.empty() && busy_ == 0; });
  }

 private:
  void finish(int fd) const {
    if (act_ != nullptr) act_(fd);
    ::close(fd);
  }
  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !fds_.empty() || done_; });
      if (fds_.empty()) return;
      const int fd = fds_.front();
      fds_.pop_front();
      ++busy_;
      changed_.notify_all();
      lock.unlock();
      finish(fd);
      lock.lock();
      --busy_;
      changed_.notify_all();
    }
  }

  void (*const act_)(int);
  const std::size_t held_;
  const std::size_t wanted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> fds_;
  std::size_t busy_ = 0;  // threads on one they took
  bool done_ = false;
  bool started_ = false;
  std::vector<std::thread> threads_;
};

// A reference to the file at `name` in `dir` that outlives its name (a path
// descriptor: nothing is opened for reading, no link is followed); -1 where
// there is none or no such descriptor.
int hold_file(int dir, const char* name) {
#ifdef O_PATH
  return ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  (void)dir;
  (void)name;
  return -1;
#endif
}

// What a batch may take of the volume of the folder open at `fd`.
struct BatchRoom {
  std::uint64_t bytes = kBatchBytes;
  std::uint64_t files = kBatchFiles;
};

// Half the free space and, where the volume counts its files, half the files
// it may still hold, within the batch bounds.
BatchRoom batch_room_for(int fd) {
  struct statvfs vfs;
  if (::fstatvfs(fd, &vfs) != 0) return {};
  BatchRoom room;
  room.bytes = std::min(room.bytes, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize / 2);
  if (vfs.f_files != 0) room.files = std::min<std::uint64_t>(room.files, vfs.f_favail / 2);
  return room;
}

// Starts the writeback of a temporary just written, so that its sync later
// finds it under way. Its result is only a head start: a page that fails to
// reach the disk fails the sync that follows (syncfs or fsync reports it).
void start_writeback(int fd) {
#ifdef __linux__
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

std::string temp_name(const std::string& file) {
  std::size_t keep = std::min(file.size(), kNameMax - 1 - kTempSuffix.size());
  // Cut where a UTF-8 sequence starts, as a volume that wants valid UTF-8
  // names (a Mac's) requires.
  while (keep > 0 && keep < file.size() && (static_cast<unsigned char>(file[keep]) & 0xC0) == 0x80) --keep;
  std::string name = ".";
  name.append(file, 0, keep);
  name += kTempSuffix;
  return name;
}

// The folders whose entries changed, by their pieces, to be synced at the end.
using Touched = std::map<std::string, std::vector<std::string>>;

void touch(Touched& touched, const std::vector<std::string>& folders, std::size_t depth) {
  std::vector<std::string> pieces(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(depth));
  std::string key;
  for (const std::string& p : pieces) key += p + '/';
  touched.emplace(std::move(key), std::move(pieces));
}

std::filesystem::path folder_path(const std::filesystem::path& client_dir, const std::vector<std::string>& folders,
                                  std::size_t depth) {
  std::filesystem::path path = client_dir;
  for (std::size_t i = 0; i < depth; ++i) path /= folders[i];
  return path;
}

// A temporary written and waiting for its sync and its rename.
struct Pending {
  const LooseTarget* target;
  std::shared_ptr<const Fd> dir;  // its folder, shared with the batch's other files there
  Fd file;  // the temporary; closed already where one syncfs syncs the batch
  std::string temp;
  bool replaces = false;  // a regular file is at the name
};

struct Walk {
  const vask::ThorArchive& thor;
  const std::filesystem::path& client_dir;
  int root;
  BeneathResolver how;
  Touched touched;
  std::vector<Pending> batch;
  std::uint64_t batch_bytes = 0;
  BatchRoom batch_room{};
  std::size_t batch_held = 0;  // descriptors the batch holds
  std::size_t batch_max = 2;   // and may hold
  bool whole_fs_sync = false;  // a batch is synced with one syncfs
  // The batch's folders, by their pieces joined with "/", each opened once.
  std::map<std::string, std::shared_ptr<const Fd>> batch_folders{};
  FdWorker replaced{kReplacedHeld, nullptr, kFreeingThreads};  // the files renamed over or removed
  FdWorker writeback{kWritebackHeld, start_writeback};  // second descriptors of the temporaries just written
  std::vector<Pending> syncing{};  // a full batch, synced by `sync_thread`
  std::thread sync_thread{};
  int sync_result = 0;  // its syncfs: 0 or the errno

  ~Walk() {
    if (sync_thread.joinable()) sync_thread.join();
  }

  Error write_error(const LooseTarget& t, Error cause) const {
    return Error("No se pudo escribir " + path_text(t.path)).caused_by(std::move(cause));
  }

  // The temporaries of the batch from `from` on are not renamed: removed.
  void drop_from(std::size_t from) { drop(batch, from); }

  void drop(std::vector<Pending>& b, std::size_t from) {
    for (std::size_t i = from; i < b.size(); ++i) {
      b[i].file.reset();
      (void)::unlinkat(b[i].dir->get(), b[i].temp.c_str(), 0);
    }
    b.clear();
    if (&b == &batch) start_batch();
  }

  // A new batch: nothing written in it yet.
  void start_batch() {
    batch.clear();
    batch_folders.clear();
    batch_bytes = 0;
    batch_held = 0;
  }

  // Every temporary of `b` synced (`whole_err`: the result of one syncfs
  // made after they were written, or -1 for none), then each renamed over
  // its file. When one fails, those before it still take their place, so
  // the entries before the failing one keep their new content, as one at a
  // time would.
  Result<void> rename_synced(std::vector<Pending>& b, int whole_err) {
    // When the one sync fails, each file on its own finds the one to name
    // (or the first, when each one syncs well after all).
    std::size_t synced = 0;
    int sync_err = 0;
    for (; synced < b.size(); ++synced) {
      Pending& p = b[synced];
      if (whole_err == 0 && !p.file.valid()) continue;
      // A temporary closed once written is opened again to be synced alone.
      Fd own = p.file.valid() ? std::move(p.file)
                              : Fd(::openat(p.dir->get(), p.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!own.valid() || (whole_err != 0 && ::fsync(own.get()) != 0) || ::close(own.release()) != 0) {
        sync_err = errno;
        break;
      }
    }
    if (whole_err > 0 && synced == b.size()) {
      const LooseTarget& t = *b.front().target;
      drop(b, 0);
      return std::unexpected(write_error(t, os_error(whole_err)));
    }
    for (std::size_t i = 0; i < synced; ++i) {
      Pending& p = b[i];
      const int old = p.replaces ? hold_file(p.dir->get(), p.target->file.c_str()) : -1;
      if (::renameat(p.dir->get(), p.temp.c_str(), p.dir->get(), p.target->file.c_str()) != 0) {
        const int err = errno;
        if (old >= 0) ::close(old);
        const LooseTarget& t = *p.target;
        drop(b, i);
        return std::unexpected(write_error(t, os_error(err)));
      }
      replaced.hand_over(old);
    }
    if (synced < b.size()) {
      const LooseTarget& t = *b[synced].target;
      drop(b, synced);
      return std::unexpected(write_error(t, os_error(sync_err)));
    }
    b.clear();
    return {};
  }

  // The batch whose syncfs runs on a thread: waited for and renamed. When
  // that fails, the batch written since is removed too, as the files after
  // a failing one are never written.
  Result<void> finish_syncing() {
    if (!sync_thread.joinable()) return {};
    sync_thread.join();
    auto renamed = rename_synced(syncing, sync_result);
    if (!renamed) drop_from(0);
    return renamed;
  }

  // Every temporary written so far synced and renamed.
  Result<void> flush() {
    TRY(finish_syncing());
    writeback.settle();
    int whole_err = -1;
#ifdef __linux__
    if (whole_fs_sync && batch.size() > 1) whole_err = ::syncfs(root) == 0 ? 0 : errno;
#endif
    TRY(rename_synced(batch, whole_err));
    start_batch();
    batch_room = batch_room_for(root);
    return {};
  }

  // A full batch: where one syncfs syncs it, that sync runs on a thread
  // while the next batch is written, and the batch is renamed once it has
  // returned (before the next one is synced). The syncfs starts after every
  // write of the batch, so it covers them all.
  Result<void> flush_full() {
    if (!whole_fs_sync || batch.size() <= 1) return flush();
    TRY(finish_syncing());
    writeback.settle();
    syncing = std::move(batch);
    start_batch();
    batch_room = batch_room_for(root);
#ifdef __linux__
    try {
      sync_thread = std::thread([this] { sync_result = ::syncfs(root) == 0 ? 0 : errno; });
    } catch (const std::system_error&) {
      const int err = ::syncfs(root) == 0 ? 0 : errno;
      return rename_synced(syncing, err);
    }
    return {};
#else
    return rename_synced(syncing, -1);
#endif
  }

  // The new content beside the old file; it joins the batch. Where one
  // syncfs syncs the batch the temporary is closed at once, otherwise its
  // writeback is started. The temporary is gone again after any failure.
  Result<void> write_temporary(std::shared_ptr<const Fd> folder, const LooseTarget& t, std::string_view content) {
    const Fd& dir = *folder;
    const std::string temp = temp_name(t.file);
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(dir.get(), temp.c_str(), kCreate, 0666));
    if (!fd.valid() && errno == EEXIST) {
      // Left by a write cut short that the clean-up at the start missed.
      (void)::unlinkat(dir.get(), temp.c_str(), 0);
      fd = Fd(::openat(dir.get(), temp.c_str(), kCreate, 0666));
    }
    if (!fd.valid()) return std::unexpected(write_error(t, os_error(errno)));
    auto fail = [&](int err) {
      fd.reset();
      (void)::unlinkat(dir.get(), temp.c_str(), 0);
      return std::unexpected(write_error(t, os_error(err)));
    };
    // The file a replaced one was keeps its permissions, as a rewrite in place would.
    struct stat old;
    const bool replaces = ::fstatat(dir.get(), t.file.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (replaces && ::fchmod(fd.get(), old.st_mode & 0777) != 0) return fail(errno);
    if (int err = write_all(fd.get(), content); err != 0) return fail(err);
    if (whole_fs_sync) {
      if (::close(fd.release()) != 0) return fail(errno);
    } else {
      // A descriptor to spare or not, the sync below finds the content.
      if (const int second = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0); second >= 0) writeback.hand_over(second);
      ++batch_held;
    }
    batch.push_back({&t, std::move(folder), std::move(fd), temp, replaces});
    batch_bytes += content.size();
    return {};
  }

  Result<void> write(const LooseTarget& t) {
    // A name ending in a separator names a folder: nothing can be written there.
    if (t.file.empty()) return std::unexpected(write_error(t, os_error(EISDIR)));
    std::vector<std::uint8_t> bytes = TRY(vask::read_thor_entry(thor, t.entry->name));
    if (batch_full(bytes.size())) TRY(flush_full());
    std::shared_ptr<const Fd> folder = TRY(folder_for(t));
    TRY(write_temporary(std::move(folder), t,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return {};
  }

  // Whether the batch takes no more: another file (with its folder and
  // temporary open) or `next_bytes` more would pass its bounds.
  bool batch_full(std::uint64_t next_bytes) const {
    if (batch.empty()) return false;
    const std::uint64_t files = whole_fs_sync ? batch_room.files : std::min(batch_room.files, kBatchFilesSyncedAlone);
    return batch_held + 2 > batch_max || batch.size() >= files || batch_bytes + next_bytes > batch_room.bytes;
  }

  // The folder of `t`, opened (and made, where missing) once for the batch.
  Result<std::shared_ptr<const Fd>> folder_for(const LooseTarget& t) {
    std::string key;
    for (const std::string& piece : t.folders) key += piece + '/';
    if (auto open = batch_folders.find(key); open != batch_folders.end()) return open->second;
    auto folder = open_folder_beneath(root, t.folders, true, how);
    if (!folder) return std::unexpected(write_error(t, beneath_error(client_dir, t.folders, folder.error())));
    // The folder that got a new entry, and each one made on the way.
    for (std::size_t depth = folder->existing; depth <= t.folders.size(); ++depth) touch(touched, t.folders, depth);
    auto shared = std::make_shared<const Fd>(std::move(folder->fd));
    batch_folders.emplace(std::move(key), shared);
    ++batch_held;
    return shared;
  }

  // Every failure is ignored (the file absent already, a folder), but a
  // link out of the client folder is worth a warning. The writes before it
  // are renamed first, so the walk's order holds.
  Result<void> remove(const LooseTarget& t) {
    if (!batch.empty() || sync_thread.joinable()) TRY(flush());
    auto folder = open_folder_beneath(root, t.folders, false, how);
    if (!folder) {
      if (is_link_refusal(folder.error().err))
        LOG_WARN(kTarget, "No se borra {}: {}", path_text(t.path),
                 beneath_error(client_dir, t.folders, folder.error()).chain());
      return {};
    }
    if (t.file.empty()) return {};
    const int old = hold_file(folder->fd.get(), t.file.c_str());
    if (::unlinkat(folder->fd.get(), t.file.c_str(), 0) == 0) touch(touched, t.folders, t.folders.size());
    replaced.hand_over(old);
    return {};
  }

  // Renames and removals reach the disk with their folders, before the
  // apply counts as done: with one syncfs where it reports errors, each
  // folder on its own otherwise, or to find the one to name when it fails.
  Result<void> sync_folders() const {
    int whole_err = -1;
#ifdef __linux__
    if (whole_fs_sync && touched.size() > 1) {
      if (::syncfs(root) == 0) return {};
      whole_err = errno;
    }
#endif
    for (const auto& [key, pieces] : touched) {
      const std::filesystem::path path = folder_path(client_dir, pieces, pieces.size());
      auto folder = open_folder_beneath(root, pieces, false, how);
      if (!folder) return std::unexpected(beneath_error(client_dir, pieces, folder.error()));
      if (::fsync(folder->fd.get()) != 0)
        return std::unexpected(Error("No se pudo sincronizar la carpeta " + path_text(path)).caused_by(os_error(errno)));
    }
    if (whole_err > 0)
      return std::unexpected(
          Error("No se pudo sincronizar la carpeta " + path_text(client_dir)).caused_by(os_error(whole_err)));
    return {};
  }
};

}  // namespace

Result<void> apply_loose_files(const vask::ThorArchive& thor, const std::filesystem::path& client_dir,
                               BeneathResolver how) {
  const std::vector<ApplyEntry> list = apply_list(thor);
  const std::vector<LooseTarget> targets = TRY(plan_loose_files(list, client_dir));
  const ClientFolder folder = TRY(ClientFolder::open(client_dir, how));
  clear_temporaries(folder.fd(), client_dir, 0);
  Walk walk{thor, client_dir, folder.fd(), folder.resolver(), {}, {}, 0, batch_room_for(folder.fd()), 0,
            batch_descriptors(), syncfs_reports_errors(folder.fd())};
  for (const LooseTarget& t : targets) {
    auto done = t.entry->removed ? walk.remove(t) : walk.write(t);
    if (!done) {
      // The entries before the failing one keep their new content.
      if (auto flushed = walk.flush(); !flushed) LOG_WARN(kTarget, "{}", flushed.error().chain());
      return done;
    }
  }
  TRY(walk.flush());
  return walk.sync_folders();
}

}  // namespace taleno::apply_detail
