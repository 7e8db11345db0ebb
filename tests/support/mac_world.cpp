/*
 * Builds the world for macOS tests. The constructor points the configuration at routes on the
 * local server, records the digests of what those routes serve, and registers every route. The
 * serve functions repack from scratch folders and register their route again, so a test can change
 * what is served after construction. serve_wine_archive keeps config.wine_sha256 in step with the
 * Wine bytes.
 */
#include "support/mac_world.hpp"

#include "support/disk_home.hpp"
#include "support/mac_archives.hpp"

namespace fs = std::filesystem;

namespace taleno::testing {

// mac and wine_record are built from home.scratch(), which works because home is declared before
// them in the class and members start in declaration order.
MacWorld::MacWorld(MacHost host)
    : mac(home.scratch() / "programas", host), wine_record(home.scratch() / "wine-calls") {
  config.plist_url = server.url("/plist.txt");
  config.patch_url = server.url("/parches");
  config.default_grf_name = "data.grf";
  config.in_place = true;
  config.check_integrity = true;
  config.create_grf = true;
  config.grf_version = 3;
  config.play = ProgramConfig{"juego.exe", {}, false};
  config.setup = ProgramConfig{"setup.exe", {}, false};
  config.wine_version = "9.0-taleno";
  config.wine_url = server.url("/wine.tar.xz");
  config.d3d9_url = server.url("/d3d9.dll");
  // d3d9 and sidecar already hold their default values here, because every member is initialized
  // before the constructor body runs.
  config.d3d9_sha256 = sha256_of(d3d9);
  config.x87sidecar_url = server.url("/x87sidecar");
  config.x87sidecar_sha256 = sha256_of(sidecar);
  config.cliente_url = server.url("/cliente.zip");
  config.graficos = "dxvk";
  config.x87 = true;
  config.wine_debug = "-all";

  server.on_get("/d3d9.dll", file_route(server, d3d9));
  server.on_get("/x87sidecar", file_route(server, sidecar));
  // The constructor sets no Wine digest of its own: serve_wine sets it through serve_wine_archive.
  serve_wine();
  serve_default_client();
}

void MacWorld::serve_wine(WineLayout layout, const std::map<std::string, std::string>& extra) {
  const fs::path src = home.scratch() / "wine-src";
  // Clearing the source folder first keeps files from an earlier call out of the new archive.
  fs::remove_all(src);
  fs::path root = src;
  if (layout == WineLayout::one_folder) root = src / "wine-9.0";
  // The archive always packs src, so the layout only decides how deep bin/wine sits in it, for
  // example a/b/bin/wine for two_deep.
  if (layout == WineLayout::two_deep) root = src / "a/b";
  write_wine_runtime(root, wine_record);
  for (const auto& [name, content] : extra) write_text(root / name, content);
  const fs::path archive = home.scratch() / "wine.tar.xz";
  pack_tar_xz(src, archive);
  serve_wine_archive(read_text(archive));
}

void MacWorld::serve_wine_archive(std::string bytes) {
  // The digest is taken before the bytes are moved into the route.
  config.wine_sha256 = sha256_of(bytes);
  server.on_get("/wine.tar.xz", file_route(server, std::move(bytes)));
}

void MacWorld::serve_client(const std::map<std::string, std::string>& files) {
  const fs::path src = home.scratch() / "cliente-src";
  fs::remove_all(src);
  fs::create_directories(src);
  for (const auto& [name, content] : files) write_text(src / name, content);
  const fs::path archive = home.scratch() / "cliente.zip";
  pack_zip(src, archive);
  server.on_get("/cliente.zip", file_route(server, read_text(archive)));
}

void MacWorld::serve_default_client() {
  serve_client({{"juego.exe", "MZ juego"}, {"DATA.INI", "[Data]\r\n"}});
}

RunOptions MacWorld::options() const {
  RunOptions o;
  o.programs = mac.programs();
  o.timings.retry_pause = std::chrono::milliseconds(10);
  o.timings.stall_limit = std::chrono::seconds(5);
  o.timings.report_every = std::chrono::milliseconds(0);
  return o;
}

}  // namespace taleno::testing
