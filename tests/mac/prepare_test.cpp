// The macOS preparation through stand-in programs, a stand-in Wine packed as
// a real tar.xz, and a local HTTP server.
#include "mac/prepare.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/log.hpp"
#include "support/disk_home.hpp"
#include "support/mac_archives.hpp"
#include "support/mac_events.hpp"
#include "support/mac_world.hpp"
#include "support/recording_app.hpp"
#include "support/tmpfs_mount.hpp"

namespace fs = std::filesystem;

namespace taleno {
namespace {

using namespace testing;

// Each recorded Wine call's arguments are joined with single spaces into one line per call; for
// example, wineboot with --init becomes "wineboot --init".
std::vector<std::string> wine_arg_lines(const fs::path& record) {
  std::vector<std::string> out;
  for (const auto& call : wine_calls(record)) {
    std::string line;
    for (const auto& a : call.args) line += (line.empty() ? "" : " ") + a;
    out.push_back(line);
  }
  return out;
}

// A first run on Apple silicon without Rosetta goes through every step and installs everything. A
// second run, with everything in place, sends no event, makes no request and only runs the probes.
TEST(PrepareMac, FirstRunOnAppleSiliconThenOnlyProbes) {
  MacWorld world(MacHost{.apple_silicon = true, .rosetta = false});
  RecordingApp app;
  log::Capture capture;
  auto prepared = prepare_mac(world.config, app, world.options());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().chain();

  EXPECT_EQ(status_tokens(app), full_preparation_tokens());
  auto all = statuses(app);
  // The last report of the client download carries its final figures.
  nlohmann::json last_client;
  for (const auto& s : all)
    if (s["kind"] == "preparing" && s["step"] == "cliente") last_client = s;
  // The final client report must have matching, nonzero byte counts.
  EXPECT_GT(last_client["expected"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(last_client["received"], last_client["expected"]);
  // The first status is the rosetta step with zero counts. It is compared as exact JSON text, so
  // key order and spelling matter.
  EXPECT_EQ(app.payloads("patcher://status").front(), R"({"kind":"preparing","step":"rosetta","received":0,"expected":0,"bytesPerSec":0})");

  const MacHome& h = world.home;
  EXPECT_TRUE(world.mac.rosetta_installed());
  EXPECT_EQ(read_text(h.wine() / ".taleno-version"), "9.0-taleno");
  EXPECT_TRUE(fs::exists(h.wine() / "bin/wine"));
  EXPECT_EQ(read_text(h.tools() / "d3d9.dll"), world.d3d9);
  struct stat st;
  // Masking with 07777 keeps only the permission bits, so the sidecar must be exactly 0755.
  ASSERT_EQ(::stat((h.tools() / "x87sidecar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(prefix_ready(h.prefix()));
  EXPECT_EQ(read_text(h.prefix() / ".taleno-receta"), "1");
  EXPECT_EQ(read_text(h.client() / "juego.exe"), "MZ juego");
  EXPECT_TRUE(fs::exists(h.client() / "DATA.INI"));
  // Only the downloads folder itself stays.
  EXPECT_TRUE(fs::is_directory(h.downloads()));
  EXPECT_TRUE(fs::is_empty(h.downloads()));

  // The only Wine calls are creating the prefix and writing the recipe's registry value.
  EXPECT_EQ(wine_arg_lines(world.wine_record),
            (std::vector<std::string>{"wineboot --init",
                                      "reg add HKCU\\Software\\Wine\\AppDefaults\\juego.exe\\Mac Driver /v EditMenu "
                                      "/t REG_SZ /d disabled /f"}));
  // The stand-in ditto fails, so the real unzip unpacked the client.
  EXPECT_TRUE(capture.has(spdlog::level::warn,
                          "No se pudo descomprimir el cliente con ditto (exit status: 1); se intenta con unzip"));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Falta Rosetta; se pide instalarla"));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Instalando Wine 9.0-taleno en " + h.wine().string()));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Cliente instalado en " + h.client().string()));

  // Everything in place: no event, no download, only the probes.
  RecordingApp again;
  // Requests and program calls are cleared so the second run is judged alone. The Wine record is
  // kept, so it still holds the first run's two calls.
  world.server.clear_requests();
  world.mac.clear_calls();
  ASSERT_TRUE(prepare_mac(world.config, again, world.options()).has_value());
  EXPECT_TRUE(again.events().empty());
  EXPECT_TRUE(world.server.requests().empty());
  EXPECT_EQ(world.mac.programs_run(), (std::vector<std::string>{"sysctl", "arch"}));
  // The count is still two, so the second run started no wineboot and no reg add.
  EXPECT_EQ(wine_calls(world.wine_record).size(), 2u);
}

// An Intel Mac needs no Rosetta. The status list lacks its first entry, the rosetta step, and
// neither the sidecar download nor arch happens.
TEST(PrepareMac, IntelMacHasNoRosettaAndNoSidecar) {
  MacWorld world(MacHost{.apple_silicon = false, .rosetta = false});
  RecordingApp app;
  ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
  auto tokens = status_tokens(app);
  EXPECT_EQ(tokens, std::vector<std::string>(full_preparation_tokens().begin() + 1, full_preparation_tokens().end()));
  EXPECT_EQ(world.server.count("GET", "/x87sidecar"), 0u);
  EXPECT_FALSE(fs::exists(world.home.tools() / "x87sidecar"));
  for (const auto& p : world.mac.programs_run()) EXPECT_NE(p, "arch");
}

// A refused Rosetta install stops the run with instructions. Only the rosetta status is sent,
// nothing is requested and the support folder is never created.
TEST(PrepareMac, RosettaRefusedStopsEverything) {
  MacWorld world(MacHost{.apple_silicon = true, .rosetta = false, .rosetta_install_works = false});
  RecordingApp app;
  auto prepared = prepare_mac(world.config, app, world.options());
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().chain(),
            "falta Rosetta, que macOS necesita para correr el juego. Para instalarla, abre Terminal, escribe "
            "softwareupdate --install-rosetta --agree-to-license y vuelve a abrir el launcher");
  EXPECT_EQ(status_tokens(app), std::vector<std::string>{"preparing:rosetta"});
  EXPECT_TRUE(world.server.requests().empty());
  EXPECT_FALSE(fs::exists(world.home.support()));
}

TEST(PrepareMac, WineArchiveFailures) {
  {
    MacWorld world(MacHost{.apple_silicon = false});
    // Sixty-four zeros never match the served archive's hash. The message shows the path, the real
    // sha256 and the expected one.
    world.config.wine_sha256 = std::string(64, '0');
    RecordingApp app;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value());
    fs::path archive = world.home.downloads() / "wine.tar.xz";
    EXPECT_EQ(prepared.error().chain(), archive.string() + " llego corrupto (sha256 " +
                                            sha256_of_file(world.home.scratch() / "wine.tar.xz") + ", se esperaba " +
                                            std::string(64, '0') + "); se volvera a bajar");
    // The corrupt archive is deleted so the next run downloads it again, and no runtime folder is
    // made.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(world.home.wine()));
  }
  {
    MacWorld world(MacHost{.apple_silicon = false});
    // With bin/wine two folders down the hash still passes, but the runtime is refused, because it
    // is looked for only at the top and one folder down.
    world.serve_wine(WineLayout::two_deep);
    RecordingApp app;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().chain(), "El runtime de Wine descargado no trae bin/wine");
    EXPECT_TRUE(fs::exists(world.home.downloads() / "wine.tar.xz"));  // verified, kept for the next try
    EXPECT_FALSE(fs::exists(world.home.wine()));
  }
}

// The .taleno-version marker in the Wine folder decides. A match, even with a trailing line feed,
// skips the download; any other text wipes the folder and reinstalls.
TEST(PrepareMac, WineVersionMarkerDecidesAReinstall) {
  MacWorld world(MacHost{.apple_silicon = false});
  world.serve_wine(WineLayout::one_folder);  // one top-level folder is accepted
  RecordingApp app;
  ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
  EXPECT_TRUE(fs::exists(world.home.wine() / "bin/wine"));

  // A line feed after the version still counts as installed.
  write_text(world.home.wine() / ".taleno-version", "9.0-taleno\n");
  world.server.clear_requests();
  ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
  EXPECT_EQ(world.server.count("GET", "/wine.tar.xz"), 0u);

  // Another version: the old folder is deleted and the runtime reinstalled.
  write_text(world.home.wine() / ".taleno-version", "8.0");
  write_text(world.home.wine() / "viejo.txt", "del runtime anterior");
  ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
  // Exactly one new download shows the reinstall happened. The missing viejo.txt shows the old
  // folder was removed rather than overlaid.
  EXPECT_EQ(world.server.count("GET", "/wine.tar.xz"), 1u);
  EXPECT_FALSE(fs::exists(world.home.wine() / "viejo.txt"));
  EXPECT_EQ(read_text(world.home.wine() / ".taleno-version"), "9.0-taleno");
}

// Removing only the recipe marker from a ready prefix reruns just the prefijo step: no new
// wineboot, one more reg add.
TEST(PrepareMac, ReadyPrefixWithoutRecipeOnlyGetsTheRecipe) {
  MacWorld world(MacHost{.apple_silicon = false});
  world.config.play.path = "bin/juego.exe";
  world.serve_client({{"bin/juego.exe", "MZ"}});
  RecordingApp first;
  ASSERT_TRUE(prepare_mac(world.config, first, world.options()).has_value());
  EXPECT_TRUE(fs::exists(world.home.client() / "bin/juego.exe"));

  fs::remove(world.home.prefix() / ".taleno-receta");
  RecordingApp app;
  ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
  EXPECT_EQ(status_tokens(app), std::vector<std::string>{"preparing:prefijo"});
  auto lines = wine_arg_lines(world.wine_record);
  ASSERT_EQ(lines.size(), 3u);  // wineboot, the recipe, the recipe again
  // Only the first 55 characters are compared, which is enough to show the key is named after
  // juego.exe.
  EXPECT_EQ(lines[2].substr(0, 55), "reg add HKCU\\Software\\Wine\\AppDefaults\\juego.exe\\Mac Dr");
}

TEST(PrepareMac, ClientArchiveRules) {
  {
    // The program one folder down is found; names the client folder already
    // holds keep the launcher's copy.
    MacWorld world(MacHost{.apple_silicon = false});
    world.serve_client({{"TalenoRO/juego.exe", "MZ"}, {"TalenoRO/taleno-launcher.toml", "del zip"}});
    // The client folder already has its own config, which must survive the files copied from the
    // ZIP.
    write_text(world.home.client() / "taleno-launcher.toml", "mio");
    RecordingApp app;
    ASSERT_TRUE(prepare_mac(world.config, app, world.options()).has_value());
    EXPECT_EQ(read_text(world.home.client() / "juego.exe"), "MZ");
    EXPECT_EQ(read_text(world.home.client() / "taleno-launcher.toml"), "mio");
    // The extraction folder is removed once its contents are moved.
    EXPECT_FALSE(fs::exists(world.home.downloads() / "cliente-extraido"));
  }
  {
    MacWorld world(MacHost{.apple_silicon = false});
    // With the program two folders down the archive is refused, and the extraction folder is still
    // removed.
    world.serve_client({{"a/b/juego.exe", "MZ"}});
    RecordingApp app;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().chain(), "El ZIP del cliente no trae juego.exe");
    EXPECT_FALSE(fs::exists(world.home.downloads() / "cliente-extraido"));
  }
  {
    // Neither ditto nor the real unzip can unpack a file that is no ZIP.
    MacWorld world(MacHost{.apple_silicon = false});
    world.server.on_get("/cliente.zip", file_route(world.server, "esto no es un zip"));
    RecordingApp app;
    log::Capture capture;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value());
    // The error carries unzip's exit status and a hint about free space. The warning shows ditto
    // was tried first, and the archive stays.
    EXPECT_EQ(prepared.error().chain(),
              "No se pudo descomprimir el cliente (revisa que queden unos 12 GB libres en el disco) (exit status: 9)");
    EXPECT_TRUE(capture.contains("se intenta con unzip"));
    EXPECT_TRUE(fs::exists(world.home.downloads() / "cliente.zip"));
  }
}

// What the archive declares is compared with the free space before the
// unpacker runs: on a 4 MiB disk, a client ZIP or a Wine runtime that
// unpacks to 16 MiB (zeros: the archives themselves are small) is refused at
// once with the figures, and nothing is unpacked.
TEST(PrepareMac, AnArchiveTheDiskCannotHoldIsRefusedWithTheFiguresBeforeItIsUnpacked) {
  // 16 << 20 is 16 MiB. On a 4 MiB tmpfs the declared size alone is too big, so the message starts
  // with "hacen falta 16." and ends with " libres".
  const std::string zeros(16 << 20, '\0');
  struct Row {
    const char* name;
    void (*serve)(MacWorld&, const std::string&);
    const char* unpacker;
    const char* extracted;
    const char* archive;
  } rows[] = {
      {"client ZIP", [](MacWorld& w, const std::string& big) { w.serve_client({{"juego.exe", "MZ"}, {"data.grf", big}}); },
       "unzip", "cliente-extraido", "cliente.zip"},
      {"Wine runtime", [](MacWorld& w, const std::string& big) { w.serve_wine(WineLayout::top_level, {{"lib/wine.so", big}}); },
       "tar", "wine-extraido", "wine.tar.xz"},
  };
  for (const Row& r : rows) {
    MacWorld world(MacHost{.apple_silicon = false});
    r.serve(world, zeros);
    TmpfsMount disk(world.home.support(), 4 << 20);
    // If mounting a tmpfs is not allowed here, the test is skipped with the reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    RecordingApp app;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value()) << r.name;
    const std::string text = prepared.error().chain();
    const std::string head = "No hay espacio suficiente en " + world.home.downloads().string() + ": hacen falta 16.";
    EXPECT_TRUE(text.starts_with(head) && text.ends_with(" libres")) << r.name << ": " << text;
    EXPECT_FALSE(fs::exists(world.home.downloads() / r.extracted)) << r.name;
    EXPECT_TRUE(fs::exists(world.home.downloads() / r.archive)) << r.name;  // kept for the next try
    // The row's unpacker must never have run.
    for (const auto& p : world.mac.programs_run()) EXPECT_NE(p, r.unpacker) << r.name;
  }
}

// An unpacker that fails halfway (a damaged entry in the ZIP, a runtime
// archive cut short) leaves no partial folder behind; the archive stays.
TEST(PrepareMac, AFailedUnpackRemovesItsFolder) {
  struct Row {
    const char* name;
    void (*serve)(MacWorld&);
    const char* error;
    const char* extracted;
    const char* archive;
  } rows[] = {
      {"client ZIP with a damaged file",
       [](MacWorld& w) {
         // Stored, not deflated, so the damage is in the file's bytes: the
         // CRC check of the real unzip fails after it wrote the file.
         const fs::path src = w.home.scratch() / "dañado";
         write_text(src / "DATA.INI", "[Data]\r\n");
         write_text(src / "juego.exe", std::string(4096, 'M'));
         const fs::path zip = w.home.scratch() / "dañado.zip";
         // zip -0 stores the files without compression, so juego.exe's 4096 'M' bytes appear
         // verbatim in the archive.
         ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -0 '" + zip.string() + "' DATA.INI juego.exe").c_str()), 0);
         std::string bytes = read_text(zip);
         // The first run of 64 'M's is the start of juego.exe's stored data. The byte 100 past it
         // still lies inside those 4096 bytes, so changing it breaks only the CRC.
         const std::size_t at = bytes.find(std::string(64, 'M'));
         ASSERT_NE(at, std::string::npos);
         bytes[at + 100] = 'X';
         w.server.on_get("/cliente.zip", file_route(w.server, bytes));
       },
       "No se pudo descomprimir el cliente", "cliente-extraido", "cliente.zip"},
      {"Wine runtime cut short",
       [](MacWorld& w) {
         // The full archive with one extra file is built first, then served again without its last
         // 16 bytes.
         w.serve_wine(WineLayout::top_level, {{"lib/ruido.bin", sha256_of("semilla")}});
         const std::string bytes = read_text(w.home.scratch() / "wine.tar.xz");
         w.serve_wine_archive(bytes.substr(0, bytes.size() - 16));
       },
       "No se pudo descomprimir Wine", "wine-extraido", "wine.tar.xz"},
  };
  for (const Row& r : rows) {
    MacWorld world(MacHost{.apple_silicon = false});
    r.serve(world);
    RecordingApp app;
    auto prepared = prepare_mac(world.config, app, world.options());
    ASSERT_FALSE(prepared.has_value()) << r.name;
    // Only the start of the message is checked.
    EXPECT_TRUE(prepared.error().chain().starts_with(r.error)) << r.name << ": " << prepared.error().chain();
    EXPECT_FALSE(fs::exists(world.home.downloads() / r.extracted)) << r.name;
    EXPECT_TRUE(fs::exists(world.home.downloads() / r.archive)) << r.name;
  }
}

// The root is checked first, then each direct subfolder. uno lacks bin/wine, dos has it and
// tres/cuatro is too deep, so dos wins until the root itself holds bin/wine.
TEST(FindDirContaining, RootThenFirstSubFolderOnly) {
  MacHome h;
  const fs::path root = h.scratch() / "raiz";
  write_text(root / "uno/otro.txt", "");
  write_text(root / "dos/bin/wine", "");
  write_text(root / "tres/cuatro/bin/wine", "");
  EXPECT_EQ(find_dir_containing(root, "bin/wine"), root / "dos");
  write_text(root / "bin/wine", "");
  EXPECT_EQ(find_dir_containing(root, "bin/wine"), root);
  // A name found nowhere, or a root that does not exist, gives no result.
  EXPECT_EQ(find_dir_containing(root, "nada"), std::nullopt);
  EXPECT_EQ(find_dir_containing(h.scratch() / "no-existe", "bin/wine"), std::nullopt);
}

}  // namespace
}  // namespace taleno
