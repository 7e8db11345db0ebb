#include "patcher/apply.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <vask/builder.hpp>
#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/path_text.hpp"
#include "carpeta/client_folder.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply_ways.hpp"
#include "patcher/integrity.hpp"
#include "patcher/rebuild_backup.hpp"

namespace taleno {

namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

// A new, empty archive of `major`.0 (header and empty table).
Result<void> create_empty_archive(const Place& archive, std::uint32_t major) {
  // Refused before the file exists: the builder writes only versions 2 and 3.
  if (major != 2 && major != 3) return std::unexpected(to_error(vask::serialization_error("Wrong file format version")));
  vask::File file = TRY(archive.create());
  const std::string shown = path_text(archive.path());
  vask::GrfBuilder builder = TRY(named(vask::open_builder_output(std::move(file), major, 0), "No se pudo escribir " + shown));
  TRY(named(vask::finish_archive(builder), "No se pudo escribir la tabla de " + shown));
  return {};
}

// The largest file an empty archive's creation writes: the header and the
// version-3 table of no entries. No smaller file can hold an entry.
constexpr std::uintmax_t kEmptyArchiveSize = 66;

// A file that only the creation of an empty archive, cut off before it wrote
// the header (the builder's placeholder is zeros), leaves: empty, or zeros
// where the header goes, and too small to hold an entry. Nothing of the
// player's can be in it.
bool is_unfinished_creation(const Place& archive, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kEmptyArchiveSize) return false;
  auto file = archive.open_read();
  if (!file) return false;
  auto head = file->read_at_most(vask::kGrfHeaderSize);
  return head && std::all_of(head->begin(), head->end(), [](std::uint8_t b) { return b == 0; });
}

// A missing archive, or one whose creation was cut off, becomes a new empty
// one; never while a backup that may hold its content exists (that content
// would then be out of the game for good, and the backup taken for another's).
Result<void> create_missing_archive(const Place& archive, std::uint32_t major) {
  const std::optional<struct stat> st = TRY(archive.status());
  const bool unfinished = st.has_value();
  if (unfinished && !is_unfinished_creation(archive, *st)) return {};
  if (const auto backup = apply_detail::backup_that_may_be_of(archive))
    return std::unexpected(Error("No se crea " + path_text(archive.path()) + " vacio: ya existe " +
                                 path_text(backup->path()) + ", que puede tener su contenido"));
  if (unfinished)
    LOG_INFO(kTarget, "Se vuelve a crear {}: su creacion anterior quedo a medias", path_text(archive.path()));
  return create_empty_archive(archive, major);
}

Result<void> apply_to_archive(const vask::ThorArchive& thor, const LauncherConfig& config, const ClientFolder& folder) {
  const std::string& name = thor.target_grf_name.empty() ? config.default_grf_name : thor.target_grf_name;
  // May name a sub-folder. Refused before anything is touched: a name that
  // leads outside, a launcher's file (written into or rebuilt, a backup or a
  // journal would no longer hold what its recovery expects), a folder, a link.
  const Place archive = TRY(folder.regular_file(name));
  TRY(apply_detail::recover_in_place_journal(archive));
  TRY(apply_detail::recover_interrupted_rebuild(archive));
  (void)remove_stale_conversion_backup(folder, archive);  // shadowed the archive the recovery put back
  TRY(check_entry_sizes(thor, archive.path()));  // before any road writes, a creation included
  if (config.create_grf) TRY(create_missing_archive(archive, config.grf_version));
  if (config.in_place) return apply_detail::apply_in_place(thor, archive);
  return apply_detail::apply_rebuild(thor, archive);
}

}  // namespace

std::optional<ApplyEntry> next_patch_entry(PatchEntryCursor& cursor) {
  for (; cursor.it != cursor.end; ++cursor.it) {
    const vask::ThorEntry& e = cursor.it->second;
    if (e.name == kIntegrityEntry) continue;
    ApplyEntry copy{e.name, e.compressed_size, e.real_size, e.offset, e.removed};
    ++cursor.it;
    return copy;
  }
  return std::nullopt;
}

std::vector<ApplyEntry> apply_list(const vask::ThorArchive& thor) {
  std::vector<ApplyEntry> list;
  PatchEntryCursor cursor(thor);
  while (auto e = next_patch_entry(cursor)) list.push_back(std::move(*e));
  std::stable_sort(list.begin(), list.end(), [](const ApplyEntry& a, const ApplyEntry& b) { return a.offset < b.offset; });
  return list;
}

Result<void> apply_thor_patch(const std::filesystem::path& patch, const LauncherConfig& config,
                              const std::filesystem::path& client_dir) {
  vask::ThorArchive thor = TRY(vask::open_thor(patch));
  if (thor.merge_into_grf) return apply_to_archive(thor, config, TRY(ClientFolder::open(client_dir)));
  return apply_detail::apply_loose_files(thor, client_dir);
}

}  // namespace taleno
