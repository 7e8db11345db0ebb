// The archive ways: writing a patch into its GRF archive in place, or
// rebuilding the archive beside a backup of the old one.
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <variant>
#include <vector>

#include <vask/builder.hpp>
#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "carpeta/archive_names.hpp"
#include "carpeta/backup_removal.hpp"
#include "carpeta/free_space.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"
#include "patcher/integrity.hpp"

// GCC 12 at -O2 misreads the destruction of an expected<GrfBuilder, GrfError>
// temporary as freeing the SSO buffer of the error's message (a known false
// positive of -Wfree-nonheap-object); nothing here frees a non-heap object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace taleno::apply_detail {
namespace {

Result<void> check_writable_version(const vask::GrfArchive& archive) {
  if (archive.version_major != 2 && archive.version_major != 3)
    return std::unexpected(to_error(vask::serialization_error("Wrong file format version")));
  return {};
}

// Where an entry of the rebuilt archive comes from.
struct FromPatch {};
struct FromOldArchive {};
using Source = std::variant<FromPatch, FromOldArchive>;

// The new archive's bytes, then its folder: its name there and the backup's.
Result<void> sync_rebuilt(int fd, const Place& archive) {
  int r;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(Error("No se pudo sincronizar " + path_text(archive.path())).caused_by(os_error(errno)));
  return archive.sync_folder();
}

// Everything of the rebuild that can fail once the backup is in place; the
// caller puts the backup back when it does.
Result<void> write_rebuilt(const vask::ThorArchive& thor, const Place& archive, const Place& backup) {
  vask::GrfArchive old = TRY(backup.open_archive());
  TRY(check_writable_version(old));

  vask::NameMap<Source> merged;
  for (const auto& [name, entry] : old.entries) {
    auto in_patch = thor.entries.find(name);
    if (in_patch != thor.entries.end() && in_patch->second.removed) continue;
    merged.emplace(name, FromOldArchive{});
  }
  for (const auto& [name, entry] : thor.entries) {
    if (entry.removed || name == kIntegrityEntry) continue;
    merged.insert_or_assign(name, FromPatch{});
  }

  // The old archive's entries go first, in the order of their bytes in it,
  // so that every run of them between two replaced or removed entries is
  // one kernel copy; the patch's entries follow.
  std::vector<std::string_view> kept;
  kept.reserve(merged.size());
  for (std::string_view name : vask::grf_names_by_position(old)) {
    auto it = merged.find(name);
    if (it != merged.end() && std::holds_alternative<FromOldArchive>(it->second)) kept.push_back(name);
  }

  const std::string shown = path_text(archive.path());
  vask::File file = TRY(archive.create());
  vask::GrfBuilder builder = TRY(named(vask::open_builder_output(std::move(file), old.version_major, old.version_minor),
                                         "No se pudo escribir " + shown));
  // The partial file is about to be replaced by the backup: no table for it.
  auto fail = [&builder, &shown](std::string_view name, std::string_view from, const vask::GrfError& e) {
    builder.finished = true;
    return std::unexpected(Error("No se pudo copiar " + lossy_utf8(name) + " " + std::string(from) + " a " + shown)
                               .caused_by(cause_of(e)));
  };
  const std::vector<vask::Result<void>> copied = vask::import_grf_entries(builder, old, kept);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!copied[i]) return fail(kept[i], "de " + path_text(backup.path()), copied[i].error());
  for (const auto& [name, source] : merged) {
    if (!std::holds_alternative<FromPatch>(source)) continue;
    if (auto imported = vask::import_thor_entry(builder, thor, name); !imported)
      return fail(name, "del parche", imported.error());
  }
  TRY(named(vask::finish_archive(builder), "No se pudo escribir la tabla de " + shown));
  // Success is reported only for an archive on the disk: the next rebuild
  // renames this one over the backup, the only copy known to be synced.
  return sync_rebuilt(builder.file.fd(), archive);
}

// The archive was not put back (the playback's own writes failed): its
// journal waits beside it for the next run.
void warn_if_left_to_recover(const Place& archive) {
  const Place journal = archive.sibling(journal_name(archive.name()));
  if (journal.present())
    LOG_WARN("taleno_launcher::patcher", "{} queda a medias; se recuperara desde {} en la proxima ejecucion",
             path_text(archive.path()), path_text(journal.path()));
}

// After a failure part way: the change is played back from its journal.
void give_up_in_place(vask::GrfBuilder& builder, const Place& archive) {
  if (auto abandoned = vask::abandon_archive(builder); !abandoned) {
    LOG_WARN("taleno_launcher::patcher", "No se pudo deshacer el parcheo de {}: {}", path_text(archive.path()),
             to_error(abandoned.error()).chain());
    warn_if_left_to_recover(archive);
  }
}

Result<vask::GrfBuilder> open_in_place(const Place& archive) {
  vask::GrfArchive grf = TRY(archive.open_archive());
  // Refused before any byte is written: version 1 is read, never written.
  TRY(check_writable_version(grf));
  vask::File file = TRY(archive.open_read_write());
  // The reader closes here.
  const Place journal = archive.sibling(journal_name(archive.name()));
  auto builder = vask::builder_from_archive(grf, std::move(file), archive.at(), journal.at());
  if (builder) return std::move(*builder);
  // Nothing of the archive was written: its free space did not parse, or
  // the journal could not be started.
  if (builder.error().get_if<vask::IoError>())
    return std::unexpected(Error("No se pudo crear el diario " + path_text(journal.path()))
                               .caused_by(cause_of(builder.error())));
  return std::unexpected(Error("No se pudo leer " + path_text(archive.path())).caused_by(cause_of(builder.error())));
}

}  // namespace

Result<void> apply_in_place(const vask::ThorArchive& thor, const Place& archive) {
  const std::string shown = path_text(archive.path());
  vask::GrfBuilder builder = TRY(open_in_place(archive));
  const std::vector<ApplyEntry> list = apply_list(thor);
  // Every old byte the patch may overwrite goes to the journal in one synced
  // batch, rather than one batch per import.
  std::vector<std::string_view> names;
  names.reserve(list.size());
  for (const ApplyEntry& e : list) names.push_back(e.name);
  if (auto kept = vask::keep_in_journal(builder, names); !kept) {
    give_up_in_place(builder, archive);
    return std::unexpected(Error("No se pudo escribir el diario " +
                                 path_text(archive.sibling(journal_name(archive.name())).path()))
                               .caused_by(cause_of(kept.error())));
  }
  for (const ApplyEntry& e : list) {
    if (e.removed) {
      // A name the archive lacks changes nothing; a disagreement of the
      // allocator's books only costs the space.
      (void)vask::remove_builder_entry(builder, e.name);
      continue;
    }
    if (auto imported = vask::import_thor_entry(builder, thor, e.name); !imported) {
      // A block may be written in part (the disk filled up): the old archive
      // comes back byte for byte, and the next run applies the patch from
      // the start. The import's error is the one reported.
      give_up_in_place(builder, archive);
      return std::unexpected(Error("No se pudo copiar " + lossy_utf8(e.name) + " del parche a " + shown)
                                 .caused_by(cause_of(imported.error())));
    }
  }
  if (auto finished = vask::finish_archive(builder); !finished) {
    // The finish plays the journal back itself when it can.
    warn_if_left_to_recover(archive);
    return std::unexpected(Error("No se pudo escribir la tabla de " + shown).caused_by(cause_of(finished.error())));
  }
  return {};
}

Result<void> apply_rebuild(const vask::ThorArchive& thor, const Place& archive) {
  TRY(require_space_for_rebuild(thor, archive));  // a second copy must fit before anything is written
  // The backup name is this archive's alone: one already there is a stale
  // copy of this archive (its recovery saw the archive whole) and is replaced.
  const Place backup = archive.sibling(rebuild_backup_name(archive.name()));
  wait_for_backup_removals();  // one under way would delete what is renamed to its name
  TRY(archive.rename_to(backup));
  // The untouched old archive goes back under its name, over the partial
  // new file; should that fail, the backup stays where it is, and the next
  // apply's recovery puts it back (the partial file has no header).
  auto put_back = [&] {
    if (auto back = backup.rename_to(archive); !back)
      LOG_WARN("taleno_launcher::patcher", "{}; se recuperara en la proxima ejecucion", back.error().chain());
  };
  Result<void> written;
  try {
    written = write_rebuilt(thor, archive, backup);
  } catch (...) {
    put_back();  // an allocation that failed part way: the same as any failure
    throw;
  }
  if (!written) {
    put_back();
    return written;
  }
  // The new archive is complete, in place and synced: the backup goes after
  // this returns (the freeing of its blocks can take as long as the whole
  // rebuild on a volume that discards them).
  return remove_backup_after_sync(backup, archive);
}

}  // namespace taleno::apply_detail
