/*
 * Thin command bodies that forward each job to the module that owns it; the only work done here is
 * turning an engine's JSON text into an ordered answer, which site_info_body does after fetching
 * the site text.
 */
#include "main/app_commands.hpp"

#include "mac/play.hpp"
#include "actualizacion/manual.hpp"
#include "actualizacion/run.hpp"
#include "site/site_info.hpp"

namespace taleno::commands {

Result<nlohmann::ordered_json> answer_from_text(const std::string& text) {
  // Parsing with exceptions off gives a discarded value on bad text instead of throwing, so
  // malformed text becomes an error result.
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(Error("la respuesta no es JSON valido"));
  return value;
}

void update_body(AppHandle& app, LauncherConfig config) { update_task(app, std::move(config)); }

void manual_patch_body(AppHandle& app, LauncherConfig config, std::string path) {
  manual_patch_task(app, std::move(config), std::move(path));
}

Result<nlohmann::ordered_json> site_info_body(const std::string& site_url) {
  LauncherConfig config;
  config.site_url = site_url;
  std::string text = TRY(site::site_info(config));
  return answer_from_text(text);
}

Result<void> play_program(const LauncherConfig& config, const ProgramConfig& program) {
  return play_mac(config, program);
}

}  // namespace taleno::commands
