// The command dispatcher: the eleven commands of the page.
#pragma once

#include <string>

#include "config/app_state.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "main/invocation.hpp"
#include "tray/shell_app.hpp"

namespace taleno {

// Handles one invocation: true when the name is one of the eleven commands
// (whatever the answer), false otherwise (the shell then answers
// "Command {} not found"). Names are compared exactly.
bool invoke_app_command(tray::ShellApp& app, Invocation invocation);

// Claims the busy flag and starts the update run as a task. Error text
// "Ya hay una actualizacion en marcha." when a run or manual patch is active.
Result<void> spawn_update_run(AppHandle& app, AppState& state);

// `site_url` with every trailing "/" removed.
std::string trim_trailing_slashes(std::string url);

}  // namespace taleno
