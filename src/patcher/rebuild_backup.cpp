#include "patcher/rebuild_backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "carpeta/archive_names.hpp"
#include "carpeta/backup_removal.hpp"
#include "carpeta/launcher_files.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"

namespace taleno::apply_detail {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

// Whether an archive that opened and then failed is malformed (too short, a
// table that does not parse) rather than refused by the system (EMFILE,
// EACCES, EIO ...), which says nothing about its bytes.
bool is_malformed(const vask::GrfError& e) {
  if (const auto* io = e.get_if<vask::IoError>()) return io->error.os_code() == 0;
  if (const auto* enc = e.get_if<vask::EncodeError>()) return !enc->error.io() || enc->error.io()->os_code() == 0;
  return true;
}

// Up to the first 46 bytes of a file; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> header_bytes(const Place& file) {
  auto opened = file.open_read();
  if (!opened) return std::nullopt;
  auto bytes = opened->read_at_most(vask::kGrfHeaderSize);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A header the reader parses, of a version it does not read: the archive of
// another writer, never a partial file of ours (the builder's placeholder
// header is zeros until the archive is finished).
bool has_unreadable_version(const Place& archive) {
  const auto head = header_bytes(archive);
  if (!head) return false;
  const auto header = vask::parse_header(*head);
  return header && !vask::is_readable_version(header->version_major, header->version_minor);
}

enum class ArchiveState { missing, whole, malformed };

Result<ArchiveState> inspect_archive(const Place& archive) {
  if (!TRY(archive.status())) return ArchiveState::missing;
  vask::File file = TRY(archive.open_read());
  auto opened = vask::open_archive(std::move(file));
  if (opened) return ArchiveState::whole;
  if (!is_malformed(opened.error()) || has_unreadable_version(archive))
    return std::unexpected(Error("No se pudo abrir " + path_text(archive.path())).caused_by(to_error(opened.error())));
  return ArchiveState::malformed;
}

// Whether a file may be an archive a rebuild was cut off on, or a whole one:
// empty or zeros where the header goes (the builder's placeholder), or a GRF
// header. A file that cannot be read is counted as one.
bool may_be_an_archive(const Place& file) {
  const auto head = header_bytes(file);
  if (!head) return true;
  if (std::all_of(head->begin(), head->end(), [](std::uint8_t b) { return b == 0; })) return true;
  return vask::parse_header(*head).has_value();
}

// Earlier launchers named the backup of every archive of one stem alike
// (data.grf, data.gpf and data all left data.grf.bak). Such a backup is this
// archive's only when this archive's name made it with the extension of its
// own ("grf", case folded: data.gpf's rebuild left data.grf.bak, but
// data.grf always could have) and no other file of the folder that may be an
// archive (a whole one, or one a rebuild was cut off on) could have made it.
// An archive of that stem missing from the folder cannot be told from none.
bool may_be_of_another(const Place& archive, const Place& legacy) {
  if (!has_extension_folded(archive.name(), ".grf")) return true;
  auto names = archive.folder_names();
  if (!names) return true;  // a folder that cannot be listed rules nothing out
  for (const std::string& name : *names) {
    if (same_name_folded(name, archive.name()) || same_name_folded(name, legacy.name()) || is_launcher_file({name}))
      continue;
    if (!same_name_folded(legacy_backup_name(name), legacy.name())) continue;
    const Place other = archive.sibling(name);
    auto st = other.status();
    if (!st || !*st || !S_ISREG((*st)->st_mode)) continue;  // the client's "data" folder
    if (may_be_an_archive(other)) return true;
  }
  return false;
}

}  // namespace

std::optional<Place> backup_that_may_be_of(const Place& archive) {
  for (Place backup : {archive.sibling(rebuild_backup_name(archive.name())),
                       archive.sibling(legacy_backup_name(archive.name())),
                       archive.sibling(conversion_backup_name(archive.name()))})
    if (backup.present()) return backup;
  return std::nullopt;
}

Result<void> recover_interrupted_rebuild(const Place& archive) {
  wait_for_backup_removals();  // one under way still shows its backup
  Place backup = archive.sibling(rebuild_backup_name(archive.name()));
  const bool legacy = !backup.present();
  if (legacy) {
    backup = archive.sibling(legacy_backup_name(archive.name()));
    if (!backup.present()) return {};
    if (may_be_of_another(archive, backup)) {
      LOG_WARN(kTarget, "Se deja {} como esta: puede ser la copia de otro archivo y no de {}", path_text(backup.path()),
               path_text(archive.path()));
      return {};
    }
  }
  if (TRY(inspect_archive(archive)) == ArchiveState::whole) {
    // No rebuild writes that name any more; an archive of the same stem
    // missing from the folder may still be the one that left it.
    if (legacy)
      LOG_WARN(kTarget, "Se deja {} como esta: {} abre bien y la copia puede ser de otro archivo",
               path_text(backup.path()), path_text(archive.path()));
    return {};
  }
  TRY_CTX(backup.rename_to(archive),
          "No se pudo recuperar " + path_text(archive.path()) + " desde " + path_text(backup.path()));
  LOG_INFO(kTarget, "Se recupera {} desde {}: una reconstruccion anterior quedo a medias", path_text(archive.path()),
           path_text(backup.path()));
  return {};
}

}  // namespace taleno::apply_detail
