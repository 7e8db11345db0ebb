/*
 * Drives the full update. update_task wraps run_update with the busy-flag release and turns any
 * error chain into one Failed event. run_update holds the client lock for the whole run and
 * prepares macOS. It recovers journals before it converts GRF archives, fetches the patch list and
 * picks the pending entries from the stored index. It then sweeps part files that no pending patch
 * uses and installs the pending patches in list order. Each install downloads into a resumable
 * part file, applies it on a blocking worker and deletes the part file only once the apply
 * succeeded.
 */
#include "actualizacion/run.hpp"

#include <fmt/format.h>

#include "cache/client_dir.hpp"
#include "cache/client_lock.hpp"
#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "cache/state_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "deploy/settings.hpp"
#include "descarga/download.hpp"
#include "mac/prepare.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/busy_flag.hpp"
#include "patcher/plist.hpp"
#include "patcher/status.hpp"

namespace fs = std::filesystem;

namespace taleno {

namespace {

constexpr const char* kLogTarget = "taleno_launcher::patcher";

std::string patch_url_for(const std::string& patch_url, const std::string& name) {
  if (!patch_url.empty() && patch_url.back() == '/') return patch_url + name;
  return patch_url + "/" + name;
}

// Downloads, applies and records one pending patch.
Result<void> install_patch(AppHandle& app, const LauncherConfig& config, const RunOptions& options,
                           const http::Client& http, const fs::path& client, const PatchEntry& entry,
                           std::uint64_t done, std::uint64_t total) {
  // A patch name always maps to the same part file. This lets the resumable download continue
  // where an earlier run stopped, and lets remove_stale_part_files recognise the file as pending.
  const fs::path part = part_file_path(client, entry.name);
  const std::string url = patch_url_for(config.patch_url, entry.name);
  LOG_INFO(kLogTarget, "Descargando {} desde {}", entry.name, url);

  // done and total are captured by value, so every progress event names this patch's place: the
  // second of three patches reports done 1, total 3.
  auto on_progress = [&app, done, total](const DownloadProgress& p) {
    emit_status(app, status::Downloading{done, total, p.received, p.expected, p.bytes_per_sec});
  };
  TRY_CTX(download_resumable(http, url, part, on_progress, options.timings),
          fmt::format("No se pudo descargar {}", entry.name));
  emit_status(app, status::Installing{done, total});

  // The worker gets its own config from clone_config and copies of the part path, name, folder and
  // index, so it borrows nothing from this frame.
  auto job = spawn_blocking([copy = clone_config(config), part, name = entry.name, client, index = entry.index]() mutable {
    return apply_downloaded_patch_task(std::move(copy), part, std::move(name), client, index);
  });
  auto joined = job.join();
  if (!joined) return std::unexpected(Error("El hilo de parcheo murio").caused_by(joined.error()));
  // An error here returns before the removal below, so the part file stays on disk.
  TRY(std::move(*joined));  // applied and recorded

  std::error_code ec;
  // A failed removal is ignored and does not fail a patch that was already applied.
  fs::remove(part, ec);
  LOG_INFO(kLogTarget, "Aplicado {}", entry.name);
  emit_status(app, status::PatchApplied{entry.name});
  return {};
}

}  // namespace

void remove_stale_part_files(const fs::path& client_dir, const std::vector<fs::path>& pending_parts) {
  std::error_code ec;
  fs::directory_iterator it(client_dir, ec);
  if (ec) return;
  // The iterator is advanced with an error code; a listing error ends the sweep instead of
  // throwing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = path_text(it->path().filename());
    if (!name.starts_with(".taleno-") || !name.ends_with(".part")) continue;
    // The path is rebuilt as folder / file name, the same shape part_file_path gives the pending
    // paths it is compared with.
    const fs::path path = client_dir / it->path().filename();
    bool pending = false;
    // A pending patch's part file in another spelling is the same file where names fold.
    for (const auto& keep : pending_parts) pending = pending || same_name_folded(keep.native(), path.native());
    if (pending) continue;
    LOG_INFO(kLogTarget, "Se borra la descarga a medias {}, que ya no hace falta", name);
    std::error_code removed;
    // A failed deletion is ignored and the sweep goes on with the next entry.
    fs::remove(path, removed);
  }
}

Result<void> run_update(AppHandle& app, const LauncherConfig& config, const RunOptions& options) {
  // Held to the end of the run; released when its descriptor closes.
  ClientLock lock = TRY(lock_client_for_patching());
  const fs::path client = TRY(client_dir());
  TRY(prepare_mac(config, app, options));
  // A journal describes the archive as it was before its change: converted
  // first, the archive would no longer be the one the journal can restore.
  if (recover_listed_journals(client))
    convert_grf_archives(client, converting_events(app));
  else
    LOG_WARN(kLogTarget, "No se convierten los GRF en esta ejecucion: un parcheo a medias no se pudo recuperar");
  emit_status(app, status::Checking{});

  // One client, with a 30-second connect timeout, serves the patch list and every download of the
  // run.
  auto http = http::Client::create(http::ClientOptions{
      .user_agent = deploy::user_agent(),
      .connect_timeout = std::chrono::seconds(30),
  });
  if (!http) return std::unexpected(Error("No se pudo preparar el cliente HTTP").caused_by(http::to_error(http.error())));

  const std::vector<PatchEntry> list = TRY(fetch_patch_list(*http, config.plist_url));
  const std::uint64_t last = read_cache();
  const std::vector<PatchEntry> pending = pending_patches(list, last);

  // Part paths are built only for the pending patches and before the sweep, so half-finished
  // downloads of patches still to install survive it.
  std::vector<fs::path> parts;
  for (const auto& entry : pending) parts.push_back(part_file_path(client, entry.name));
  remove_stale_part_files(client, parts);

  // The sweep has already run by now, so when nothing is pending every launcher part file has been
  // removed.
  if (pending.empty()) {
    LOG_INFO(kLogTarget, "El cliente ya esta al dia");
    emit_status(app, status::UpToDate{});
    return {};
  }
  LOG_INFO(kLogTarget, "{} parche(s) por aplicar", pending.size());
  const std::uint64_t total = pending.size();
  // The first failing patch stops the run. Later patches are not tried and no UpToDate event
  // follows.
  for (std::uint64_t done = 0; done < total; ++done)
    TRY(install_patch(app, config, options, *http, client, pending[done], done, total));
  emit_status(app, status::UpToDate{});
  return {};
}

void update_task(AppHandle& app, LauncherConfig config, const RunOptions& options) {
  BusyFlagRelease release(app);
  auto outcome = run_update(app, config, options);
  // On success run_update has already emitted UpToDate, so nothing more is sent here.
  if (!outcome) {
    const std::string text = outcome.error().chain();
    LOG_ERROR(kLogTarget, "{}", text);
    emit_status(app, status::Failed{text});
  }
}

}  // namespace taleno
