// The compiled-in description of the application that the shell needs
// before it opens anything: product data, the window "main", the page's
// security policy, the embedded front end, the page's grants, the
// self-updater's settings and the default window icon.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "core/error.hpp"
#include "main/grants.hpp"
#include "main/window_icon.hpp"
#include "tray/image.hpp"

namespace taleno {

struct ProductData {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label;
  std::string url;  // start page, a path of the embedded table
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
};

struct SecurityPolicy {
  std::string csp;            // the stored policy
  std::string script_digest;  // "'sha256-...'" of the embedded script
  // The policy as sent with each page: the digest added to script-src.
  std::string header() const;
};

// Build and bundle settings, used when packaging only.
struct BuildSettings {
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> icons;
  std::string minimum_macos_version;
};

struct AppContext {
  ProductData product;
  std::vector<WindowConfig> windows;
  SecurityPolicy policy;
  std::span<const assets::Entry> assets;
  Grants grants;
  nlohmann::json plugins;  // {"updater": {...}}
  tray::Image default_window_icon;
  BuildSettings build;
  // The scheme and host the embedded front end is served from.
  std::string scheme = "taleno";
  std::string host = "localhost";
  // The shell's local IPC origin that completes the policy's connect-src.
  std::string ipc_origin;
};

// The scheme, host and IPC origin the shell serves the page under.
inline constexpr const char* kAssetScheme = "taleno";
inline constexpr const char* kIpcOrigin = "http://ipc.localhost";

// Builds the whole context in one pass. No side effect besides allocation.
AppContext build_app_context();

// Builds the context on a thread of its own with an 8 MiB stack and joins it.
// A thread that cannot be started stops the process with "unable to create
// thread with 8MiB stack"; a build that dies on its thread ends it with 101.
AppContext run_build_app_context();

}  // namespace taleno
