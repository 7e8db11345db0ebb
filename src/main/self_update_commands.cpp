// "check_update" and "install_update" through the self-updater.
#include "deploy/settings.hpp"
#include "main/app_commands.hpp"
#include "updater/relaunch.hpp"
#include "updater/self_update.hpp"

namespace taleno::commands {

namespace {

// Builds the updater's options from the build's settings and the given updater settings. A value
// that is not an object is skipped, as are fields of the wrong type: only string entries of an
// "endpoints" array and a string "pubkey" are taken.
updater::SelfUpdateOptions update_options(const nlohmann::json& settings) {
  updater::SelfUpdateOptions options;
  options.target.current_version = std::string(deploy::settings().version);
  options.settings.loopback_http = deploy::settings().update_loopback_http;
  if (settings.is_object()) {
    if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
      for (const auto& e : *it)
        if (e.is_string()) options.settings.endpoints.push_back(e.get<std::string>());
    }
    if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) {
      options.settings.pubkey = it->get<std::string>();
    }
  }
  // When the running executable's path cannot be found, the target's executable and bundle keep
  // their defaults and the options are still returned.
  if (Result<std::filesystem::path> exe = updater::current_executable()) {
    options.target.executable = *exe;
    options.target.bundle = updater::bundle_of(*exe);
  }
  return options;
}

}  // namespace

// The updater's error passes up through TRY; otherwise the optional update info goes out through
// updater::to_json.
Result<nlohmann::ordered_json> check_update_body(const nlohmann::json& updater_settings) {
  std::optional<updater::UpdateInfo> info = TRY(updater::check_update(update_options(updater_settings)));
  return answer_from_text(updater::to_json(info));
}

Result<nlohmann::ordered_json> install_update_body(AppHandle& app, const nlohmann::json& updater_settings) {
  TRY(updater::install_update(app, update_options(updater_settings)));
  // On success the answer is JSON null.
  return nullptr;
}

}  // namespace taleno::commands
