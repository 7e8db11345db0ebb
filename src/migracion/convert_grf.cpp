// One archive from major version 2 to 3: entries copied as stored bytes into
// a temporary archive, which is checked and then swapped into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <vask/builder.hpp>
#include <vask/file.hpp>
#include <vask/grf.hpp>

#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/backup_removal.hpp"

namespace taleno {
namespace {

std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
  std::filesystem::path out = p;
  return out.replace_extension(ext);
}

constexpr const char* kTarget = "taleno_launcher::migracion";

Error io_context(const std::string& message, int err) { return Error(message).caused_by(os_error(err)); }

// Steps 4 to 9: the new archive at `temp`, and the number of entries copied.
Result<std::uint64_t> write_converted(vask::GrfArchive& old, const std::filesystem::path& archive,
                                      const std::filesystem::path& temp) {
  // In the order of their bytes in the old archive: the entries then land in
  // the same order, and every run of them is one kernel copy.
  const std::vector<std::string_view> names = vask::grf_names_by_position(old);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_context("No se pudo crear " + path_text(temp), errno));
  vask::GrfBuilder builder =
      TRY_CTX(vask::open_builder_output(vask::File(fd), 3, 0), "No se pudo iniciar el GRF convertido");
  std::uint64_t copied = 0;
  const std::vector<vask::Result<void>> imported = vask::import_grf_entries(builder, old, names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (imported[i]) {
      ++copied;
    } else {
      LOG_WARN(kTarget, "Se salta {} al convertir {}: {}", names[i], path_text(archive),
               imported[i].error().display());
    }
  }
  TRY_CTX(vask::finish_archive(builder), "No se pudo cerrar el GRF convertido");
  return copied;
}

}  // namespace

std::filesystem::path conversion_backup_path(const std::filesystem::path& archive) {
  return with_extension(archive, "0x200.bak");
}

bool restore_interrupted_conversion(const std::filesystem::path& archive) {
  struct stat st;
  if (::stat(archive.c_str(), &st) == 0 || errno != ENOENT) return false;
  const std::filesystem::path backup = conversion_backup_path(archive);
  if (::stat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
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
  if (!remove_backup_after_sync(backup, archive)) return false;
  LOG_INFO(kTarget, "Se borra {}: {} ya esta convertido (una conversion anterior no llego a borrarlo)",
           path_text(backup), path_text(archive));
  return true;
}

Result<std::uint64_t> convert_grf(const std::filesystem::path& archive) {
  const std::filesystem::path temp = with_extension(archive, "nuevo");
  const std::filesystem::path backup = conversion_backup_path(archive);
  std::uint64_t copied = 0;
  {
    vask::GrfArchive old = TRY_CTX(vask::open_archive(archive), "No se pudo abrir " + path_text(archive));
    // Listed twice in DATA.INI: the first occurrence already converted it.
    if (old.version_major == 3) return static_cast<std::uint64_t>(old.file_count);
    (void)::unlink(temp.c_str());  // left by an interrupted earlier attempt
    copied = TRY(write_converted(old, archive, temp));
  }  // builder and old archive closed

  {
    vask::GrfArchive fresh = TRY_CTX(vask::open_archive(temp), "El GRF convertido no se puede reabrir: " + path_text(temp));
    if (fresh.version_major != 3)
      return std::unexpected(Error("El GRF convertido quedo en version " + std::to_string(fresh.version_major)));
    auto count = static_cast<std::uint64_t>(fresh.file_count);
    if (count != copied)
      return std::unexpected(Error("El GRF convertido tiene " + std::to_string(count) + " entradas y se copiaron " +
                                   std::to_string(copied)));
  }

  wait_for_backup_removals();  // one under way would delete what is renamed to its name
  (void)::unlink(backup.c_str());
  if (::rename(archive.c_str(), backup.c_str()) != 0)
    return std::unexpected(io_context("No se pudo apartar " + path_text(archive), errno));
  if (::rename(temp.c_str(), archive.c_str()) != 0) {
    int err = errno;
    (void)::rename(backup.c_str(), archive.c_str());
    return std::unexpected(io_context("No se pudo poner en su lugar " + path_text(archive), err));
  }
  // The old archive goes once the new one is on the disk, after this
  // returns (a failure is ignored, as a plain unlink's would be; the next
  // pass deletes a backup left beside a converted archive).
  (void)remove_backup_after_sync(backup, archive);
  return copied;
}

}  // namespace taleno
