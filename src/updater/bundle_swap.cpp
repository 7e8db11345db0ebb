#include "updater/bundle_swap.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "taleno_launcher::updater";
constexpr std::string_view kNew = ".nuevo-";
constexpr std::string_view kAside = ".anterior-";

// Removes `name` in the folder `dir`, with everything below it when it is a
// folder. A folder the launcher unpacked may lack its owner's rights to be
// read, searched or emptied (a package's folder of mode 0500 or 0000): they
// are given back to it on the way down, as its owner may. Never follows a
// link: a link is removed, never what it names. Gives the first failure.
Result<void> remove_entry(int dir, const std::string& name, const fs::path& shown) {
  auto failure = [&](std::string_view what) {
    return std::unexpected(Error(fmt::format("could not {} {}", what, shown.string())).caused_by(last_os_error_text()));
  };
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return failure("inspect");
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return failure("remove");
    return {};
  }
  constexpr int kOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), kOpen);
  if (fd < 0 && errno == EACCES) {
    // Not readable (0000, 0300): the owner's rights back on that folder
    // alone, its link (if it became one meanwhile) left as it is.
    if (::fchmodat(dir, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
      fd = ::openat(dir, name.c_str(), kOpen);
  }
  if (fd < 0) return failure("open");
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Entries can be removed only from a folder with write and search rights.
  if (::fstat(fd, &st) != 0) return failure("inspect");
  if ((st.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) != 0)
    return failure("give its owner's rights back to");

  std::vector<std::string> names;
  {
    const int listing = ::dup(fd);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
      if (listing >= 0) ::close(listing);
      return failure("read");
    }
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
      errno = err;
      return failure("read");
    }
  }
  for (const std::string& child : names) TRY(remove_entry(fd, child, shown / child));
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failure("remove");
  return {};
}

// Removes what the launcher made or unpacked at `path`; a failure is a warning.
void remove_quietly(const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    LOG_WARN(kLog, "No se pudo borrar {}: {}", path.string(), last_os_error_text());
    return;
  }
  auto removed = remove_entry(dir, path.filename().string(), path);
  ::close(dir);
  if (!removed) LOG_WARN(kLog, "No se pudo borrar {}: {}", path.string(), removed.error().chain());
}

// An exclusive lock on the file or folder at `path`, taken without waiting;
// -1 when it is held elsewhere or cannot be opened. Never opens through a link.
int try_lock(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the file or folder at `path` to the disk.
Result<void> sync_one(const fs::path& path, bool folder) {
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0 && errno == EACCES && !folder) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error(fmt::format("could not open {}", path.string())).caused_by(last_os_error_text()));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0)
    return std::unexpected(Error(fmt::format("could not write {} to the disk", path.string())).caused_by(os_error_text(err)));
  return {};
}

}  // namespace

int SwapCalls::exchange_paths(const char* a, const char* b) {
#if defined(__linux__)
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
#elif defined(__APPLE__)
  return ::renamex_np(a, b, RENAME_SWAP);
#else
  (void)a, (void)b;
  errno = ENOSYS;
  return -1;
#endif
}

std::string random_suffix() {
  unsigned char bytes[4];
  randombytes_buf(bytes, sizeof bytes);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool is_install_leftover(std::string_view entry, std::string_view name) {
  if (entry.size() < name.size() + 2 || entry[0] != '.' || entry.substr(1, name.size()) != name) return false;
  std::string_view rest = entry.substr(1 + name.size());
  if (rest.starts_with(kNew)) {
    rest.remove_prefix(kNew.size());
  } else if (rest.starts_with(kAside)) {
    rest.remove_prefix(kAside.size());
  } else {
    return false;
  }
  if (rest.size() != 8) return false;
  for (char c : rest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<StagingFolder> StagingFolder::create(const fs::path& parent, const std::string& name) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string suffix = random_suffix();
    fs::path path = parent / fmt::format(".{}{}{}", name, kNew, suffix);
    // It becomes the bundle's own folder: its mode is the user's default.
    if (::mkdir(path.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error(fmt::format("could not create {}", path.string())).caused_by(last_os_error_text()));
    }
    // Locked before anything is written in it: a cleanup running meanwhile
    // skips it (an unlocked, empty folder of that name is fair game).
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      Error e = Error(fmt::format("could not lock {}", path.string())).caused_by(last_os_error_text());
      if (fd >= 0) ::close(fd);
      ::rmdir(path.c_str());
      return std::unexpected(e);
    }
    return StagingFolder(std::move(path), std::move(suffix), fd);
  }
  return std::unexpected(Error(fmt::format("could not create a staging folder in {}", parent.string())));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), suffix_(std::move(other.suffix_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

StagingFolder::~StagingFolder() {
  if (!path_.empty()) remove_quietly(path_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// ".{name}.anterior-XXXXXXXX": an old bundle a swap by two renames moved aside.
bool is_moved_aside(std::string_view entry, std::string_view name) {
  return is_install_leftover(entry, name) && entry.substr(1 + name.size()).starts_with(kAside);
}

}  // namespace

void restore_moved_aside(const fs::path& bundle) {
  fs::path parent = bundle.parent_path();
  if (parent.empty()) parent = ".";
  std::string name = bundle.filename().string();
  // A launcher running from the folder moved aside finds itself there.
  if (const std::size_t at = name.rfind(kAside);
      name.starts_with('.') && at != std::string::npos && at > 1 && is_moved_aside(name, name.substr(1, at - 1)))
    name = name.substr(1, at - 1);
  const fs::path place = parent / name;
  struct stat st {};
  if (::lstat(place.c_str(), &st) == 0 || errno != ENOENT) return;  // a bundle is there (or we cannot tell)

  // The newest folder moved aside is the bundle that was last in place.
  std::error_code ec;
  std::optional<fs::path> newest;
  timespec newest_change{};
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_moved_aside(it->path().filename().string(), name)) continue;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
#if defined(__APPLE__)
    const timespec changed = st.st_ctimespec;
#else
    const timespec changed = st.st_ctim;
#endif
    if (!newest || changed.tv_sec > newest_change.tv_sec ||
        (changed.tv_sec == newest_change.tv_sec && changed.tv_nsec > newest_change.tv_nsec)) {
      newest = it->path();
      newest_change = changed;
    }
  }
  if (!newest) return;
  // An install at work holds the folder it moved aside until its swap ends.
  const int lock = try_lock(*newest);
  if (lock < 0) return;
  // renameat2(RENAME_NOREPLACE) would be exact; rename refuses a non-empty
  // folder in the way, and nothing else is made there but by an install.
  if (::rename(newest->c_str(), place.c_str()) == 0) {
    LOG_INFO(kLog, "Se devolvio a su sitio el launcher que una actualizacion interrumpida dejo en {}", newest->string());
    sync_folder(parent);
  } else {
    LOG_WARN(kLog, "No se pudo devolver {} a {}: {}", newest->string(), place.string(), last_os_error_text());
  }
  ::close(lock);
}

void remove_stale_installs(const fs::path& parent, const std::string& name) {
  // Never remove the only copy: a bundle left aside goes back first.
  restore_moved_aside(parent / name);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_install_leftover(it->path().filename().string(), name)) stale.push_back(it->path());
  if (ec) LOG_WARN(kLog, "No se pudo leer {}: {}", parent.string(), os_error_text(ec));
  for (const fs::path& path : stale) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
    int lock = try_lock(path);
    if (lock < 0) continue;  // an install at work, or nothing we may open
    LOG_INFO(kLog, "Borrando lo que dejo una actualizacion interrumpida: {}", path.string());
    if (S_ISDIR(st.st_mode)) {
      remove_quietly(path);
    } else if (::unlink(path.c_str()) != 0) {
      LOG_WARN(kLog, "No se pudo borrar {}: {}", path.string(), last_os_error_text());
    }
    ::close(lock);
  }
}

Result<void> sync_tree(const fs::path& root) {
  std::error_code ec;
  // Files first, then the folders that name them, deepest first, then the root.
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      TRY(sync_one(it->path(), false));
    } else if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    }
  }
  if (ec) return std::unexpected(Error(fmt::format("could not read {}", root.string())).caused_by(os_error(ec)));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) TRY(sync_one(*it, true));
  return sync_one(root, true);
}

void sync_folder(const fs::path& folder) {
  if (auto synced = sync_one(folder, true); !synced)
    LOG_WARN(kLog, "No se pudo sincronizar {}: {}", folder.string(), synced.error().chain());
}

Result<void> swap_in(StagingFolder& staging, const fs::path& bundle, const SwapCalls& calls) {
  const fs::path parent = bundle.parent_path();
  const fs::path staged = staging.path();
  if (calls.exchange(staged.c_str(), bundle.c_str()) == 0) {
    // The staging folder's name now holds the old bundle.
    sync_folder(parent);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(Error(fmt::format("could not exchange {} with the new bundle", bundle.string()))
                               .caused_by(last_os_error_text()));

  // This file system cannot exchange two folders: two renames, with a
  // moment in between when the bundle's path is empty. The old bundle is
  // held meanwhile, so that nobody puts it back under the new one's feet.
  const fs::path aside = parent / fmt::format(".{}{}{}", bundle.filename().string(), kAside, staging.suffix());
  const int held = try_lock(bundle);
  struct Release {
    int fd;
    ~Release() {
      if (fd >= 0) ::close(fd);
    }
  } release_held{held};
  if (calls.rename(bundle.c_str(), aside.c_str()) != 0)
    return std::unexpected(
        Error(fmt::format("could not move {} aside", bundle.string())).caused_by(last_os_error_text()));
  if (calls.rename(staged.c_str(), bundle.c_str()) != 0) {
    const std::string failure = last_os_error_text();
    if (calls.rename(aside.c_str(), bundle.c_str()) != 0) {
      // Neither folder is removed: one is the old launcher, the other the new one.
      staging.release();
      return std::unexpected(Error(fmt::format("could not move the new bundle {} to {} ({}), nor the old bundle back "
                                               "from {}",
                                               staged.string(), bundle.string(), failure, aside.string()))
                                 .caused_by(last_os_error_text()));
    }
    return std::unexpected(Error(fmt::format("could not move the new bundle to {}", bundle.string())).caused_by(failure));
  }
  sync_folder(parent);
  remove_quietly(aside);
  staging.release();
  return {};
}

}  // namespace taleno::updater
