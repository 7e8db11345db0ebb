// Whole update runs on an empty home: the macOS preparation through stand-in
// programs, the conversion of a version-2 archive, the patch list and the
// patches from a local HTTP server, and what each failure leaves behind.
#include "actualizacion/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <vask/builder.hpp>
#include <vask/grf.hpp>
#include <vask/thor.hpp>

#include "fixture_bytes.hpp"

#include "cache/client_lock.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "support/case_folding_folder.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/mac_archives.hpp"
#include "support/mac_events.hpp"
#include "support/mac_patches.hpp"
#include "support/mac_world.hpp"
#include "support/recording_app.hpp"

namespace fs = std::filesystem;

namespace taleno {
namespace {

using namespace testing;

// Takes a by value so the result can be built in place and returned.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lists only direct entries of the client folder named ".taleno-" plus anything plus ".part", as
// the download leftovers are named.
std::vector<std::string> part_files(const fs::path& client) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(client)) {
    std::string n = e.path().filename().string();
    if (n.starts_with(".taleno-") && n.ends_with(".part")) out.push_back(n);
  }
  return out;
}

// Two patches with indexes 1 and 2, each adding one file under data.
const std::vector<ServedPatch> kTwoPatches = {
    {1, "parche1.thor", {{"data\\nuevo1.txt", "uno"}}},
    {2, "parche2.thor", {{"data\\nuevo2.txt", "dos"}}},
};

class UpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A version-2 data.grf with one entry, named in DATA.INI, forces the first run to convert it.
    world_.serve_client({{"juego.exe", "MZ juego"},
                         {"DATA.INI", "[Data]\r\n0=data.grf\r\n"},
                         {"data.grf", grf_v2_bytes({{"data\\viejo.txt", "viejo"}})}});
  }

  // Runs update_task as the dispatcher would: the busy flag claimed first.
  void run(RecordingApp& app) {
    app.state().actualizacion_en_marcha = true;
    update_task(app, world_.config, world_.options());
    EXPECT_FALSE(app.state().actualizacion_en_marcha.load());
  }

  // The run ended with exactly one "failed", the last event, with `message`.
  void expect_failed(const RecordingApp& app, const std::string& message) {
    auto all = statuses(app);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["kind"], "failed");
    EXPECT_EQ(all.back()["message"], message);
    int failed = 0;
    // Counts the failed events so that a second failure earlier in the run is also caught.
    for (const auto& s : all) failed += s["kind"] == "failed";
    EXPECT_EQ(failed, 1);
  }

  // Apple silicon without Rosetta, so the first run goes through the full preparation, Rosetta
  // included.
  MacWorld world_{MacHost{.apple_silicon = true, .rosetta = false}};
};

TEST_F(UpdateRun, FirstRunOnEmptyHomeThenOnlyProbes) {
  serve_patches(world_, kTwoPatches);
  RecordingApp app;
  run(app);

  // The expected order is preparation, conversion, the patch-list check, then download, install
  // and apply for each patch in index order.
  EXPECT_EQ(status_tokens(app),
            concat(full_preparation_tokens(), {"converting", "checking", "downloading*", "installing", "patchApplied",
                                "downloading*", "installing", "patchApplied", "upToDate"}));
  auto all = statuses(app);
  const std::string expected_payloads[] = {
      R"({"kind":"converting","file":"data.grf","done":0,"total":1})",
      R"({"kind":"installing","done":0,"total":2})",
      R"({"kind":"patchApplied","file":"parche1.thor"})",
      R"({"kind":"installing","done":1,"total":2})",
      R"({"kind":"patchApplied","file":"parche2.thor"})",
  };
  auto raw = app.payloads("patcher://status");
  // Payloads are compared as raw text, so the order of JSON fields matters.
  for (const auto& p : expected_payloads) EXPECT_NE(std::find(raw.begin(), raw.end(), p), raw.end()) << p;
  // The last "downloading" of each patch has its final figures.
  for (std::uint64_t done : {0u, 1u}) {
    nlohmann::json last;
    for (const auto& s : all)
      if (s["kind"] == "downloading" && s["done"] == done) last = s;
    EXPECT_EQ(last["total"], 2);
    EXPECT_EQ(last["received"], last["expected"]);
    EXPECT_EQ(last["expected"].get<std::uint64_t>(), thor_bytes(kTwoPatches[done]).size());
  }

  const fs::path client = world_.home.client();
  auto grf = vask::open_archive(client / "data.grf");
  ASSERT_TRUE(grf.has_value());
  // The archive was converted to version 3 and holds the old entry plus both new ones.
  EXPECT_EQ(grf->version_major, 3u);
  for (const char* name : {"data\\viejo.txt", "data\\nuevo1.txt", "data\\nuevo2.txt"})
    EXPECT_NE(vask::find_grf_entry(*grf, name), nullptr) << name;
  // The state file is rewritten to hold only the last applied index.
  EXPECT_EQ(read_text(client / "Taleno-Launcher.dat"), R"({"last_patch_index":2})");
  EXPECT_TRUE(part_files(client).empty());
  EXPECT_TRUE(lock_client().has_value());  // released

  // Second run: probes only, then "checking" and "upToDate".
  RecordingApp second;
  // Clearing the recorded calls leaves only the second run's programs: the two probes and no
  // installs.
  world_.mac.clear_calls();
  log::Capture capture;
  run(second);
  EXPECT_EQ(status_tokens(second), (std::vector<std::string>{"checking", "upToDate"}));
  EXPECT_EQ(world_.mac.programs_run(), (std::vector<std::string>{"sysctl", "arch"}));
  EXPECT_TRUE(capture.has(spdlog::level::info, "El cliente ya esta al dia"));
}

// An in-place apply cut off leaves its journal beside a version-2 archive:
// the next run plays it back before it converts the archive (converted
// first, the journal would be played onto another file), so the converted
// archive holds the old entries as they were, and the patches go in again.
TEST_F(UpdateRun, AJournalIsPlayedBackBeforeTheArchiveIsConverted) {
  serve_patches(world_, kTwoPatches);
  RecordingApp first;
  run(first);
  const fs::path client = world_.home.client();
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "linea " + std::to_string(i * 7919 % 1000) + "\n";
  // Replaces the converted archive with a new version-2 one holding a long entry and a second
  // entry.
  vask::testing::write_file(client / "data.grf",
                            vask::testing::to_bytes(grf_v2_bytes({{"data\\viejo.txt", long_text}, {"data\\otro.txt", "otro"}})));
  // Patch 9 changes viejo.txt and is applied only by the forked child.
  vask::testing::write_file(client / "corte.thor",
                            vask::testing::to_bytes(thor_bytes({9, "corte.thor", {{"data\\viejo.txt", "cambiado"}}})));
  // The change cut off right after its first block was written over the
  // old one: a child that ends there, with no finish and no rollback.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child journals the old entry, writes the changed one over it, and leaves through _exit.
  if (child == 0) {
    auto thor = vask::open_thor(client / "corte.thor");
    auto grf = vask::open_archive(client / "data.grf");
    // _exit ends the child without unwinding, so no builder destructor finishes or rolls back the
    // change.
    if (!thor || !grf) ::_exit(1);
    auto builder = vask::builder_from_archive(*grf, client / "data.grf");
    if (!builder) ::_exit(1);
    const std::vector<std::string_view> names = {"data\\viejo.txt"};
    if (!vask::keep_in_journal(*builder, names) || !vask::import_thor_entry(*builder, *thor, "data\\viejo.txt"))
      ::_exit(1);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have exited 0, so the journal really was left mid-change.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove(client / "corte.thor");
  ASSERT_TRUE(fs::exists(client / "data.grf.journal"));
  // Index 0 makes the second run apply both patches again.
  vask::testing::write_file(client / "Taleno-Launcher.dat", vask::testing::to_bytes(R"({"last_patch_index":0})"));

  RecordingApp second;
  log::Capture capture;
  run(second);
  EXPECT_EQ(status_tokens(second).back(), "upToDate");
  EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
  // viejo.txt holds the long text, not "cambiado": the journal was played back before conversion.
  EXPECT_EQ(grf_contents(client / "data.grf"),
            (std::map<std::string, std::string>{{"data\\viejo.txt", long_text},
                                                {"data\\otro.txt", "otro"},
                                                {"data\\nuevo1.txt", "uno"},
                                                {"data\\nuevo2.txt", "dos"}}));
  EXPECT_FALSE(fs::exists(client / "data.grf.journal"));
  // Neither the journal nor a ".ajeno" copy of it remains.
  EXPECT_FALSE(fs::exists(client / "data.grf.journal.ajeno"));
  EXPECT_TRUE(capture.contains("Recuperado " + (client / "data.grf").string()));
}

TEST_F(UpdateRun, StalePartFilesGoAndAPendingOneIsResumed) {
  serve_patches(world_, kTwoPatches);
  RecordingApp first;
  run(first);
  // Patch 3 appears; a half download of it and a leftover of an old patch wait.
  std::vector<ServedPatch> three = kTwoPatches;
  three.push_back({3, "parche3.thor", {{"data\\nuevo3.txt", "tres"}}});
  serve_patches(world_, three);
  const fs::path client = world_.home.client();
  const std::string p3 = thor_bytes(three[2]);
  // Half of patch 3 waits as a pending part; the viejo leftover is stale; notas.txt lacks the
  // .part suffix.
  write_text(client / ".taleno-parche3.thor.part", p3.substr(0, p3.size() / 2));
  write_text(client / ".taleno-viejo.thor.part", "x");
  write_text(client / ".taleno-notas.txt", "no es una descarga");
  world_.server.clear_requests();
  // A trailing slash must not produce a double slash in the patch requests.
  world_.config.patch_url += "/";  // joined without a second slash

  RecordingApp app;
  run(app);
  EXPECT_EQ(status_tokens(app), (std::vector<std::string>{"checking", "downloading*", "installing", "patchApplied",
                                                           "upToDate"}));
  EXPECT_TRUE(part_files(client).empty());
  EXPECT_TRUE(fs::exists(client / ".taleno-notas.txt"));
  bool resumed = false;
  for (const auto& r : world_.server.requests())
    resumed = resumed || (r.path == "/parches/parche3.thor" && r.range == "bytes=" + std::to_string(p3.size() / 2) + "-");
  EXPECT_TRUE(resumed);
  // Only patch 3 was new, and the index now reads 3.
  EXPECT_EQ(read_text(client / "Taleno-Launcher.dat"), R"({"last_patch_index":3})");
}

TEST_F(UpdateRun, SecondDownloadFailingKeepsTheFirstPatchAndThePartFile) {
  serve_patches(world_, kTwoPatches);
  // The second patch: HEAD tells its size, the first GET breaks off half-way,
  // every later request fails.
  const std::string p2 = thor_bytes(kTwoPatches[1]);
  // HEAD answers with the full file, so the size is known before any GET.
  world_.server.on_head("/parches/parche2.thor", file_route(world_.server, p2));
  auto cut = file_route(world_.server, p2, FileFaults{.cut_after = p2.size() / 2});
  auto broken = status_route(500, "roto");
  world_.server.on_get("/parches/parche2.thor", [cut, broken](const httplib::Request& req, httplib::Response& res) {
    // Any request with a Range header, that is a resume, fails with 500; a plain GET is cut at
    // half.
    if (req.has_header("Range")) broken(req, res);
    else cut(req, res);
  });
  RecordingApp app;
  run(app);

  auto tokens = status_tokens(app);
  ASSERT_GE(tokens.size(), 3u);
  // The last token is failed, and the one before it is the second patch's download.
  EXPECT_EQ(tokens[tokens.size() - 2], "downloading*");
  auto all = statuses(app);
  const std::string message = all.back()["message"];
  // The message nests the patch name, then the URL's own failure.
  EXPECT_TRUE(message.starts_with("No se pudo descargar parche2.thor: No se pudo descargar " +
                                  world_.server.url("/parches/parche2.thor") + ": "))
      << message;
  expect_failed(app, message);
  const fs::path client = world_.home.client();
  // The first patch stays recorded even though the run failed.
  EXPECT_EQ(read_text(client / "Taleno-Launcher.dat"), R"({"last_patch_index":1})");
  // Only the second patch's part remains, holding the half received before the cut.
  EXPECT_EQ(part_files(client), std::vector<std::string>{".taleno-parche2.thor.part"});
  EXPECT_EQ(fs::file_size(client / ".taleno-parche2.thor.part"), p2.size() / 2);
}

TEST_F(UpdateRun, CorruptPatchIsDeletedAndNotRecorded) {
  // The trailing true serves a patch with checksums that do not match.
  serve_patches(world_, {{1, "parche1.thor", {{"data\\nuevo1.txt", "uno"}}, true}});
  RecordingApp app;
  run(app);
  expect_failed(app, "El parche parche1.thor llego corrupto (los checksums no cuadran); se volvera a descargar");
  const fs::path client = world_.home.client();
  // The corrupt part is deleted and the state file is never created.
  EXPECT_TRUE(part_files(client).empty());
  EXPECT_FALSE(fs::exists(client / "Taleno-Launcher.dat"));
}

TEST_F(UpdateRun, LockHeldByAnotherProcess) {
  serve_patches(world_, kTwoPatches);
  const fs::path client = world_.home.client();
  fs::create_directories(client);
  // flock(1) holds the lock file until its child ends.
  Command holder("/usr/bin/flock");
  holder.args({"-x", (client / "Taleno-Launcher.lock").string(), "/bin/sh", "-c", "echo listo; exec sleep 30"});
  holder.std_out(Stdio::piped());
  auto child = holder.spawn();
  ASSERT_TRUE(child.has_value());
  char ready[6] = {};
  // Reading "listo" shows the shell started under flock, which now holds the lock.
  ASSERT_EQ(::read(child->stdout_pipe().get(), ready, 5), 5);  // it holds the lock now

  RecordingApp app;
  run(app);
  ::kill(child->id(), SIGTERM);
  (void)child->wait();
  // The run fails before any preparation event.
  EXPECT_EQ(status_tokens(app), std::vector<std::string>{"failed"});
  expect_failed(app, "Ya hay otra copia del launcher actualizando: hay otro proceso aplicando parches sobre este cliente");
  // No request reached the server while the lock was held.
  EXPECT_TRUE(world_.server.requests().empty());
}

// A lock file that cannot be opened (here a folder has its name, as a
// read-only folder refuses its creation) is no other copy running: the
// failure names the file and the system's error.
TEST_F(UpdateRun, ALockThatCannotBeTakenIsNotAnotherCopy) {
  serve_patches(world_, kTwoPatches);
  const fs::path lock = world_.home.client() / "Taleno-Launcher.lock";
  // A folder with the lock file's name makes opening the lock fail.
  fs::create_directories(lock);
  RecordingApp app;
  run(app);
  EXPECT_EQ(status_tokens(app), std::vector<std::string>{"failed"});
  expect_failed(app, "No se pudo crear " + lock.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(world_.server.requests().empty());
}

TEST_F(UpdateRun, PreparationFailuresEndTheRunWithOneFailedEvent) {
  struct Case {
    std::string name;
    std::function<void(MacWorld&)> arrange;
    std::function<std::string(MacWorld&)> message;
  };
  std::vector<Case> cases = {
      {"rosetta refused",
       [](MacWorld& w) { w.mac = MacStandIns(w.home.scratch() / "sin-rosetta",
                                             MacHost{.apple_silicon = true, .rosetta_install_works = false}); },
       [](MacWorld&) {
         return std::string(
             "falta Rosetta, que macOS necesita para correr el juego. Para instalarla, abre Terminal, escribe "
             "softwareupdate --install-rosetta --agree-to-license y vuelve a abrir el launcher");
       }},
      {"wine digest",
       [](MacWorld& w) { w.config.wine_sha256 = std::string(64, 'a'); },
       [](MacWorld& w) {
         return (w.home.downloads() / "wine.tar.xz").string() + " llego corrupto (sha256 " +
                sha256_of(read_text(w.home.scratch() / "wine.tar.xz")) + ", se esperaba " + std::string(64, 'a') +
                "); se volvera a bajar";
       }},
      {"no bin/wine", [](MacWorld& w) { w.serve_wine(WineLayout::two_deep); },
       [](MacWorld&) { return std::string("El runtime de Wine descargado no trae bin/wine"); }},
      {"ditto and unzip",
       [](MacWorld& w) { w.server.on_get("/cliente.zip", file_route(w.server, "no es un zip")); },
       [](MacWorld&) {
         return std::string(
             "No se pudo descomprimir el cliente (revisa que queden unos 12 GB libres en el disco) (exit status: 9)");
       }},
  };
  // Each case gets a fresh world, so one case's arrangement cannot leak into the next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MacWorld world(MacHost{.apple_silicon = true, .rosetta = false});
    serve_patches(world, kTwoPatches);
    c.arrange(world);
    RecordingApp app;
    app.state().actualizacion_en_marcha = true;
    update_task(app, world.config, world.options());
    EXPECT_FALSE(app.state().actualizacion_en_marcha.load());
    expect_failed(app, c.message(world));
    // No case fetches the patch list or writes the state file.
    EXPECT_EQ(world.server.count("GET", "/plist.txt"), 0u);
    EXPECT_FALSE(fs::exists(world.home.client() / "Taleno-Launcher.dat"));
  }
}

TEST(RemoveStalePartFiles, KeepsPendingAndOtherNames) {
  MacHome h;
  const fs::path client = h.client();
  // a is pending; b is stale; ".taleno-.part" matches with an empty middle; x.part lacks the
  // prefix; .taleno-c.thor lacks the suffix.
  for (const char* n : {".taleno-a.thor.part", ".taleno-b.thor.part", ".taleno-.part", "x.part", ".taleno-c.thor"})
    write_text(client / n, "");
  remove_stale_part_files(client, {client / ".taleno-a.thor.part"});
  EXPECT_TRUE(fs::exists(client / ".taleno-a.thor.part"));
  EXPECT_FALSE(fs::exists(client / ".taleno-b.thor.part"));
  EXPECT_FALSE(fs::exists(client / ".taleno-.part"));
  EXPECT_TRUE(fs::exists(client / "x.part"));
  EXPECT_TRUE(fs::exists(client / ".taleno-c.thor"));
  // A folder that does not exist is no error.
  remove_stale_part_files(h.scratch() / "no-existe", {});  // nothing to list: nothing happens
}

// On a volume that folds names, a pending patch's part file stored in another
// spelling is that patch's part file: it is kept, and the others still go.
TEST(RemoveStalePartFiles, KeepsAPendingPartStoredInAnotherSpelling) {
  // Creates a folder whose names fold, with backing() showing the names as actually stored.
  TALENO_CASE_FOLDING_FOLDER(folder);
  const fs::path client = folder.path();
  for (const char* n : {".taleno-\u00c1rbol.THOR.part", ".taleno-b.thor.part"}) write_text(client / n, "");
  // The pending path differs from the stored name in letter case, accented letter included.
  remove_stale_part_files(client, {client / ".taleno-\u00e1rbol.thor.part"});
  EXPECT_TRUE(fs::exists(folder.backing() / ".taleno-\u00c1rbol.THOR.part"));
  EXPECT_FALSE(fs::exists(folder.backing() / ".taleno-b.thor.part"));
}

}  // namespace
}  // namespace taleno
