#include "patcher/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vask/builder.hpp>
#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply_ways.hpp"
#include "patcher/backup_removal.hpp"
#include "patcher/integrity.hpp"
#include "patcher/rebuild_backup.hpp"

namespace taleno {

namespace apply_detail {

Error outside_client_error(std::string_view name) {
  return Error("El nombre " + lossy_utf8(name) + " queda fuera de la carpeta del cliente");
}

Result<int> create_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  return fd;
}

}  // namespace apply_detail

namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

// A new, empty archive of `major`.0 (header and empty table).
Result<void> create_empty_archive(const std::filesystem::path& path, std::uint32_t major) {
  // Refused before the file exists: the builder writes only versions 2 and 3.
  if (major != 2 && major != 3) return std::unexpected(to_error(vask::serialization_error("Wrong file format version")));
  vask::File file(TRY(apply_detail::create_file(path)));
  vask::GrfBuilder builder = TRY(vask::open_builder_output(std::move(file), major, 0));
  TRY(vask::finish_archive(builder));
  return {};
}

// The largest file an empty archive's creation writes: the header and the
// version-3 table of no entries. No smaller file can hold an entry.
constexpr std::uintmax_t kEmptyArchiveSize = 66;

// A file that only the creation of an empty archive, cut off before it wrote
// the header (the builder's placeholder is zeros), leaves: empty, or zeros
// where the header goes, and too small to hold an entry. Nothing of the
// player's can be in it.
bool is_unfinished_creation(const std::filesystem::path& archive, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kEmptyArchiveSize) return false;
  auto file = vask::File::open_read(archive);
  if (!file) return false;
  auto head = file->read_at_most(vask::kGrfHeaderSize);
  return head && std::all_of(head->begin(), head->end(), [](std::uint8_t b) { return b == 0; });
}

// A missing archive, or one whose creation was cut off, becomes a new empty
// one; never while a backup that may hold its content exists (that content
// would then be out of the game for good, and the backup taken for another's).
Result<void> create_missing_archive(const std::filesystem::path& archive, std::uint32_t major) {
  struct stat st;
  const bool unfinished = ::stat(archive.c_str(), &st) == 0;
  if (unfinished && !is_unfinished_creation(archive, st)) return {};
  if (const auto backup = apply_detail::backup_that_may_be_of(archive))
    return std::unexpected(Error("No se crea " + path_text(archive) + " vacio: ya existe " + path_text(*backup) +
                                 ", que puede tener su contenido"));
  if (unfinished)
    LOG_INFO(kTarget, "Se vuelve a crear {}: su creacion anterior quedo a medias", path_text(archive));
  return create_empty_archive(archive, major);
}

Result<void> apply_to_archive(const vask::ThorArchive& thor, const LauncherConfig& config,
                              const std::filesystem::path& client_dir) {
  const std::string& name = thor.target_grf_name.empty() ? config.default_grf_name : thor.target_grf_name;
  if (leads_outside(name)) return std::unexpected(apply_detail::outside_client_error(name));
  std::filesystem::path archive = client_dir / name;  // may name a sub-folder
  // Written into or rebuilt, such a file would no longer hold what the
  // recovery of its archive expects in it.
  if (apply_detail::is_derived_from_an_archive(archive))
    return std::unexpected(Error("El parche apunta a " + path_text(archive) +
                                 ", que es una copia o un diario del launcher y no un GRF"));
  TRY(apply_detail::recover_in_place_journal(archive));
  TRY(apply_detail::recover_interrupted_rebuild(archive));
  (void)remove_stale_conversion_backup(client_dir, archive);  // shadowed the archive the recovery put back
  TRY(check_entry_sizes(thor));  // before any road writes, a creation included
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

std::filesystem::path backup_path(const std::filesystem::path& archive) {
  std::filesystem::path p = archive;
  return p += ".rebuild.bak";
}

std::filesystem::path legacy_backup_path(const std::filesystem::path& archive) {
  std::filesystem::path p = archive;
  return p.replace_extension("grf.bak");
}

Result<void> apply_thor_patch(const std::filesystem::path& patch, const LauncherConfig& config,
                              const std::filesystem::path& client_dir) {
  vask::ThorArchive thor = TRY(vask::open_thor(patch));
  if (thor.merge_into_grf) return apply_to_archive(thor, config, client_dir);
  return apply_detail::apply_loose_files(thor, client_dir);
}

}  // namespace taleno
