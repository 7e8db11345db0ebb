// Everything a test of the macOS preparation or of a whole update run needs
// around the engine: a temporary home, stand-in system programs, a local
// HTTP server with the runtime downloads (a stand-in Wine packed as a real
// tar.xz, d3d9.dll, an x87sidecar, a client ZIP), and a configuration whose
// addresses and digests point at them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "config/launcher_config.hpp"
#include "mac/run_options.hpp"
#include "support/http_server.hpp"
#include "support/mac_home.hpp"
#include "support/mac_standins.hpp"

namespace taleno::testing {

// How the served Wine archive is laid out.
enum class WineLayout {
  top_level,      // bin/wine at the archive's top level
  one_folder,     // wine-9.0/bin/wine
  two_deep,       // a/b/bin/wine: not found
};

class MacWorld {
 public:
  explicit MacWorld(MacHost host = {});

  MacHome home;
  MacStandIns mac;
  HttpServer server;
  std::filesystem::path wine_record;  // where the stand-in Wine records its calls

  // Serves a freshly packed Wine archive, with `extra` files beside bin/wine
  // (relative path -> content); the configuration's digest follows.
  void serve_wine(WineLayout layout = WineLayout::top_level, const std::map<std::string, std::string>& extra = {});
  // Serves these bytes as the Wine archive, with their digest.
  void serve_wine_archive(std::string bytes);
  // Serves a client ZIP holding these files (relative path -> content).
  void serve_client(const std::map<std::string, std::string>& files);
  // The default client: the program "juego.exe" and "DATA.INI".
  void serve_default_client();

  // Addresses and digests of what is served; the client program "juego.exe".
  LauncherConfig config;
  // The stand-in programs and short download timings.
  RunOptions options() const;

  std::string d3d9 = "dxvk d3d9 (stand-in)";
  std::string sidecar = sidecar_script(0);
};

}  // namespace taleno::testing
