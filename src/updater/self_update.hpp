// Bodies of the "check_update" and "install_update" commands and the
// "launcher://update" progress events.
//
//   Result<std::optional<UpdateInfo>> check_update(const SelfUpdateOptions& options);
//     null (nothing) when no newer release is offered, else its version and notes.
//     Keeps nothing. First puts back a bundle that an install cut off between
//     its two renames left aside (restore_moved_aside), logging that it did.
//
//   Result<void> install_update(AppHandle& app, const SelfUpdateOptions& options);
//     Refused with "Espera a que termine la actualizacion del cliente." while
//     the busy flag of the application's AppState is set (nothing is fetched,
//     no event sent). Otherwise resolves the client folder, checks the feed
//     again (success without doing anything when nothing newer is offered:
//     the command answers null), logs "Instalando la version {}", downloads
//     with throttled "downloading" events, logs "Descarga del launcher
//     completa" and sends "installing" once the package is complete, verifies
//     and installs it, logs "Reiniciando" and restarts the launcher through
//     `options.restart` (or app.restart() when none is given). The restart
//     does not return in the real shell.
//
// Both answers are turned into the command's JSON with to_json.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "updater/updater.hpp"

namespace taleno::updater {

inline constexpr std::string_view kUpdateEvent = "launcher://update";
inline constexpr std::string_view kBusyRefusal = "Espera a que termine la actualizacion del cliente.";

// The answer of "check_update" when a newer release exists.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
};

// {"version":"0.7.0","notes":null}, or null for nothing.
std::string to_json(const std::optional<UpdateInfo>& info);

// Payload of "launcher://update".
struct UpdateProgress {
  enum class Kind { downloading, installing };
  Kind kind = Kind::installing;
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // Content-Length of the download, 0 when it announced none
  std::uint64_t bytes_per_sec = 0;

  static UpdateProgress downloading(std::uint64_t received, std::uint64_t total, std::uint64_t bytes_per_sec) {
    return {Kind::downloading, received, total, bytes_per_sec};
  }
  static UpdateProgress installing() { return {}; }
};

// {"kind":"downloading","received":N,"total":N,"bytesPerSec":N} or {"kind":"installing"}.
std::string to_json(const UpdateProgress& progress);

// Sends one payload as "launcher://update"; a failed delivery is only a warning.
void emit_update_progress(AppHandle& app, const UpdateProgress& progress);

// Download progress of one "install_update" call.
struct UpdateCounters {
  std::mutex mutex;
  std::uint64_t received = 0;
  std::uint64_t bytes_since_report = 0;
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
};

// bytes / elapsed seconds, truncated; 0 for a negative or undefined rate,
// the largest value for one beyond it.
std::uint64_t bytes_per_second(std::uint64_t bytes, std::chrono::steady_clock::duration elapsed);

struct SelfUpdateOptions {
  UpdaterSettings settings;
  UpdaterTarget target;
  // At most one "downloading" event per interval.
  std::chrono::milliseconds report_interval{500};
  // How the launcher restarts after a successful install (the new launcher
  // must be executed: the running image is the old one). Empty: app.restart().
  std::function<void()> restart;
};

Result<std::optional<UpdateInfo>> check_update(const SelfUpdateOptions& options);
Result<void> install_update(AppHandle& app, const SelfUpdateOptions& options);

}  // namespace taleno::updater
