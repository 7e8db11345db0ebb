// "check_update" and "install_update" against a real feed on the loopback
// interface, with packages packed by tar and signed by minisign.
#include "updater/self_update.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "release_fixture.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/recording_app.hpp"
#include "support/tmpfs_mount.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using taleno::testing::HttpServer;

// A recording shell that also notes when each event was delivered.
class TimedApp : public taleno::testing::RecordingApp {
 public:
  // The probe runs before the recording base sees the event, so it observes the updater mid-task.
  // A time is stamped only when the base's emit succeeds, which keeps times() one-to-one with
  // successful emits.
  Result<void> emit(std::string_view event, std::string payload) override {
    if (probe) probe();
    auto r = RecordingApp::emit(event, std::move(payload));
    std::lock_guard lock(mutex_);
    if (r) times_.push_back(Clock::now());
    return r;
  }
  // Returns a copy taken under the lock, so the test thread can read while the updater's thread
  // may still be appending through emit.
  std::vector<Clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // Runs on the updater's thread as each event is sent.
  std::function<void()> probe;

 private:
  // Guards times_, which emit fills on the updater's thread and times() reads on the test thread;
  // it is mutable so the const reader can lock it.
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// Builds the feed document: version, publication time, notes only when given, and a platforms map.
// Only darwin-x86_64 carries the given url and signature; the windows entry is a decoy, so the
// updater must pick the entry for its own target. Leaving notes out makes check_update answer
// "notes":null.
std::string manifest(std::string_view version, const std::string& url, const std::string& signature,
                     std::optional<std::string> notes = std::nullopt) {
  nlohmann::json m{{"version", version}, {"pub_date", "2026-12-01T10:00:00Z"}};
  if (notes) m["notes"] = *notes;
  m["platforms"] = {{"windows-x86_64", {{"url", "https://elsewhere.test/x.msi"}, {"signature", "c2ln"}}},
                    {"darwin-x86_64", {{"url", url}, {"signature", signature}}}};
  return m.dump();
}

// The body is captured by value, so the handler keeps its own copy after the caller's string is
// gone; every GET answers with it as application/json.
HttpServer::Handler json_route(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
}

// A 302 to `to`; the HTTP tests use it to check where the updater may follow a redirect.
HttpServer::Handler redirect_route(std::string to) {
  return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to, 302); };
}

// An IPv4 address of this machine that is not a loopback one; empty when it has none.
std::string outside_address() {
  // If getifaddrs fails the answer is empty, and the test using it skips its outside part.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  // Stops at the first interface with an IPv4 address that is not loopback; interfaces without an
  // address have a null ifa_addr and are skipped.
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    // found is a std::string copy of the text, so it stays valid after freeifaddrs releases the
    // list below.
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// A server on a non-loopback address of this machine, that counts what reaches it.
struct OutsideServer {
  // The handler counts every GET on any path, so a count of zero shows that no request ever
  // reached this server.
  explicit OutsideServer(const std::string& address) {
    server.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++asked;
      res.set_content("{}", "application/json");
    });
    // bind_to_any_port picks a free port on `address`. Binding before the thread starts means a
    // request made right after construction waits in the backlog instead of being refused.
    port = server.bind_to_any_port(address);
    // Bound already: connections wait in the backlog until the loop runs.
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // stop must come before join: listen_after_bind blocks until the server is stopped, so joining
  // first would hang.
  ~OutsideServer() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  std::atomic<int> asked{0};
  int port = 0;
  std::thread thread;
};

// The figures of one "downloading" event: bytes received so far, the total (0 without a
// Content-Length, as WithoutContentLengthTheTotalIsZero checks) and the rate.
struct Downloading {
  std::uint64_t received, total, bytes_per_sec;
};

// Parses every payload, including ones of other kinds, and keeps only "downloading" ones in their
// order, so tests can compare consecutive reports.
std::vector<Downloading> downloading_events(const std::vector<std::string>& payloads) {
  std::vector<Downloading> out;
  for (const std::string& p : payloads) {
    auto j = nlohmann::json::parse(p);
    if (j["kind"] != "downloading") continue;
    out.push_back({j["received"], j["total"], j["bytesPerSec"]});
  }
  return out;
}

// Each test gets a fresh temp folder with HOME inside it, a signing key, an installed 0.6.1 bundle
// under Applications, and a packed and signed 0.7.0 bundle. The snapshots taken here are what the
// tests compare the bundle against afterwards.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // scratch must exist before make_signing_key writes the key files into it.
    fs::create_directories(scratch);
    key = taleno::testing::make_signing_key(scratch, "release");
    apps = scratch / "Applications";
    bundle = apps / "Taleno Launcher.app";
    taleno::testing::write_bundle(bundle, "0.6.1");
    // before is the baseline the refusal tests compare against to show the installed bundle did
    // not change at all.
    before = taleno::testing::snapshot(bundle);
    fs::path build = scratch / "build";
    taleno::testing::write_bundle(build / "Taleno Launcher.app", "0.7.0");
    // released is the snapshot of the very folder that was packed, so after a good install the
    // bundle must equal it entry for entry.
    released = taleno::testing::snapshot(build / "Taleno Launcher.app");
    package = taleno::testing::pack_folder(build, "Taleno Launcher.app");
    // The default signature names release 0.7.0 for darwin-x86_64, matching what offer("0.7.0",
    // signature) advertises.
    signature = signed_as("0.7.0");
  }

  // The signature of other package bytes as release 0.7.0 for this platform.
  std::string signed_package(const std::string& bytes) const {
    // For archives other than `package`, such as oversized or hostile ones; it still names release
    // 0.7.0, so only the bytes differ from a good release.
    return taleno::testing::sign_release(key, bytes, "0.7.0", "darwin-x86_64");
  }
  // The signature of the package as release `version` for `platform`.
  std::string signed_as(std::string_view version, std::string_view platform = "darwin-x86_64") const {
    return taleno::testing::sign_release(key, package, version, platform);
  }

  // The two endpoints are listed in order, and the fallback tests expect the first to be asked
  // first. current_version matches the installed bundle, so 0.7.0 counts as newer while 0.6.1 does
  // not.
  SelfUpdateOptions options() const {
    SelfUpdateOptions o;
    o.settings.endpoints = {server.url("/actualizador/latest.json"), server.url("/releases/latest/download/latest.json")};
    o.settings.pubkey = key.pubkey;
    o.settings.loopback_http = true;  // the feed is on this machine
    o.target.current_version = "0.6.1";
    o.target.target = "darwin-x86_64";
    o.target.bundle = bundle;
    o.target.executable = bundle / "Contents/MacOS/Taleno-Launcher";
    return o;
  }
  // Feed on the first endpoint offering `version` of the package at /paquete.tar.gz.
  void offer(std::string_view version, std::string sig) {
    // Puts the feed on the first endpoint only; the row loops call this again for each row with
    // that row's version and signature.
    server.on_get("/actualizador/latest.json", json_route(manifest(version, server.url("/paquete.tar.gz"), sig)));
  }
  // With no faults the whole file is served at once; FileFaults can drop the length, split the
  // body into pieces, or delay each piece.
  void serve_package(taleno::testing::FileFaults faults = {}) {
    server.on_get("/paquete.tar.gz", taleno::testing::file_route(server, package, faults));
  }
  // Only payloads sent under kUpdateEvent count as update progress.
  std::vector<std::string> events() const { return app.payloads(kUpdateEvent); }

  // Members are initialised in declaration order, so tmp exists before home_override and the paths
  // below call tmp.path().
  taleno::testing::TempFolder tmp;
  // HOME stays inside the temp folder for the whole test, so the client folder the updater creates
  // lands at `client` below it.
  taleno::testing::HomeOverride home_override{tmp.path() / "home"};
  const fs::path scratch = tmp.path() / "scratch";
  const fs::path client = tmp.path() / "home/Library/Application Support/TalenoRO/cliente";
  HttpServer server;
  TimedApp app;
  taleno::testing::SigningKey key;
  fs::path apps, bundle;
  std::map<std::string, std::string> before, released;
  std::string package, signature;
};

TEST_F(SelfUpdate, CheckAnswersNullWhenTheFeedOffersNothingNewer) {
  // Each version is no newer than 0.6.1: the same one, an older one, and a pre-release that ranks
  // below 0.6.1. The answer is null without error even though the signature names 0.7.0.
  for (std::string_view version : {"0.6.1", "0.6.0", "0.6.1-rc.2"}) {
    offer(version, signature);
    auto r = check_update(options());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(to_json(*r), "null") << version;
  }
}

TEST_F(SelfUpdate, CheckAnswersVersionAndNotesOrNull) {
  offer("0.7.0", signature);
  auto r = check_update(options());
  ASSERT_TRUE(r) << r.error().chain();
  // A feed without notes still yields the notes key, with the value null.
  EXPECT_EQ(to_json(*r), R"({"version":"0.7.0","notes":null})");

  // These notes hold quotes, a newline and an accented letter. The expected JSON escapes the
  // quotes and the newline and keeps the letter as its raw UTF-8 bytes.
  server.on_get("/actualizador/latest.json", json_route(manifest("0.7.1", server.url("/paquete.tar.gz"),
                                                                signed_as("0.7.1"), "Corrige el \"reloj\"\ny la música")));
  r = check_update(options());
  ASSERT_TRUE(r);
  EXPECT_EQ(to_json(*r), "{\"version\":\"0.7.1\",\"notes\":\"Corrige el \\\"reloj\\\"\\ny la m\xC3\xBAsica\"}");
  auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  // The first request names the running version in its User-Agent.
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "TalenoLauncher-Updater/0.6.1");
}

TEST_F(SelfUpdate, SecondEndpointServesWhenTheFirstFails) {
  const std::string url = server.url("/paquete.tar.gz");
  const std::string good = manifest("0.8.0", url, signed_as("0.8.0"));
  nlohmann::json other_platforms = nlohmann::json::parse(good);
  other_platforms["platforms"].erase("darwin-x86_64");
  nlohmann::json huge = nlohmann::json::parse(good);
  // Notes of kMaxManifestSize bytes on their own already put the whole document past the limit
  // once the other fields are added.
  huge["notes"] = std::string(kMaxManifestSize, 'n');
  // Each row is one way the first endpoint can fail. Every one must send the updater on to the
  // second endpoint, including a valid signature that names 0.7.0 in a feed offering 0.8.0.
  const std::pair<const char*, HttpServer::Handler> firsts[] = {
      {"status 500", taleno::testing::status_route(500, "caido")},
      {"not json", json_route("<html>")},
      {"no version", json_route(R"({"url":"u","signature":"s"})")},
      {"no package for this platform", json_route(other_platforms.dump())},
      {"larger than the manifest limit", json_route(huge.dump())},
      {"signed as another release", json_route(manifest("0.8.0", url, signature))},
  };
  server.on_get("/releases/latest/download/latest.json", json_route(good));
  for (const auto& [name, handler] : firsts) {
    server.clear_requests();
    server.on_get("/actualizador/latest.json", handler);
    auto r = check_update(options());
    ASSERT_TRUE(r) << name << ": " << r.error().chain();
    ASSERT_TRUE(r->has_value()) << name;
    EXPECT_EQ((*r)->version, "0.8.0");
    auto seen = server.requests();
    // Exactly two requests, the first endpoint and then the second, so a failure is not retried on
    // the same endpoint.
    ASSERT_EQ(seen.size(), 2u) << name;
    EXPECT_EQ(seen[0].path, "/actualizador/latest.json");
    EXPECT_EQ(seen[1].path, "/releases/latest/download/latest.json");
  }
}

TEST_F(SelfUpdate, CheckFailsWhenNoEndpointServesOrTheFeedIsUnusable) {
  // The status reached through the first endpoint must appear in the error chain.
  server.on_get("/actualizador/latest.json", taleno::testing::status_route(404));
  auto r = check_update(options());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("404"), std::string::npos) << r.error().chain();

  SelfUpdateOptions none = options();
  // An empty endpoint list is an error with its own message, not a null answer.
  none.settings.endpoints.clear();
  r = check_update(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "the updater has no endpoints");

  offer("0.7.0", signature);
  SelfUpdateOptions linux_build = options();
  // The feed has no entry for this target, and the error names the target in backticks.
  linux_build.target.target = "linux-aarch64";
  r = check_update(linux_build);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("`linux-aarch64`"), std::string::npos);
}

TEST_F(SelfUpdate, InstallIsRefusedWhilePatchingWithoutAnyRequest) {
  offer("0.7.0", signature);
  serve_package();
  // The shared state says a client patch is running. install_update must refuse before any request
  // or event, and must only read the flag.
  app.state().actualizacion_en_marcha = true;
  auto r = install_update(app, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "Espera a que termine la actualizacion del cliente.");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
  EXPECT_TRUE(app.state().actualizacion_en_marcha);  // only read
}

TEST_F(SelfUpdate, InstallReplacesTheBundleAndRestarts) {
  taleno::log::Capture logs;
  offer("0.7.0", signature);
  serve_package();
  SelfUpdateOptions o = options();
  o.report_interval = 5s;  // the download surely ends before the first report is due
  auto r = install_update(app, o);
  ASSERT_TRUE(r) << r.error().chain();

  EXPECT_EQ(taleno::testing::snapshot(bundle), released);
  EXPECT_EQ(app.restart_count(), 1);
  // A download shorter than the interval is never reported, only announced as installing.
  EXPECT_EQ(events(), std::vector<std::string>{R"({"kind":"installing"})"});
  // A successful install leaves the client folder below the overridden HOME.
  EXPECT_TRUE(fs::is_directory(client));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Instalando la version 0.7.0"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Descarga del launcher completa"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Reiniciando"));
  // Each request for the package asks for application/octet-stream.
  for (const auto& seen : server.requests()) {
    if (seen.path != "/paquete.tar.gz") continue;
    EXPECT_EQ(seen.headers.find("Accept")->second, "application/octet-stream");
  }
  EXPECT_EQ(server.count("GET", "/paquete.tar.gz"), 1u);
}

// The whole road onto a disk too small for what the package unpacks to: the
// refusal comes before anything is unpacked, with the figures, and the
// launcher stays as it was and does not restart.
TEST_F(SelfUpdate, APackageTheDiskCannotHoldIsRefusedWithTheFiguresAndNothingChanges) {
  // A 2 << 20 byte (2 MiB) tmpfs; the test is skipped, with the reason, where it cannot be
  // mounted.
  taleno::testing::TmpfsMount disk(tmp.path() / "pequeno", 2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path small_bundle = disk.path() / "Taleno Launcher.app";
  taleno::testing::write_bundle(small_bundle, "0.6.1");
  const auto small_before = taleno::testing::snapshot(small_bundle);
  const fs::path build = scratch / "grande";
  taleno::testing::write_bundle(build / "Taleno Launcher.app", "0.7.0");
  // 8 << 20 zero bytes pack into a small archive but unpack to far more than the 2 MiB disk holds,
  // so the figure of what is needed in the message begins with "8.".
  taleno::testing::write_file(build / "Taleno Launcher.app/Contents/Resources/datos.bin", std::string(8 << 20, '\0'));
  const std::string big = taleno::testing::pack_folder(build, "Taleno Launcher.app");
  offer("0.7.0", signed_package(big));
  server.on_get("/paquete.tar.gz", taleno::testing::file_route(server, big));
  taleno::log::Capture logs;
  SelfUpdateOptions o = options();
  o.target.bundle = small_bundle;
  o.target.executable = small_bundle / "Contents/MacOS/Taleno-Launcher";
  auto result = install_update(app, o);
  ASSERT_FALSE(result);
  const std::string text = result.error().chain();
  EXPECT_TRUE(text.starts_with("No hay espacio suficiente en " + disk.path().string() + ": hacen falta 8.") &&
              text.ends_with(" libres"))
      << text;
  EXPECT_EQ(taleno::testing::snapshot(small_bundle), small_before);
  // The disk holds only the old bundle: no package file or partly unpacked folder is left beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(app.restart_count(), 0);
  EXPECT_FALSE(logs.contains("Reiniciando"));
}

TEST_F(SelfUpdate, UsesTheShellsRestartHookWhenGiven) {
  offer("0.7.0", signature);
  serve_package();
  int hook_calls = 0;
  SelfUpdateOptions o = options();
  // The hook runs once the new bundle is in place and takes over from the app's restart, whose
  // count therefore stays 0.
  o.restart = [&] {
    ++hook_calls;
    EXPECT_EQ(taleno::testing::snapshot(bundle), released);  // the new launcher is in place
  };
  ASSERT_TRUE(install_update(app, o));
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(app.restart_count(), 0);
}

TEST_F(SelfUpdate, BadPackagesAreRefusedAndTheBundleStaysUntouched) {
  std::string tampered = package;
  // Flipping one bit in a middle byte changes the bytes while the manifest keeps the original
  // package's signature.
  tampered[tampered.size() / 2] ^= 0x20;
  auto other_key = taleno::testing::make_signing_key(scratch, "other");
  // Signed, small, and declaring more than a launcher ever holds.
  std::vector<taleno::testing::TarEntry> entries;
  // i runs from 0 to 20,000 inclusive, which is 20,001 plain empty files, one above the 20000
  // entries allowed.
  for (int i = 0; i <= 20'000; ++i) entries.push_back({"Taleno Launcher.app/" + std::to_string(i), {}, ""});
  const std::string many = taleno::testing::make_tar_gz(entries);
  // The header declares 1 << 40 bytes, and the archive stops right after it. The refusal must
  // therefore come from the declared size, before anything is written.
  const std::string huge = taleno::testing::tar_gz_declaring("Taleno Launcher.app", "datos.bin", std::uint64_t{1} << 40);
  // A bad signature file is refused before the download; bad package bytes
  // only once they are in, after "installing" was sent.
  struct Row {
    const char* name;
    std::string served;
    std::string sig;
    std::string error;
    bool downloaded;
  } rows[] = {
      {"tampered package", tampered, signature, "the package signature does not match", true},
      {"signed with another key", package, taleno::testing::sign_release(other_key, package, "0.7.0", "darwin-x86_64"),
       "could not fetch a valid release manifest from the update feed: the signature was made with key", false},
      {"truncated signature", package, signature.substr(0, signature.size() / 8 * 4),
       "could not fetch a valid release manifest from the update feed: invalid minisign signature", false},
      {"20,001 files", many, signed_package(many), "El paquete de la actualizacion trae mas de las 20000 entradas admitidas",
       true},
      {"a file of 1 TiB", huge, signed_package(huge),
       "El paquete de la actualizacion se descomprime en mas de los 2147483648 bytes admitidos", true},
  };
  for (const Row& r : rows) {
    // The recorder and the request log are cleared for each row, so events and download counts are
    // per row.
    app.clear();
    server.clear_requests();
    taleno::log::Capture logs;
    offer("0.7.0", r.sig);
    server.on_get("/paquete.tar.gz", taleno::testing::file_route(server, r.served));
    SelfUpdateOptions o = options();
    o.report_interval = 5s;
    auto result = install_update(app, o);
    ASSERT_FALSE(result) << r.name;
    EXPECT_TRUE(result.error().chain().starts_with(r.error)) << r.name << ": " << result.error().chain();
    EXPECT_EQ(events(), r.downloaded ? std::vector<std::string>{R"({"kind":"installing"})"} : std::vector<std::string>{})
        << r.name;
    EXPECT_EQ(server.count("GET", "/paquete.tar.gz"), r.downloaded ? 1u : 0u) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    // Applications still holds only the bundle: neither the package file nor a staging folder is
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1) << r.name;
    EXPECT_EQ(app.restart_count(), 0) << r.name;
    EXPECT_FALSE(logs.contains("Reiniciando")) << r.name;
  }
}

TEST_F(SelfUpdate, ReleasesTheSignatureDoesNotNameAreRefusedBeforeAnyDownload) {
  // Every row fails with this prefix, because the signed comment's version and platform are
  // checked against the feed and the running version while the manifest is fetched.
  const std::string refused = "could not fetch a valid release manifest from the update feed: La actualizacion ";
  struct Row {
    const char* name;
    std::string offered;
    std::string sig;
    std::string error;
  } rows[] = {
      {"an older release replayed as newer", "9.9.9", signed_as("0.6.0"),
       "9.9.9 no es fiable: su firma es de la version 0.6.0, que no es posterior a la 0.6.1 en uso"},
      {"the running release re-offered", "0.6.2", signed_as("0.6.1"),
       "0.6.2 no es fiable: su firma es de la version 0.6.1, que no es posterior a la 0.6.1 en uso"},
      {"a newer release under another number", "0.8.0", signed_as("0.7.0"),
       "0.8.0 no es fiable: su firma es de la version 0.7.0, no de la 0.8.0 que ofrece el feed"},
      {"another platform's package", "0.7.0", signed_as("0.7.0", "linux-aarch64"),
       "0.7.0 no es fiable: su firma es para la plataforma linux-aarch64, no para darwin-x86_64"},
      {"signed the old way", "0.7.0", taleno::testing::sign(key, package),
       "0.7.0 no es fiable: su firma no dice para que version y plataforma es (comentario firmado \"taleno test release\")"},
  };
  // The package is served, yet it is never fetched: the final count of 0 shows that both check and
  // install refuse before any download.
  serve_package();
  for (const Row& r : rows) {
    app.clear();
    offer(r.offered, r.sig);
    auto checked = check_update(options());
    ASSERT_FALSE(checked) << r.name << ": " << to_json(*checked);
    EXPECT_EQ(checked.error().chain(), refused + r.error) << r.name;
    auto installed = install_update(app, options());
    ASSERT_FALSE(installed) << r.name;
    EXPECT_EQ(installed.error().chain(), refused + r.error) << r.name;
    EXPECT_TRUE(app.events().empty()) << r.name;
    EXPECT_EQ(app.restart_count(), 0) << r.name;
  }
  EXPECT_EQ(server.count("GET", "/paquete.tar.gz"), 0u);
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
}

TEST_F(SelfUpdate, PlainHttpIsRefusedExceptToLoopbackWhenTheDeploymentAllowsIt) {
  offer("0.7.0", signature);
  serve_package();
  // Without the allowance not even this machine's feed is asked.
  SelfUpdateOptions strict = options();
  // Without the allowance even loopback plain HTTP is refused, before any request is sent.
  strict.settings.loopback_http = false;
  auto r = check_update(strict);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "the update endpoint `" + server.url("/actualizador/latest.json") + "` is not an HTTPS address");
  EXPECT_FALSE(install_update(app, strict));
  EXPECT_TRUE(server.requests().empty());

  const std::string outside = outside_address();
  // Skipped when there is no other address; the strict part above has already run by then.
  if (outside.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  OutsideServer elsewhere(outside);
  const std::string there = "http://" + outside + ":" + std::to_string(elsewhere.port);

  // With it, plain HTTP elsewhere is refused as an endpoint, as the
  // package's address, and as the target of a redirect of either.
  SelfUpdateOptions far = options();
  far.settings.endpoints = {there + "/latest.json"};
  r = check_update(far);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "the update endpoint `" + there + "/latest.json` is not an HTTPS address");

  // A feed whose package address is plain HTTP outside loopback is refused while checking, so the
  // package is never asked for.
  server.on_get("/actualizador/latest.json", json_route(manifest("0.7.0", there + "/paquete.tar.gz", signature)));
  r = check_update(options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "could not fetch a valid release manifest from the update feed: the update feed " +
                                   server.url("/actualizador/latest.json") +
                                   " offers its package at an address that is not HTTPS: error sending request for url (" +
                                   there + "/paquete.tar.gz): la direccion " + there + "/paquete.tar.gz no es HTTPS");

  // The first endpoint redirects straight outside. The second hops through /otra-vez on loopback
  // and then outside. The reported error comes from the second endpoint, and it names the outside
  // target as the refused address.
  server.on_get("/actualizador/latest.json", redirect_route(there + "/latest.json"));
  server.on_get("/releases/latest/download/latest.json", redirect_route(server.url("/otra-vez")));
  server.on_get("/otra-vez", redirect_route(there + "/latest.json"));
  r = check_update(options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "could not fetch a valid release manifest from the update feed: error sending request for url (" +
                                   server.url("/releases/latest/download/latest.json") + "): la direccion " + there +
                                   "/latest.json no es HTTPS");

  // Only the first endpoint gives a usable feed, and it is the package address itself that
  // redirects outside.
  offer("0.7.0", signature);
  server.on_get("/releases/latest/download/latest.json", json_route("{}"));
  server.on_get("/paquete.tar.gz", redirect_route(there + "/paquete.tar.gz"));
  auto installed = install_update(app, options());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().chain(), "error sending request for url (" + server.url("/paquete.tar.gz") +
                                           "): la direccion " + there + "/paquete.tar.gz no es HTTPS");
  // Across all these cases no request reached the outside server.
  EXPECT_EQ(elsewhere.asked.load(), 0);
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
}

TEST_F(SelfUpdate, PackagesAboveTheSizeLimitAreRefusedAsSoonAsTheyAre) {
  offer("0.7.0", signature);
  taleno::testing::FileFaults chunked;
  // Without a length and in 1024-byte pieces, the limit can only be caught by counting bytes as
  // they arrive.
  chunked.no_length = true;
  chunked.piece = 1024;
  struct Row {
    const char* name;
    taleno::testing::FileFaults faults;
    std::string error;
  } rows[] = {
      {"announced", {}, fmt::format("El paquete de la actualizacion anuncia {} bytes, mas de los {} admitidos",
                                     package.size(), package.size() - 1)},
      {"received", chunked, fmt::format("El paquete de la actualizacion pasa de los {} bytes admitidos", package.size() - 1)},
  };
  for (const Row& r : rows) {
    app.clear();
    serve_package(r.faults);
    SelfUpdateOptions o = options();
    // The limit is one byte below the package: the announced row fails on Content-Length before
    // reading, and the received row fails once the count passes the limit.
    o.target.max_package_size = package.size() - 1;
    o.report_interval = 0ms;  // every chunk taken is reported
    auto installed = install_update(app, o);
    ASSERT_FALSE(installed) << r.name;
    EXPECT_EQ(installed.error().chain(), r.error) << r.name;
    // No progress report ever shows more bytes than the limit.
    for (const auto& p : downloading_events(events())) EXPECT_LE(p.received, package.size() - 1) << r.name;
    if (std::string_view(r.name) == "announced") {
      EXPECT_TRUE(events().empty());
    }
    EXPECT_EQ(std::count(events().begin(), events().end(), R"({"kind":"installing"})"), 0) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1) << r.name;
  }
  // A limit equal to the package size is accepted, so the limit itself is allowed.
  serve_package();
  SelfUpdateOptions exact = options();
  exact.target.max_package_size = package.size();
  ASSERT_TRUE(install_update(app, exact));
  EXPECT_EQ(taleno::testing::snapshot(bundle), released);
}

// The open descriptors of this process that name an unlinked file in `folder`.
std::vector<std::string> deleted_files_open_in(const fs::path& folder) {
  std::vector<std::string> out;
  // Each /proc/self/fd entry is a link to what the descriptor names, and Linux appends "
  // (deleted)" once a file is unlinked. Descriptors that fail to read, for example ones closed
  // during the walk, are skipped.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) out.push_back(target);
  }
  return out;
}

TEST_F(SelfUpdate, ThePackageIsStreamedIntoAFileBesideTheBundleNotKeptInMemory) {
  offer("0.7.0", signature);
  taleno::testing::FileFaults slow;
  // size / 8 + 1 bytes per piece gives at most 8 pieces, 30 ms apart, so several events fire while
  // the download is still running.
  slow.piece = package.size() / 8 + 1;
  slow.piece_delay = 30ms;
  serve_package(slow);
  std::vector<std::vector<std::string>> seen;
  // Runs on the updater's thread at each event and records which unlinked files in Applications
  // are open at that moment.
  app.probe = [&] { seen.push_back(deleted_files_open_in(apps)); };
  SelfUpdateOptions o = options();
  o.report_interval = 0ms;
  ASSERT_TRUE(install_update(app, o));
  // Every event must see exactly one such file, with the package-file prefix: the package goes to
  // an already unlinked file beside the bundle. Afterwards none stays open.
  ASSERT_GE(seen.size(), 2u);
  for (const auto& files : seen) {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(fs::path(files[0]).filename().string().starts_with(".taleno-launcher.paquete-")) << files[0];
  }
  EXPECT_TRUE(deleted_files_open_in(apps).empty());
  EXPECT_EQ(taleno::testing::snapshot(bundle), released);
}

TEST_F(SelfUpdate, NothingNewerAtTheSecondCheckDownloadsNothing) {
  // The offered version is the running one, so install succeeds without downloading, sending
  // events or restarting.
  offer("0.6.1", signature);
  serve_package();
  auto r = install_update(app, options());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(server.count("GET", "/paquete.tar.gz"), 0u);
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(app.restart_count(), 0);
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
}

TEST_F(SelfUpdate, DownloadStatusErrorNamesTheStatus) {
  offer("0.7.0", signature);
  server.on_get("/paquete.tar.gz", taleno::testing::status_route(404, "no"));
  auto r = install_update(app, options());
  ASSERT_FALSE(r);
  // The message names both the status code and its reason phrase.
  EXPECT_EQ(r.error().chain(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
}

TEST_F(SelfUpdate, ProgressIsThrottledAndRatesCountOnlyTheBytesSinceTheLastReport) {
  offer("0.7.0", signature);
  taleno::testing::FileFaults slow;
  // size / 32 + 1 bytes per piece gives at most 32 pieces, each 60 ms after the last.
  slow.piece = package.size() / 32 + 1;
  slow.piece_delay = 60ms;  // about two seconds in all
  serve_package(slow);
  auto started = Clock::now();
  ASSERT_TRUE(install_update(app, options()));

  auto payloads = events();
  auto times = app.times();
  auto progress = downloading_events(payloads);
  ASSERT_GE(progress.size(), 2u);
  ASSERT_EQ(payloads.back(), R"({"kind":"installing"})");
  ASSERT_EQ(times.size(), payloads.size());
  // Uses the default report interval: the first event comes at least 500 ms after the start.
  EXPECT_GE(times[0] - started, 500ms);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    if (i > 0) {
      // The times are stamped when the fake app records each event, a moment
      // after the updater decided to report; on a loaded machine that moment
      // varies by tens of milliseconds. Unthrottled reports would come with
      // every 60 ms piece, so 400 ms still tells the two apart.
      EXPECT_GE(times[i] - times[i - 1], 400ms) << i;
    }
    EXPECT_EQ(progress[i].total, package.size());
    EXPECT_GT(progress[i].received, previous);
    // At least half a second passed, so the rate is at most twice the new bytes.
    EXPECT_GT(progress[i].bytes_per_sec, 0u);
    EXPECT_LE(progress[i].bytes_per_sec, 2 * (progress[i].received - previous)) << i;
    previous = progress[i].received;
  }
}

TEST_F(SelfUpdate, WithoutContentLengthTheTotalIsZero) {
  offer("0.7.0", signature);
  taleno::testing::FileFaults chunked;
  chunked.no_length = true;
  chunked.piece = package.size() / 8 + 1;
  chunked.piece_delay = 40ms;
  serve_package(chunked);
  SelfUpdateOptions o = options();
  // A 50 ms interval against 40 ms pieces still leaves at least one report.
  o.report_interval = 50ms;
  ASSERT_TRUE(install_update(app, o));
  auto progress = downloading_events(events());
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p.total, 0u);
  EXPECT_EQ(taleno::testing::snapshot(bundle), released);
}

TEST_F(SelfUpdate, UndeliverableEventsOnlyWarn) {
  taleno::log::Capture logs;
  offer("0.7.0", signature);
  serve_package();
  // Every emit fails from here on, yet the install completes and restarts, with only a warning
  // logged.
  app.fail_emit("la ventana no existe");
  ASSERT_TRUE(install_update(app, options()));
  EXPECT_TRUE(logs.has(spdlog::level::warn, "No se pudo enviar el progreso de la actualizacion: la ventana no existe"));
  EXPECT_EQ(taleno::testing::snapshot(bundle), released);
  EXPECT_EQ(app.restart_count(), 1);
}

TEST(UpdateProgress, CompactPayloadsAndRates) {
  // The largest uint64 rate is written as an exact integer.
  EXPECT_EQ(to_json(UpdateProgress::downloading(10, 0, 18446744073709551615ull)),
            R"({"kind":"downloading","received":10,"total":0,"bytesPerSec":18446744073709551615})");
  EXPECT_EQ(to_json(UpdateProgress::installing()), R"({"kind":"installing"})");
  // Rate is bytes over elapsed time: 1000 bytes in 0.5 s gives 2000, and 999 in 2 s is 499.5, cut
  // to 499. Zero bytes in zero time gives 0, while any bytes in zero time saturate to the maximum.
  EXPECT_EQ(bytes_per_second(1000, 500ms), 2000u);
  EXPECT_EQ(bytes_per_second(1001, 1000ms), 1001u);
  EXPECT_EQ(bytes_per_second(999, 2000ms), 499u);  // truncated toward zero
  EXPECT_EQ(bytes_per_second(0, 0ms), 0u);         // undefined
  EXPECT_EQ(bytes_per_second(5, 0ms), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace taleno::updater
