// The macOS preparation awaited by every update run: Rosetta (Apple silicon),
// the Wine runtime, DXVK's d3d9.dll and the x87sidecar (Apple silicon), the
// Wine prefix with its registry recipe, and the game client. Each step is
// skipped when its result is already in place; progress goes out as
// "preparing" status events.
#pragma once

#include <filesystem>
#include <optional>

#include "config/launcher_config.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "mac/run_options.hpp"

namespace taleno {

// Runs the five steps in order; the first failure ends the preparation and
// is its error.
Result<void> prepare_mac(const LauncherConfig& config, AppHandle& app, const RunOptions& options = {});

// The folder, `root` itself or one of its direct sub-folders (links
// followed, first in listing order), that contains `relative`; nothing when
// none does.
std::optional<std::filesystem::path> find_dir_containing(const std::filesystem::path& root,
                                                         const std::filesystem::path& relative);

// True when Wine has initialised the prefix: it holds "system.reg" and
// "drive_c/windows/syswow64/kernel32.dll".
bool prefix_ready(const std::filesystem::path& prefix);

}  // namespace taleno
