/*
 * Applies one THOR file the player chose. manual_patch_task holds a busy-flag release for its
 * whole run and calls apply_manual, which takes the client lock into an optional the caller owns,
 * reports "installing 0 of 1" and runs the apply on a blocking worker. On success the applied and
 * up-to-date events go out before the lock is reset. On failure the lock is reset first and then
 * one Failed event carries the whole error chain.
 */
#include "actualizacion/manual.hpp"

#include <filesystem>
#include <optional>

#include "cache/client_dir.hpp"
#include "cache/client_lock.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "mac/text.hpp"
#include "patcher/apply.hpp"
#include "patcher/busy_flag.hpp"
#include "patcher/status.hpp"

namespace fs = std::filesystem;

namespace taleno {

namespace {

constexpr const char* kLogTarget = "taleno_launcher::patcher";

// Applies the file; the lock, once taken, is kept in `lock` so that the
// caller releases it before it reports a failure.
Result<std::string> apply_manual(AppHandle& app, LauncherConfig config, const std::string& path,
                                 std::optional<ClientLock>& lock) {
  // If the lock cannot be taken, TRY returns before `lock` is set, so the caller's later reset
  // does nothing.
  lock.emplace(TRY(lock_client_for_patching()));
  emit_status(app, status::Installing{0, 1});
  std::string display = manual_patch_display_name(path);
  const fs::path client = TRY(client_dir());
  // The config, file path, display name and client folder are moved into the worker, so it uses
  // nothing from this frame while the frame waits on join.
  auto job = spawn_blocking([copy = std::move(config), file = fs::path(path), display, client]() mutable {
    return apply_manual_patch_task(std::move(copy), std::move(file), std::move(display), std::move(client));
  });
  auto joined = job.join();
  // A failed join is reported as the patching thread's death, with the join error as its cause.
  // The task's own error comes out of TRY on the next line.
  if (!joined) return std::unexpected(Error("El hilo de parcheo murio").caused_by(joined.error()));
  TRY(std::move(*joined));
  return display;
}

}  // namespace

std::string manual_patch_display_name(const std::string& path) { return last_component(path).value_or(path); }

void manual_patch_task(AppHandle& app, LauncherConfig config, std::string path) {
  BusyFlagRelease release(app);
  std::optional<ClientLock> lock;
  auto applied = apply_manual(app, std::move(config), path, lock);
  if (applied) {
    LOG_INFO(kLogTarget, "Parche manual aplicado: {}", *applied);
    emit_status(app, status::PatchApplied{*applied});
    emit_status(app, status::UpToDate{});
    lock.reset();
    return;
  }
  // The lock is released before the failure is logged and reported.
  lock.reset();
  const std::string text = applied.error().chain();
  LOG_ERROR(kLogTarget, "{}", text);
  emit_status(app, status::Failed{text});
}

}  // namespace taleno
