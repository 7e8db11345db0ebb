// The bodies the dispatcher starts, each reached through one call of the
// module that owns it (site, updater, patcher, mac) or done here
// ("abrir_registro").
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "config/launcher_config.hpp"
#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "mac/system_programs.hpp"

namespace taleno::commands {

// Task bodies; answers keep the key order of the engine's text. The run and the manual patch clear the busy flag when they end.
void update_body(AppHandle& app, LauncherConfig config);
void manual_patch_body(AppHandle& app, LauncherConfig config, std::string path);
Result<nlohmann::ordered_json> site_info_body(const std::string& site_url);
// The self-update, with the feed and key of the context's "updater" settings.
Result<nlohmann::ordered_json> check_update_body(const nlohmann::json& updater_settings);
Result<nlohmann::ordered_json> install_update_body(AppHandle& app, const nlohmann::json& updater_settings);

// An engine's JSON text as an answer, its keys in their written order.
Result<nlohmann::ordered_json> answer_from_text(const std::string& text);

// "play" and "setup": starts `program` under the game runtime, not waited for.
Result<void> play_program(const LauncherConfig& config, const ProgramConfig& program);

// "abrir_registro": creates the Wine log when missing and opens it in the
// system's text editor.
Result<void> open_wine_log();
// The same with the program table given (tests point it at a stand-in).
Result<void> open_wine_log_with(const SystemPrograms& programs);

}  // namespace taleno::commands
