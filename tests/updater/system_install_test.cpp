// A launcher installed for all users (its folder belongs to root): the
// player's update is refused in the launcher's words before anything is
// downloaded, and nothing changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "release_fixture.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/unprivileged.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;

// Mode 0755 on the temporary root leaves write access to its owner alone, so the non-root player
// below cannot create anything in lib.
TEST(SystemInstall, AFolderThePlayerCannotWriteIsRefusedBeforeTheDownload) {
  taleno::testing::TempFolder tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path lib = tmp.path() / "usr" / "lib";
  const fs::path exe = lib / "taleno-launcher" / "Taleno-Launcher";
  fs::create_directories(exe.parent_path());
  // A small executable script is put at the launcher's path, and the kBundleMarker file is written
  // next to it before bundle_of(exe) is called.
  taleno::testing::write_file(exe, "#!/bin/sh\necho 0.6.1\n");
  fs::permissions(exe, fs::perms(0755));
  taleno::testing::write_file(exe.parent_path() / kBundleMarker, "");
  // The snapshot is taken after all setup, so the last check catches any file under usr that the
  // refused update created, changed or removed.
  const auto before = taleno::testing::snapshot(tmp.path() / "usr");

  taleno::testing::HttpServer server;
  // The package route serves 4096 bytes; the zero count checked at the end shows the refusal came
  // before any request for them.
  server.on_get("/paquete.tar.gz", taleno::testing::file_route(server, std::string(4096, 'p')));
  const auto key = taleno::testing::make_signing_key(tmp.path(), "release");
  UpdaterTarget target;
  target.target = "linux-x86_64";
  target.executable = exe;
  target.bundle = bundle_of(exe);
  const Updater updater =
      Updater::build({{server.url("/latest.json")}, key.pubkey, /*loopback_http=*/true}, target).value();
  const Update update{"0.7.0", std::nullopt, std::nullopt, "linux-x86_64", server.url("/paquete.tar.gz"), "c2ln"};

  // Asked as the player, who is not root (root writes anywhere).
  const std::string text = taleno::testing::run_unprivileged([&] {
    auto done = updater.download_and_install(update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    // Success becomes a fixed word, so a wrongly allowed install fails the equality below with a
    // readable value instead of an error chain.
    return done ? std::string("instalado") : done.error().chain();
  });
  // The message names lib, the folder above taleno-launcher, and ends with the system's text for
  // EACCES (error 13).
  EXPECT_EQ(text, "El launcher esta instalado para todos los usuarios: se actualiza con el gestor de paquetes del "
                  "sistema o con permisos de administrador (no se puede escribir en " +
                      lib.string() + "): Permission denied (os error 13)");
  EXPECT_EQ(server.count("GET", "/paquete.tar.gz"), 0u);
  EXPECT_EQ(taleno::testing::snapshot(tmp.path() / "usr"), before);
}

}  // namespace
}  // namespace taleno::updater
