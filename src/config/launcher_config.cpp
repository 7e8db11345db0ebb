/*
 * Builds the embedded configuration from the deployment settings and fixed defaults, and copies a
 * configuration by value.
 */
#include "config/launcher_config.hpp"

#include "deploy/settings.hpp"

namespace taleno {

LauncherConfig embedded_config() {
  // Addresses, Wine pieces and their digests are copied out of the deployment settings into
  // strings this configuration owns; names, programs and flags are fixed here.
  const auto& s = deploy::settings();
  LauncherConfig c;
  c.site_url = std::string(s.site_url);
  c.plist_url = std::string(s.plist_url);
  c.patch_url = std::string(s.patch_url);
  c.default_grf_name = "taleno.grf";
  c.in_place = false;
  c.check_integrity = true;
  c.create_grf = true;
  c.grf_version = 3;
  // The game program ends the launcher once it has started; the setup program does not.
  c.play = ProgramConfig{"Taleno-RO.exe", {}, true};
  c.setup = ProgramConfig{"Setup.exe", {}, false};
  c.wine_version = std::string(s.wine_version);
  c.wine_url = std::string(s.wine_url);
  c.wine_sha256 = std::string(s.wine_sha256);
  c.d3d9_url = std::string(s.d3d9_url);
  c.d3d9_sha256 = std::string(s.d3d9_sha256);
  c.x87sidecar_url = std::string(s.x87sidecar_url);
  c.x87sidecar_sha256 = std::string(s.x87sidecar_sha256);
  c.cliente_url = std::string(s.cliente_url);
  c.graficos = "dxvk";
  // No virtual desktop is set unless an override sets one.
  c.escritorio_virtual = std::nullopt;
  c.x87 = true;
  c.wine_debug = "-all";
  return c;
}

// Every member is a value type (texts, lists, pairs), so the copy shares
// nothing with the original.
LauncherConfig clone_config(const LauncherConfig& config) { return config; }

}  // namespace taleno
