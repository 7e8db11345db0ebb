// The two blocking task bodies around apply_thor_patch: they differ only in
// their messages and in what happens to a patch that fails verification.
#include <unistd.h>

#include <functional>
#include <new>

#include "cache/state_file.hpp"
#include "core/apply_guard.hpp"
#include "core/log.hpp"
#include "patcher/apply.hpp"
#include "patcher/integrity.hpp"

namespace taleno {
namespace {

// Writes the patch, then runs `record` after a success, while holding a
// token of the process's apply guard: an exit of the launcher waits for the
// archive to be whole and for its record, so that the two are never apart.
// Once the launcher is closing no new write starts.
Result<void> apply_guarded(const std::filesystem::path& file, const LauncherConfig& config,
                           const std::filesystem::path& client_dir, const std::function<void()>& record = {}) {
  auto token = apply_guard().enter();
  if (!token) return std::unexpected(Error("El launcher se esta cerrando; el parche se aplicara en la proxima actualizacion"));
  TRY(apply_thor_patch(file, config, client_dir));
  if (record) record();
  return {};
}

// An allocation that fails anywhere in the check or the apply ends the task
// with a message of its own, not as a task stopped abnormally. By the time
// the exception gets here the archive ways have put the old archive back.
template <class Work>
Result<void> unless_out_of_memory(const std::string& patch_name, Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error("No hay memoria suficiente para aplicar " + patch_name));
  }
}

Result<void> apply_downloaded(const LauncherConfig& config, const std::filesystem::path& part_file,
                              const std::string& patch_name, const std::filesystem::path& client_dir,
                              std::uint64_t patch_index) {
  if (config.check_integrity) {
    auto valid = verify_patch_integrity(part_file);
    // A damaged download, or one that cannot even be checked, is thrown away:
    // the next run fetches it from the beginning.
    if (!valid || !*valid) {
      ::unlink(part_file.c_str());
      return std::unexpected(
          Error("El parche " + patch_name + " llego corrupto (los checksums no cuadran); se volvera a descargar"));
    }
  }
  // A failed save only costs a second application of this patch next time.
  auto record = [patch_index] {
    if (auto saved = save_cache(patch_index); !saved)
      LOG_WARN("taleno_launcher::patcher", "No se pudo guardar el estado: {}", saved.error().chain());
  };
  if (auto applied = apply_guarded(part_file, config, client_dir, record); !applied)
    return std::unexpected(Error("No se pudo aplicar " + patch_name).caused_by(std::move(applied).error()));
  return {};
}

Result<void> apply_manual(const LauncherConfig& config, const std::filesystem::path& file,
                          const std::string& display_name, const std::filesystem::path& client_dir) {
  if (config.check_integrity) {
    bool valid = TRY(verify_patch_integrity(file));
    if (!valid) return std::unexpected(Error("El parche " + display_name + " esta corrupto (los checksums no cuadran)"));
  }
  if (auto applied = apply_guarded(file, config, client_dir); !applied)
    return std::unexpected(Error("No se pudo aplicar " + display_name).caused_by(std::move(applied).error()));
  return {};
}

}  // namespace

Result<void> apply_downloaded_patch_task(LauncherConfig config, std::filesystem::path part_file,
                                         std::string patch_name, std::filesystem::path client_dir,
                                         std::uint64_t patch_index) {
  return unless_out_of_memory(
      patch_name, [&] { return apply_downloaded(config, part_file, patch_name, client_dir, patch_index); });
}

Result<void> apply_manual_patch_task(LauncherConfig config, std::filesystem::path file, std::string display_name,
                                     std::filesystem::path client_dir) {
  return unless_out_of_memory(display_name, [&] { return apply_manual(config, file, display_name, client_dir); });
}

}  // namespace taleno
