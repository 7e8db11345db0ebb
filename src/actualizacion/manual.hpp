// The manual patch: one THOR file chosen by the player, applied under the
// client lock outside the server's patch list. No macOS preparation, no
// conversion, and the state file is neither read nor written.
#pragma once

#include <string>

#include "config/launcher_config.hpp"
#include "core/app_handle.hpp"

namespace taleno {

// The task body that "manual_patch" starts. Its outcome goes out as events
// and log records; it clears the busy flag of AppState when it ends.
void manual_patch_task(AppHandle& app, LauncherConfig config, std::string path);

// The name that shows the patch: the path's file name, or the whole path
// when it has none.
std::string manual_patch_display_name(const std::string& path);

}  // namespace taleno
