#include "patcher/rebuild_backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/backup_removal.hpp"

namespace taleno::apply_detail {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

bool is_present(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether an archive that opened and then failed is malformed (too short, a
// table that does not parse) rather than refused by the system (EMFILE,
// EACCES, EIO ...), which says nothing about its bytes.
bool is_malformed(const vask::GrfError& e) {
  if (const auto* io = e.get_if<vask::IoError>()) return io->error.os_code() == 0;
  if (const auto* enc = e.get_if<vask::EncodeError>()) return !enc->error.io() || enc->error.io()->os_code() == 0;
  return true;
}

// Up to the first 46 bytes of a file; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> header_bytes(const std::filesystem::path& file) {
  auto opened = vask::File::open_read(file);
  if (!opened) return std::nullopt;
  auto bytes = opened->read_at_most(vask::kGrfHeaderSize);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A header the reader parses, of a version it does not read: the archive of
// another writer, never a partial file of ours (the builder's placeholder
// header is zeros until the archive is finished).
bool has_unreadable_version(const std::filesystem::path& archive) {
  const auto head = header_bytes(archive);
  if (!head) return false;
  const auto header = vask::parse_header(*head);
  return header && !vask::is_readable_version(header->version_major, header->version_minor);
}

enum class ArchiveState { missing, whole, malformed };

Result<ArchiveState> inspect_archive(const std::filesystem::path& archive) {
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) {
    if (errno == ENOENT) return ArchiveState::missing;
    return std::unexpected(os_error(errno));
  }
  auto opened = vask::open_archive(archive);
  if (opened) return ArchiveState::whole;
  if (!is_malformed(opened.error()) || has_unreadable_version(archive))
    return std::unexpected(to_error(opened.error()));
  return ArchiveState::malformed;
}

// Whether a file may be an archive a rebuild was cut off on, or a whole one:
// empty or zeros where the header goes (the builder's placeholder), or a GRF
// header. A file that cannot be read is counted as one.
bool may_be_an_archive(const std::filesystem::path& file) {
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
bool may_be_of_another(const std::filesystem::path& archive, const std::filesystem::path& legacy) {
  if (!has_extension_folded(archive, ".grf")) return true;
  std::error_code ec;
  std::filesystem::directory_iterator it(archive.parent_path(), ec);
  const std::string own = archive.filename().native();
  const std::string backup = legacy.filename().native();
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& other = it->path();
    const std::string name = other.filename().native();
    if (same_name_folded(name, own) || same_name_folded(name, backup) || is_derived_from_an_archive(name)) continue;
    if (!same_name_folded(legacy_backup_path(other).filename().native(), backup)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // the client's "data" folder
    if (may_be_an_archive(other)) return true;
  }
  return static_cast<bool>(ec);  // a folder that cannot be listed rules nothing out
}

}  // namespace

bool is_derived_from_an_archive(const std::filesystem::path& name) {
  for (std::string_view ext : {".bak", ".journal", ".nuevo"})
    if (has_extension_folded(name, ext)) return true;
  return false;
}

std::optional<std::filesystem::path> backup_that_may_be_of(const std::filesystem::path& archive) {
  for (const std::filesystem::path& backup :
       {backup_path(archive), legacy_backup_path(archive), conversion_backup_path(archive)})
    if (is_present(backup)) return backup;
  return std::nullopt;
}

Result<void> recover_interrupted_rebuild(const std::filesystem::path& archive) {
  wait_for_backup_removals();  // one under way still shows its backup
  std::filesystem::path backup = backup_path(archive);
  const bool legacy = !is_present(backup);
  if (legacy) {
    backup = legacy_backup_path(archive);
    if (!is_present(backup)) return {};
    if (may_be_of_another(archive, backup)) {
      LOG_WARN(kTarget, "Se deja {} como esta: puede ser la copia de otro archivo y no de {}", path_text(backup),
               path_text(archive));
      return {};
    }
  }
  if (TRY(inspect_archive(archive)) == ArchiveState::whole) {
    // No rebuild writes that name any more; an archive of the same stem
    // missing from the folder may still be the one that left it.
    if (legacy)
      LOG_WARN(kTarget, "Se deja {} como esta: {} abre bien y la copia puede ser de otro archivo", path_text(backup),
               path_text(archive));
    return {};
  }
  if (::rename(backup.c_str(), archive.c_str()) != 0)
    return std::unexpected(Error("No se pudo recuperar " + path_text(archive) + " desde " + path_text(backup))
                               .caused_by(os_error(errno)));
  LOG_INFO(kTarget, "Se recupera {} desde {}: una reconstruccion anterior quedo a medias", path_text(archive),
           path_text(backup));
  return {};
}

}  // namespace taleno::apply_detail
