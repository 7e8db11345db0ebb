// "{stem}.0x200.bak", the old archive while a conversion puts the new one in
// its place: which file under that name the conversion may restore or
// delete, and when. Only a file stored under exactly the name the conversion
// gives it can be the conversion's own (a rename stores the name it is
// given): on a volume that folds letter case, "data.0x200.bak" also answers
// to "DATA.0x200.bak", yet no conversion of DATA.GRF or DATA.gpf ever wrote
// it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <vask/grf.hpp>

#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/backup_removal.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::migracion";

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool is_present(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether the file `backup` opens is stored under exactly that name, and so
// may be the conversion's copy of `archive`; a warning names it when not.
bool stored_as_the_backup(const std::filesystem::path& backup, const std::filesystem::path& archive) {
  if (auto stored = stored_name(backup); stored != backup) {
    LOG_WARN(kTarget, "Se deja {} como esta: no es la copia de {} (su nombre no es el de la copia)",
             path_text(stored.value_or(backup)), path_text(archive));
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path conversion_backup_path(const std::filesystem::path& archive) {
  std::filesystem::path p = archive;
  return p.replace_extension("0x200.bak");
}

std::optional<std::filesystem::path> stored_name(const std::filesystem::path& file) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_of(file).c_str()), ::closedir);
  if (!dir) return std::nullopt;
  const std::string name = file.filename().native();
  std::optional<std::filesystem::path> folded;
  while (const dirent* e = ::readdir(dir.get())) {
    if (name == e->d_name) return file;
    if (!folded && same_name_folded(name, e->d_name)) folded = folder_of(file) / e->d_name;
  }
  return folded;
}

bool restore_interrupted_conversion(const std::filesystem::path& archive) {
  struct stat st;
  if (::stat(archive.c_str(), &st) == 0 || errno != ENOENT) return false;
  const std::filesystem::path backup = conversion_backup_path(archive);
  if (::stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!stored_as_the_backup(backup, archive)) return false;
  // A rebuild renames the archive to this other backup much later than any
  // conversion did: restoring the older copy would undo the patches since.
  for (const std::filesystem::path& rebuilt : {backup_path(archive), legacy_backup_path(archive)}) {
    if (::lstat(rebuilt.c_str(), &st) != 0) continue;
    LOG_WARN(kTarget, "Se deja {} como esta: {}, de una reconstruccion, es mas reciente", path_text(backup),
             path_text(rebuilt));
    return false;
  }
  if (::rename(backup.c_str(), archive.c_str()) != 0) {
    LOG_WARN(kTarget, "No pude recuperar {} desde {}: {}", path_text(archive), path_text(backup), last_os_error_text());
    return false;
  }
  LOG_INFO(kTarget, "Recuperado {} desde {} (una conversion anterior quedo a medias)", path_text(archive),
           path_text(backup));
  return true;
}

bool remove_conversion_leftover(const std::filesystem::path& archive) {
  const std::filesystem::path backup = conversion_backup_path(archive);
  struct stat st;
  if (::lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!stored_as_the_backup(backup, archive)) return false;
  if (!remove_backup_after_sync(backup, archive)) return false;
  LOG_INFO(kTarget, "Se borra {}: {} ya esta convertido (una conversion anterior no llego a borrarlo)",
           path_text(backup), path_text(archive));
  return true;
}

bool remove_stale_conversion_backup(const std::filesystem::path& client_dir, const std::filesystem::path& archive) {
  if (!is_present(conversion_backup_path(archive))) return false;  // the common case costs one lstat
  // the rebuild's recovery comes first
  if (is_present(backup_path(archive)) || is_present(legacy_backup_path(archive))) return false;
  auto listed = listed_archives(client_dir);
  if (!listed) return false;
  bool mine = false;
  for (const auto& path : *listed) mine = mine || same_name_folded(path.lexically_normal().native(),
                                                                    archive.lexically_normal().native());
  if (!mine || backup_shared(*listed, archive)) return false;
  auto opened = vask::open_archive(archive);
  if (!opened || opened->version_major != 3) return false;
  return remove_conversion_leftover(archive);
}

}  // namespace taleno
