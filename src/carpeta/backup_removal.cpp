/*
 * Starts an asynchronous sync-then-delete of an old archive's backup and lets callers wait for
 * every such deletion through the apply guard's follow-ups.
 */
#include "carpeta/backup_removal.hpp"

#include <cerrno>

#include <vask/file.hpp>

#include "cache/path_text.hpp"
#include "core/apply_guard.hpp"
#include "core/log.hpp"

namespace taleno {

Result<void> remove_backup_after_sync(const Place& backup, const Place& archive) {
  auto started = vask::remove_file_after_sync_at(
      backup.at(), archive.at(),
      [backup = backup.path(), token = apply_guard().enter_follow_up()](vask::Result<void> removed) {
        if (!removed)
          LOG_WARN("taleno_launcher::patcher", "No se pudo borrar {}: {}", path_text(backup), removed.error().display());
      });
  if (!started) {
    const auto* io = started.error().get_if<vask::IoError>();
    return std::unexpected(Error("No se pudo preparar el borrado de " + path_text(backup.path()))
                               .caused_by(os_error(io && io->error.os_code() ? io->error.os_code() : EIO)));
  }
  return {};
}

void wait_for_backup_removals() { apply_guard().wait_follow_ups(); }

}  // namespace taleno
