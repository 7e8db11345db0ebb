// The one state object the application shell manages.
#pragma once

#include <atomic>

#include "config/launcher_config.hpp"

namespace taleno {

struct AppState {
  // Loaded once at start-up; read-only afterwards and copied into each run.
  LauncherConfig config;
  // Busy flag of patch runs: claimed by atomic exchange by "start_update",
  // "repair" and "manual_patch", cleared when the run ends.
  std::atomic<bool> actualizacion_en_marcha{false};
};

}  // namespace taleno
