#include "patcher/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <vask/builder.hpp>
#include <vask/grf.hpp>

#include "cache/client_dir.hpp"
#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply_ways.hpp"
#include "patcher/backup_removal.hpp"
#include "patcher/integrity.hpp"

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

bool path_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Whether an archive that opened and then failed is malformed (too short, a
// table that does not parse) rather than refused by the system (EMFILE,
// EACCES, EIO ...), which says nothing about its bytes.
bool is_malformed(const vask::GrfError& e) {
  if (const auto* io = e.get_if<vask::IoError>()) return io->error.os_code() == 0;
  if (const auto* enc = e.get_if<vask::EncodeError>()) return !enc->error.io() || enc->error.io()->os_code() == 0;
  return true;
}

// A rebuild cut off by the end of the process leaves the player's archive in
// its backup, with the archive's own name missing or holding a partial file.
// Put the backup back before anything could replace it; but only a backup
// that is surely this archive's (data.gpf's backup name is data.grf's too),
// over an archive that is surely not whole: a stale backup renamed over a
// good archive would lose every patch applied since.
Result<void> recover_interrupted_rebuild(const std::filesystem::path& archive) {
  wait_for_backup_removals();  // one under way still shows its backup
  std::filesystem::path backup = backup_path(archive);
  if (!path_exists(backup)) return {};
  if (archive.extension() != ".grf") {
    LOG_WARN(kTarget, "Se deja {} como esta: puede ser la copia de otro archivo y no de {}", path_text(backup),
             path_text(archive));
    return {};
  }
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(os_error(errno));
  } else {
    auto opened = vask::open_archive(archive);
    if (opened) return {};
    if (!is_malformed(opened.error())) return std::unexpected(to_error(opened.error()));
  }
  if (::rename(backup.c_str(), archive.c_str()) != 0)
    return std::unexpected(Error("No se pudo recuperar " + path_text(archive) + " desde " + path_text(backup))
                               .caused_by(os_error(errno)));
  LOG_INFO(kTarget, "Se recupera {} desde {}: una reconstruccion anterior quedo a medias", path_text(archive),
           path_text(backup));
  return {};
}

// A new, empty archive of `major`.0 (header and empty table).
Result<void> create_empty_archive(const std::filesystem::path& path, std::uint32_t major) {
  // Refused before the file exists: the builder writes only versions 2 and 3.
  if (major != 2 && major != 3) return std::unexpected(to_error(vask::serialization_error("Wrong file format version")));
  vask::File file(TRY(apply_detail::create_file(path)));
  vask::GrfBuilder builder = TRY(vask::open_builder_output(std::move(file), major, 0));
  TRY(vask::finish_archive(builder));
  return {};
}

Result<void> apply_to_archive(const vask::ThorArchive& thor, const LauncherConfig& config,
                              const std::filesystem::path& client_dir) {
  const std::string& name = thor.target_grf_name.empty() ? config.default_grf_name : thor.target_grf_name;
  if (leads_outside(name)) return std::unexpected(apply_detail::outside_client_error(name));
  std::filesystem::path archive = client_dir / name;  // may name a sub-folder
  TRY(apply_detail::recover_in_place_journal(archive));
  TRY(recover_interrupted_rebuild(archive));
  (void)remove_stale_conversion_backup(client_dir, archive);  // shadowed the archive the recovery put back
  if (!path_exists(archive) && config.create_grf) TRY(create_empty_archive(archive, config.grf_version));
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
  return p.replace_extension("grf.bak");
}

Result<void> apply_thor_patch(const std::filesystem::path& patch, const LauncherConfig& config,
                              const std::filesystem::path& client_dir) {
  vask::ThorArchive thor = TRY(vask::open_thor(patch));
  if (thor.merge_into_grf) return apply_to_archive(thor, config, client_dir);
  return apply_detail::apply_loose_files(thor, client_dir);
}

}  // namespace taleno
