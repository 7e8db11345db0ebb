// The loose-file way: the patch's entries are files below the client folder,
// their names cut at backslashes into path components.
//
// A file is never rewritten where it lies: its new content goes to a
// temporary name beside it, is synced, and is then renamed over the old
// file, so a failed write (a full disk) or an end of the process leaves
// every file with its old bytes or its new ones. Every folder on the way is
// opened below the client folder's descriptor (beneath.hpp), so no link
// carries a write or a deletion out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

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
// launcher's alone, and a write cut short leaves it for the next write of the
// same file to remove.
constexpr std::string_view kTempSuffix = ".nuevo";
constexpr std::size_t kNameMax = 255;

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

struct Walk {
  const vask::ThorArchive& thor;
  const std::filesystem::path& client_dir;
  int root;
  BeneathResolver how;
  Touched touched;

  Error write_error(const LooseTarget& t, Error cause) const {
    return Error("No se pudo escribir " + path_text(t.path)).caused_by(std::move(cause));
  }

  // The new content beside the old file, synced, then renamed over it; the
  // temporary is gone again after any failure.
  Result<void> replace_file(int dir, const LooseTarget& t, std::string_view content) const {
    const std::string temp = temp_name(t.file);
    (void)::unlinkat(dir, temp.c_str(), 0);  // left by a write cut short
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(write_error(t, os_error(errno)));
    auto fail = [&](int err) {
      fd.reset();
      (void)::unlinkat(dir, temp.c_str(), 0);
      return std::unexpected(write_error(t, os_error(err)));
    };
    // The file a replaced one was keeps its permissions, as a rewrite in place would.
    struct stat old;
    if (::fstatat(dir, t.file.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd.get(), old.st_mode & 0777) != 0)
      return fail(errno);
    if (int err = write_all(fd.get(), content); err != 0) return fail(err);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::renameat(dir, temp.c_str(), dir, t.file.c_str()) != 0) return fail(errno);
    return {};
  }

  Result<void> write(const LooseTarget& t) {
    // A name ending in a separator names a folder: nothing can be written there.
    if (t.file.empty()) return std::unexpected(write_error(t, os_error(EISDIR)));
    std::vector<std::uint8_t> bytes = TRY(vask::read_thor_entry(thor, t.entry->name));
    auto folder = open_folder_beneath(root, t.folders, true, how);
    if (!folder) return std::unexpected(write_error(t, beneath_error(client_dir, t.folders, folder.error())));
    // The folder that got a new entry, and each one made on the way.
    for (std::size_t depth = folder->existing; depth <= t.folders.size(); ++depth) touch(touched, t.folders, depth);
    TRY(replace_file(folder->fd.get(), t,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return {};
  }

  // Every failure is ignored (the file absent already, a folder), but a
  // link out of the client folder is worth a warning.
  void remove(const LooseTarget& t) {
    auto folder = open_folder_beneath(root, t.folders, false, how);
    if (!folder) {
      if (is_link_refusal(folder.error().err))
        LOG_WARN(kTarget, "No se borra {}: {}", path_text(t.path),
                 beneath_error(client_dir, t.folders, folder.error()).chain());
      return;
    }
    if (t.file.empty()) return;
    if (::unlinkat(folder->fd.get(), t.file.c_str(), 0) == 0) touch(touched, t.folders, t.folders.size());
  }

  // Renames and removals reach the disk with their folders, before the
  // apply counts as done.
  Result<void> sync_folders() const {
    for (const auto& [key, pieces] : touched) {
      const std::filesystem::path path = folder_path(client_dir, pieces, pieces.size());
      auto folder = open_folder_beneath(root, pieces, false, how);
      if (!folder) return std::unexpected(beneath_error(client_dir, pieces, folder.error()));
      if (::fsync(folder->fd.get()) != 0)
        return std::unexpected(Error("No se pudo sincronizar la carpeta " + path_text(path)).caused_by(os_error(errno)));
    }
    return {};
  }
};

}  // namespace

Result<void> apply_loose_files(const vask::ThorArchive& thor, const std::filesystem::path& client_dir,
                               BeneathResolver how) {
  const std::vector<ApplyEntry> list = apply_list(thor);
  const std::vector<LooseTarget> targets = TRY(plan_loose_files(list, client_dir));
  const ClientFolder folder = TRY(ClientFolder::open(client_dir, how));
  Walk walk{thor, client_dir, folder.fd(), folder.resolver(), {}};
  for (const LooseTarget& t : targets) {
    if (t.entry->removed)
      walk.remove(t);
    else
      TRY(walk.write(t));
  }
  return walk.sync_folders();
}

}  // namespace taleno::apply_detail
