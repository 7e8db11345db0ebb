/*
 * Answers the launcher's update check and install commands and reports download progress as JSON
 * events. check_update and install_update each build a fresh Updater and ask the feed themselves,
 * so an install works from the feed's current offer. install_update's on_chunk callback
 * accumulates counts in UpdateCounters under its mutex and emits at most one downloading event per
 * report interval, then on_finish sends an installing event, and the launcher restarts once the
 * install succeeds.
 */
#include "updater/self_update.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "cache/client_dir.hpp"
#include "config/app_state.hpp"
#include "core/log.hpp"
#include "updater/bundle_swap.hpp"

namespace taleno::updater {
namespace {

constexpr std::string_view kLog = "taleno_launcher::updater";
using ordered_json = nlohmann::ordered_json;

}  // namespace

std::string to_json(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  ordered_json out{{"version", info->version},
                   {"notes", info->notes ? ordered_json(*info->notes) : ordered_json(nullptr)}};
  // Compact output without ASCII escaping; the replace handler turns invalid UTF-8 in the notes
  // into replacement characters instead of throwing.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_json(const UpdateProgress& progress) {
  if (progress.kind == UpdateProgress::Kind::installing) return R"({"kind":"installing"})";
  ordered_json out{{"kind", "downloading"},
                   {"received", progress.received},
                   {"total", progress.total},
                   {"bytesPerSec", progress.bytes_per_sec}};
  return out.dump();
}

void emit_update_progress(AppHandle& app, const UpdateProgress& progress) {
  if (auto sent = app.emit(kUpdateEvent, to_json(progress)); !sent)
    LOG_WARN(kLog, "No se pudo enviar el progreso de la actualizacion: {}", sent.error().chain());
}

std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  double rate = static_cast<double>(bytes) / seconds;
  // Zero bytes over zero time is NaN and gives 0; some bytes over zero time is infinite and gives
  // the largest value; 1,000,000 bytes in 0.5 s gives 2,000,000.
  if (std::isnan(rate) || rate <= 0) return 0;
  if (rate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

Result<std::optional<UpdateInfo>> check_update(const SelfUpdateOptions& options) {
  // The page asks this once at each start: where an install was cut off
  // between its two renames, the old bundle goes back before anything else.
  if (!options.target.bundle.empty()) restore_moved_aside(options.target.bundle);
  Updater updater = TRY(Updater::build(options.settings, options.target));
  std::optional<Update> update = TRY(updater.check());
  if (!update) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>{UpdateInfo{update->version, update->notes}};
}

Result<void> install_update(AppHandle& app, const SelfUpdateOptions& options) {
  // Only read: a patch run started after this test is not refused on its account.
  if (app.state().actualizacion_en_marcha.load()) return std::unexpected(Error(std::string(kBusyRefusal)));
  // Fails before any request when the client folder cannot be resolved.
  TRY(client_dir());

  Updater updater = TRY(Updater::build(options.settings, options.target));
  std::optional<Update> update = TRY(updater.check());
  if (!update) return {};

  LOG_INFO(kLog, "Instalando la version {}", update->version);
  UpdateCounters counters;
  counters.last_report = std::chrono::steady_clock::now();
  const auto interval = options.report_interval;

  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> announced) {
    std::lock_guard lock(counters.mutex);
    counters.received += length;
    counters.bytes_since_report += length;
    // received grows on every chunk, so an event after skipped chunks still carries the full
    // count; with a 500 ms interval and 64 KiB chunks every 100 ms, the fifth chunk reports
    // 327,680 bytes over 0.5 s, that is 655,360 bytes per second.
    auto elapsed = std::chrono::steady_clock::now() - counters.last_report;
    if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = std::chrono::steady_clock::duration::zero();
    if (elapsed < interval) return;
    std::uint64_t rate = bytes_per_second(counters.bytes_since_report, elapsed);
    counters.bytes_since_report = 0;
    counters.last_report = std::chrono::steady_clock::now();
    // total is 0 when the server announced no length.
    emit_update_progress(app, UpdateProgress::downloading(counters.received, announced.value_or(0), rate));
  };
  auto on_finish = [&] {
    LOG_INFO(kLog, "Descarga del launcher completa");
    emit_update_progress(app, UpdateProgress::installing());
  };
  TRY(updater.download_and_install(*update, on_chunk, on_finish));

  LOG_INFO(kLog, "Reiniciando");
  if (options.restart) {
    options.restart();
  } else {
    app.restart();
  }
  return {};
}

}  // namespace taleno::updater
