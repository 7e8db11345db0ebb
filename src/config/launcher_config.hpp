// The launcher's whole configuration: embedded values, optionally overlaid
// by the override file of the client folder (override.hpp). Built once at
// start-up; every run and every patch-apply job works on its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace taleno {

// A program the launcher starts (the game, its setup program).
struct ProgramConfig {
  std::string path;                    // relative to the client folder
  std::vector<std::string> arguments;  // given after the program, in order
  bool exit_on_success = false;        // end the launcher once it started

  bool operator==(const ProgramConfig&) const = default;
};

struct LauncherConfig {
  std::string site_url;
  std::string plist_url;
  std::string patch_url;
  std::string default_grf_name;
  bool in_place = false;
  bool check_integrity = true;
  bool create_grf = true;
  std::uint32_t grf_version = 3;
  ProgramConfig play;
  ProgramConfig setup;
  std::string wine_version;
  std::string wine_url;
  std::string wine_sha256;
  std::string d3d9_url;
  std::string d3d9_sha256;
  std::string x87sidecar_url;
  std::string x87sidecar_sha256;
  std::string cliente_url;
  std::string graficos;
  std::optional<std::string> escritorio_virtual;
  bool x87 = true;
  std::string wine_debug;
  // Extra environment of Wine processes, applied in list order.
  std::vector<std::pair<std::string, std::string>> entorno;

  bool operator==(const LauncherConfig&) const = default;
};

// The embedded values (deployment settings for addresses and digests).
LauncherConfig embedded_config();

// An independent deep copy.
LauncherConfig clone_config(const LauncherConfig& config);

// Embedded values, then the override file of the client folder when there
// is a valid one. Never fails.
LauncherConfig load_config();

}  // namespace taleno
