// The update run: under the client lock, the macOS preparation, the GRF
// conversion, the server's patch list, and every pending patch downloaded,
// verified, applied and recorded in order. Progress goes out only as
// "patcher://status" events.
#pragma once

#include <filesystem>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "mac/run_options.hpp"

namespace taleno {

// The run itself. Its error says what failed, with the causes below it.
Result<void> run_update(AppHandle& app, const LauncherConfig& config, const RunOptions& options = {});

// The task body that "start_update" and "repair" start: runs the update,
// reports a failure as one "failed" event with the whole chain, and in every
// case clears the busy flag of AppState at the end.
void update_task(AppHandle& app, LauncherConfig config, const RunOptions& options = {});

// Deletes the part files (".taleno-*.part") of the client folder that belong
// to none of `pending_parts`. Files of other names are never touched; a
// folder that cannot be listed, or a failed deletion, is ignored.
void remove_stale_part_files(const std::filesystem::path& client_dir,
                             const std::vector<std::filesystem::path>& pending_parts);

}  // namespace taleno
