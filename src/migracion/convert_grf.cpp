// One archive from major version 2 to 3: entries copied as stored bytes into
// a temporary archive, which is checked, synced and then swapped into place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vask/builder.hpp>
#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/path_text.hpp"
#include "carpeta/client_folder.hpp"
#include "carpeta/backup_removal.hpp"
#include "carpeta/free_space.hpp"
#include "core/grf_error.hpp"
#include "migracion/conversion.hpp"

// GCC 12 at -O2 misreads the destruction of an expected<GrfBuilder, GrfError>
// temporary as freeing the SSO buffer of the error's message (a known false
// positive of -Wfree-nonheap-object); nothing here frees a non-heap object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace taleno {
namespace {

Error io_context(const std::string& message, int err) { return Error(message).caused_by(os_error(err)); }

// The temporary archive, deleted when the conversion ends without putting it
// in place: a failed attempt leaves nothing that fills the disk.
class TempArchive {
 public:
  explicit TempArchive(Place place) : place_(std::move(place)) {}
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  ~TempArchive() {
    if (created_) (void)place_.remove();
  }
  const Place& place() const { return place_; }
  const std::filesystem::path& path() const { return place_.path(); }
  void created() { created_ = true; }
  void placed() { created_ = false; }

 private:
  Place place_;
  bool created_ = false;
};

// The version-3 copy of every entry into `temp`, finished and on the disk.
Result<void> write_converted(const vask::GrfArchive& old, const std::filesystem::path& archive, TempArchive& temp) {
  const std::string temp_text = path_text(temp.path());
  // In the order of their bytes in the old archive: the entries then land in
  // the same order, and every run of them is one kernel copy.
  const std::vector<std::string_view> names = vask::grf_names_by_position(old);

  vask::File file = TRY(temp.place().create());
  temp.created();
  auto started = vask::open_builder_output(std::move(file), 3, 0);
  if (!started)
    return std::unexpected(Error("No se pudo iniciar el GRF convertido")
                               .caused_by(Error("No se pudo escribir " + temp_text).caused_by(cause_of(started.error()))));
  vask::GrfBuilder builder = std::move(*started);
  const std::vector<vask::Result<void>> imported = vask::import_grf_entries(builder, old, names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (imported[i]) continue;
    builder.finished = true;  // the file is deleted: no table for it
    return std::unexpected(Error("No se pudo copiar " + lossy_utf8(names[i]) + " de " + path_text(archive) + " a " +
                                 temp_text)
                               .caused_by(cause_of(imported[i].error())));
  }
  if (auto finished = vask::finish_archive(builder); !finished)
    return std::unexpected(Error("No se pudo cerrar el GRF convertido")
                               .caused_by(Error("No se pudo escribir " + temp_text).caused_by(cause_of(finished.error()))));
  // On the disk before any rename: a power loss after the renames must not
  // find the archive's name on bytes that never left the cache.
  int synced;
  do synced = ::fdatasync(builder.file.fd());
  while (synced != 0 && errno == EINTR);
  if (synced != 0) return std::unexpected(io_context("No se pudo sincronizar " + temp_text, errno));
  return {};
}

// The new archive holds every entry of the old one, as it was stored.
Result<void> check_converted(const vask::GrfArchive& old, const std::filesystem::path& archive, const Place& temp) {
  vask::GrfArchive fresh = TRY_CTX(temp.open_archive(), "El GRF convertido no se puede reabrir");
  if (fresh.version_major != 3)
    return std::unexpected(Error("El GRF convertido quedo en version " + std::to_string(fresh.version_major)));
  const auto expected = static_cast<std::uint64_t>(old.entries.size());
  if (fresh.file_count < 0 || static_cast<std::uint64_t>(fresh.file_count) != expected)
    return std::unexpected(Error("El GRF convertido tiene " + std::to_string(fresh.file_count) +
                                 " entradas y se copiaron " + std::to_string(expected)));
  for (const auto& [name, entry] : old.entries) {
    const vask::GrfEntry* copy = vask::find_grf_entry(fresh, name);
    if (!copy || copy->compressed_size != entry.compressed_size || copy->real_size != entry.real_size ||
        copy->flags != entry.flags)
      return std::unexpected(Error("El GRF convertido no tiene " + lossy_utf8(name) + " como " + path_text(archive)));
  }
  return {};
}

// The backup name must be free, or hold a file this conversion may delete:
// one stored under exactly that name. On a folding volume a file whose name
// differs only in case answers to it, and is someone else's.
Result<void> check_backup_name(const Place& archive, const Place& backup) {
  if (!TRY(backup.status())) return {};
  wait_for_backup_removals();  // a deletion under way still shows it
  const std::optional<struct stat> st = TRY(backup.status());
  if (!st) return {};
  const std::optional<Place> stored = stored_name(backup);
  const bool exact = stored && stored->name() == backup.name();
  if (S_ISREG(st->st_mode) && exact) return {};
  return std::unexpected(Error("No se convierte " + path_text(archive.path()) + ": ya existe " +
                               path_text(stored.value_or(backup).path()) + ", que no es una copia de esta conversion"));
}

}  // namespace

Result<std::uint64_t> convert_grf(const Place& archive) {
  TempArchive temp(archive.sibling(conversion_temp_name(archive.name())));
  const Place backup = archive.sibling(conversion_backup_name(archive.name()));
  std::uint64_t copied = 0;
  {
    vask::GrfArchive old = TRY(archive.open_archive());
    // Listed twice in DATA.INI: the first occurrence already converted it.
    if (old.version_major == 3) return static_cast<std::uint64_t>(old.file_count);
    TRY(check_backup_name(archive, backup));
    (void)temp.place().remove();  // left by an interrupted earlier attempt
    TRY(require_free_space(archive, conversion_space_needed(old)));
    TRY(write_converted(old, archive.path(), temp));
    TRY(check_converted(old, archive.path(), temp.place()));
    copied = old.entries.size();
  }  // old archive closed
  TRY(archive.sync_folder());

  wait_for_backup_removals();  // one under way would delete what is renamed to its name
  (void)backup.remove();  // checked above: a file of this conversion's own
  TRY_CTX(archive.rename_to(backup), "No se pudo apartar " + path_text(archive.path()));
  if (auto placed = temp.place().rename_to(archive); !placed) {
    (void)backup.rename_to(archive);
    return std::unexpected(Error("No se pudo poner en su lugar " + path_text(archive.path())).caused_by(placed.error()));
  }
  temp.placed();
  // The old archive goes once the new one is on the disk, after this
  // returns (a failure is ignored, as a plain unlink's would be; the next
  // pass deletes a backup left beside a converted archive).
  (void)remove_backup_after_sync(backup, archive);
  return copied;
}

Result<std::uint64_t> convert_grf(const std::filesystem::path& archive) {
  const std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : std::filesystem::path(".");
  const ClientFolder client = TRY(ClientFolder::open(folder));
  return convert_grf(TRY(client.regular_file(archive.filename().native())));
}

}  // namespace taleno
