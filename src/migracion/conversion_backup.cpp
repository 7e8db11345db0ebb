// "{stem}.0x200.bak", the old archive while a conversion puts the new one in
// its place: which file under that name the conversion may restore or
// delete, and when. Only a file stored under exactly the name the conversion
// gives it can be the conversion's own (a rename stores the name it is
// given): on a volume that folds letter case, "data.0x200.bak" also answers
// to "DATA.0x200.bak", yet no conversion of DATA.GRF or DATA.gpf ever wrote
// it.
#include <sys/stat.h>

#include <string>

#include <vask/grf.hpp>

#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "carpeta/archive_names.hpp"
#include "carpeta/backup_removal.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::migracion";

// Whether the file `backup` opens is stored under exactly that name, and so
// may be the conversion's copy of `archive`; a warning names it when not.
bool stored_as_the_backup(const Place& backup, const Place& archive) {
  if (auto stored = stored_name(backup); !stored || stored->name() != backup.name()) {
    LOG_WARN(kTarget, "Se deja {} como esta: no es la copia de {} (su nombre no es el de la copia)",
             path_text(stored.value_or(backup).path()), path_text(archive.path()));
    return false;
  }
  return true;
}

}  // namespace

std::optional<Place> stored_name(const Place& file) {
  auto names = file.folder_names();
  if (!names) return std::nullopt;
  std::optional<Place> folded;
  for (const std::string& name : *names) {
    if (name == file.name()) return file;
    if (!folded && same_name_folded(file.name(), name)) folded = file.sibling(name);
  }
  return folded;
}

bool restore_interrupted_conversion(const Place& archive) {
  auto st = archive.status();
  if (!st || *st) return false;
  const Place backup = archive.sibling(conversion_backup_name(archive.name()));
  auto bst = backup.status();
  if (!bst || !*bst || !S_ISREG((*bst)->st_mode)) return false;
  if (!stored_as_the_backup(backup, archive)) return false;
  // A rebuild renames the archive to this other backup much later than any
  // conversion did: restoring the older copy would undo the patches since.
  for (const Place& rebuilt : {archive.sibling(rebuild_backup_name(archive.name())),
                               archive.sibling(legacy_backup_name(archive.name()))}) {
    if (!rebuilt.present()) continue;
    LOG_WARN(kTarget, "Se deja {} como esta: {}, de una reconstruccion, es mas reciente", path_text(backup.path()),
             path_text(rebuilt.path()));
    return false;
  }
  if (auto restored = backup.rename_to(archive); !restored) {
    LOG_WARN(kTarget, "No pude recuperar {}: {}", path_text(archive.path()), restored.error().chain());
    return false;
  }
  LOG_INFO(kTarget, "Recuperado {} desde {} (una conversion anterior quedo a medias)", path_text(archive.path()),
           path_text(backup.path()));
  return true;
}

bool remove_conversion_leftover(const Place& archive) {
  const Place backup = archive.sibling(conversion_backup_name(archive.name()));
  auto st = backup.status();
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return false;
  if (!stored_as_the_backup(backup, archive)) return false;
  if (!remove_backup_after_sync(backup, archive)) return false;
  LOG_INFO(kTarget, "Se borra {}: {} ya esta convertido (una conversion anterior no llego a borrarlo)",
           path_text(backup.path()), path_text(archive.path()));
  return true;
}

bool remove_stale_conversion_backup(const ClientFolder& folder, const Place& archive) {
  // the common case costs one lstat
  if (!archive.sibling(conversion_backup_name(archive.name())).present()) return false;
  // the rebuild's recovery comes first
  if (archive.sibling(rebuild_backup_name(archive.name())).present() ||
      archive.sibling(legacy_backup_name(archive.name())).present())
    return false;
  auto listed = listed_archives(folder.path());
  if (!listed) return false;
  bool mine = false;
  for (const auto& path : *listed)
    mine = mine || same_name_folded(path.lexically_normal().native(), archive.path().lexically_normal().native());
  if (!mine || backup_shared(*listed, archive.path())) return false;
  auto opened = archive.open_archive();
  if (!opened || opened->version_major != 3) return false;
  return remove_conversion_leftover(archive);
}

}  // namespace taleno
