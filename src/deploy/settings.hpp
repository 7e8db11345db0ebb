// Deployment settings: the values a release is built with (server and
// download addresses, the Wine release tag, expected digests, the update
// feed and its public key, the bundle identifier). They are CMake cache
// variables (src/deploy/CMakeLists.txt); each executable links one set:
// taleno_deploy_product, taleno_deploy_demo or taleno_deploy_demo_next
// (the demo one version up, the demo's update package).
#pragma once

#include <string>
#include <string_view>

namespace taleno::deploy {

struct Settings {
  std::string_view name;     // "product" or "demo"
  std::string_view version;  // "0.6.1": shown by the page, compared by the self-update
  std::string_view site_url;
  std::string_view plist_url;
  std::string_view patch_url;
  std::string_view wine_version;
  std::string_view wine_url;
  std::string_view wine_sha256;
  std::string_view d3d9_url;
  std::string_view d3d9_sha256;
  std::string_view x87sidecar_url;
  std::string_view x87sidecar_sha256;
  std::string_view cliente_url;
  std::string_view update_endpoint_site;     // "https://{host}/actualizador/latest.json"
  std::string_view update_endpoint_release;  // ".../releases/latest/download/latest.json"
  std::string_view update_pubkey;            // base64 text of a minisign public-key file
  std::string_view bundle_identifier;
  // The self-update may also speak plain HTTP to a loopback address (its
  // feed and package on this machine): the demo deployments only.
  bool update_loopback_http;
};

// The settings this executable was linked with.
const Settings& settings();

// "TalenoLauncher/{version}", the user agent of the launcher's own requests.
inline std::string user_agent() { return "TalenoLauncher/" + std::string(settings().version); }

}  // namespace taleno::deploy
