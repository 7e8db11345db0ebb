// The launcher's self-update through the real launcher on a private X
// display: a bundle folder (the demo launcher and the bundle marker) among
// other programs, the demo deployment's feed offering the same launcher one
// version up as a package signed with the build folder's demo key, and the
// notice's button pressed on the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/gui_session.hpp"
#include "shell/web_driver.hpp"
#include "support/disk_home.hpp"
#include "support/http_server.hpp"
#include "updater/feed.hpp"
#include "updater/release_fixture.hpp"

namespace taleno::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kExe = "taleno-launcher-demo";
constexpr const char* kMarker = ".taleno-launcher-bundle";
// The notice's "Actualizar y reiniciar" button in the 1050 by 690 window.
constexpr int kButtonX = 920, kButtonY = 133;

// `apps/taleno-launcher/` (executable + marker) beside other programs and
// data that the update must leave alone.
struct Installed {
  fs::path apps;
  fs::path bundle;
  fs::path exe() const { return bundle / kExe; }
};

Installed install_bundle(const GuiSession& s) {
  Installed in{s.dir() / "apps", s.dir() / "apps" / "taleno-launcher"};
  fs::create_directories(in.bundle);
  fs::copy_file(launcher_executable(), in.exe());
  write_text(in.bundle / kMarker, "");
  write_text(in.apps / "otro-programa", "#!/bin/sh\necho otro\n");
  ::chmod((in.apps / "otro-programa").c_str(), 0755);
  write_text(in.apps / "vecino" / "datos.txt", "datos del vecino\n");
  write_text(in.apps / ".oculto", "oculto\n");
  return in;
}

// A package: a tar.gz of a bundle folder holding `executable` under the
// installed one's name, and the marker.
std::string make_package(const GuiSession& s, const fs::path& executable = TALENO_LAUNCHER_DEMO_NEXT) {
  const fs::path folder = s.dir() / "paquete" / "taleno-launcher";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(executable, folder / kExe);
  write_text(folder / kMarker, "");
  return pack_folder(folder.parent_path(), folder.filename());
}

// Where the demo server serves the package.
std::string package_url() {
  return "http://127.0.0.1:" + std::to_string(TALENO_DEMO_PORT) + "/actualizador/paquete.tar.gz";
}

// The feed's `platforms` entry for `package` signed as release `version` of
// this platform with the demo's secret key, as scripts/sign-update prints it.
json sign_with_demo_key(const GuiSession& s, const std::string& package, const std::string& version) {
  const fs::path file = s.dir() / "paquete.tar.gz";
  write_text(file, package);
  return json::parse(sign_update(TALENO_DEMO_UPDATE_SECRET_KEY, file, version, updater::build_target(), package_url()));
}

// The demo deployment's server: its port, the site document, an empty patch
// list, and the feed at both update endpoints offering `offered` with the
// `platforms` entry given. Everything else (the runtime files) answers 404,
// which ends the page's run at once.
struct DemoServer {
  HttpServer http{TALENO_DEMO_PORT};
  DemoServer(const std::string& package, const json& platforms, const std::string& offered = TALENO_DEMO_NEXT_VERSION) {
    http.on_get("/api/launcher", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"online":true,"players":7,"serverTime":"03:00 CET","news":[]})", "application/json");
    });
    http.on_get("/patch-2026/plist.txt", file_route(http, ""));
    const std::string manifest = json{{"version", offered}, {"notes", "Corrige el reloj"}, {"platforms", platforms}}.dump();
    for (const char* endpoint : {"/actualizador/latest.json", "/releases/latest/download/latest.json"})
      http.on_get(endpoint, file_route(http, manifest));
    http.on_get("/actualizador/paquete.tar.gz", file_route(http, package));
  }
  std::size_t feed_asked() const { return http.count("GET", "/actualizador/latest.json"); }
  std::size_t package_asked() const { return http.count("GET", "/actualizador/paquete.tar.gz"); }
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The parent folder without the bundle, and the bundle alone.
std::map<std::string, std::string> beside(const Installed& in) {
  auto all = snapshot(in.apps);
  std::erase_if(all, [](const auto& e) { return e.first.starts_with("taleno-launcher"); });
  return all;
}

// The children of process `pid` (all its threads'), and how each one is
// ("S", "Z" for a zombie, ...; nothing once it is gone).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}
std::string states_of(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    out += std::to_string(pid) + ": " + (stat.empty() ? "gone" : stat.substr(0, stat.find(')') + 3)) + "\n";
  }
  return out;
}

// Presses the notice's button.
void press_update(GuiSession& s, const std::string& window) { s.click_in(window, kButtonX, kButtonY, 1); }

// True once the notice's button is on screen: the pointer rests on it, and
// a hovered button fills with the accent colour (#d4b46a).
bool wait_update_button(GuiSession& s, const std::string& window) {
  s.run({"xdotool", "mousemove", "--window", window, std::to_string(kButtonX), std::to_string(kButtonY)});
  return eventually([&] { return s.shows_colour(window, kButtonX - 12, kButtonY - 3, 24, 6, "#D4B46A"); }, 120s);
}

// What the page shows: the version line, how far the side panel overflows,
// whether the notice is up, its text, the status line, and where the
// notice's button is.
json page_state(Driver& driver) {
  return driver.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const r = document.getElementById("btn-actualizar").getBoundingClientRect();
    const panel = document.querySelector("aside");
    done({version: document.getElementById("version").textContent,
          panelOverflow: panel.scrollHeight - panel.clientHeight,
          notice: !document.getElementById("aviso-version").hidden,
          noticeText: document.getElementById("aviso-texto").textContent,
          status: document.getElementById("linea").textContent,
          button: [r.left, r.top, r.right, r.bottom],
          buttonText: document.getElementById("btn-actualizar").disabled ? "" :
                      document.getElementById("btn-actualizar").textContent});
  )JS");
}

TEST(SelfUpdateGui, TheNoticeInstallsTheSignedPackageAndTheLauncherRestartsIntoTheNewVersion) {
  GuiSession s;
  const Installed in = install_bundle(s);
  const std::string package = make_package(s);
  DemoServer server(package, sign_with_demo_key(s, package, TALENO_DEMO_NEXT_VERSION));
  const auto others = beside(in);
  const std::string old_exe = read_text(in.exe());

  Proc app({in.exe().string()}, s.env(), s.dir() / "launcher.log");
  auto win = s.find_main_window(120s);
  ASSERT_TRUE(win) << s.log("launcher.log");
  ASSERT_TRUE(eventually([&] { return server.feed_asked() >= 1; }, 60s)) << s.log("launcher.log");
  ASSERT_TRUE(wait_update_button(s, *win)) << s.log("launcher.log");
  s.screenshot("actualizacion-aviso");
  // The web engine's processes of the first image.
  const std::vector<pid_t> first_children = children_of(app.pid());
  EXPECT_FALSE(first_children.empty());
  press_update(s, *win);

  // Installed and started again: the same process now runs the new executable.
  ASSERT_TRUE(eventually([&] { return occurrences(s.log("launcher.log"), "WebView2 ") >= 2; }, 180s))
      << s.log("launcher.log");
  const std::string log = s.log("launcher.log");
  EXPECT_NE(log.find("Instalando la version " TALENO_DEMO_NEXT_VERSION), std::string::npos) << log;
  EXPECT_NE(log.find("Reiniciando"), std::string::npos) << log;
  EXPECT_TRUE(app.alive());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/exe"), in.exe());
  EXPECT_EQ(server.package_asked(), 1u);

  // On disk: the bundle is the package's, nothing else in its folder changed,
  // nothing was left behind.
  EXPECT_EQ(read_text(in.exe()), read_text(TALENO_LAUNCHER_DEMO_NEXT));
  EXPECT_NE(read_text(in.exe()), old_exe);
  EXPECT_EQ(snapshot(in.bundle).size(), 2u);
  EXPECT_TRUE(fs::exists(in.bundle / kMarker));
  EXPECT_EQ(beside(in), others);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(in.apps)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".oculto", "otro-programa", "taleno-launcher", "vecino"}));

  // The restarted launcher's window; its page asks the feed again and, being
  // that version, offers nothing: pressing where the notice was installs nothing.
  auto again = s.find_main_window(120s);
  ASSERT_TRUE(again) << s.log("launcher.log");
  EXPECT_TRUE(eventually([&] { return server.feed_asked() >= 2; }, 60s)) << s.log("launcher.log");
  // Those processes ended with the first image and were reaped: none stays
  // a zombie of the restarted launcher.
  EXPECT_TRUE(eventually(
      [&] {
        return std::none_of(first_children.begin(), first_children.end(),
                            [](pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); });
      },
      60s))
      << states_of(first_children);
  EXPECT_TRUE(s.wait_painted(*again, 120s));
  s.screenshot("actualizacion-reiniciado");
  press_update(s, *again);
  // Closed once the press went in (no run is busy, so the launcher ends).
  s.send_close(*again);
  EXPECT_EQ(app.wait(60s), std::optional<int>(0)) << s.log("launcher.log");
  EXPECT_EQ(server.package_asked(), 1u);
  EXPECT_EQ(occurrences(s.log("launcher.log"), "WebView2 "), 2u);

  // The installed launcher's page: the new version, no notice.
  Driver driver(s, s.env());
  ASSERT_TRUE(driver.start(in.exe())) << driver.last() << s.log("driver.log");
  const std::size_t asked = server.feed_asked();
  ASSERT_TRUE(eventually([&] { return server.feed_asked() > asked; }, 60s));
  // The page shows its version once the shell answered it.
  json page;
  EXPECT_TRUE(eventually([&] { return (page = page_state(driver))["version"] == "v" TALENO_DEMO_NEXT_VERSION; }, 60s))
      << page.dump();
  EXPECT_EQ(page["notice"], false) << page.dump();
}

TEST(SelfUpdateGui, ATamperedPackageShowsTheErrorAndLeavesTheBundleUnchanged) {
  GuiSession s;
  const Installed in = install_bundle(s);
  std::string package = make_package(s);
  const json platforms = sign_with_demo_key(s, package, TALENO_DEMO_NEXT_VERSION);
  package[package.size() / 2] ^= 0x01;
  DemoServer server(package, platforms);
  const auto before = snapshot(in.apps);

  Driver driver(s, s.env());
  ASSERT_TRUE(driver.start(in.exe())) << driver.last() << s.log("driver.log");
  json page;
  ASSERT_TRUE(eventually([&] { return (page = page_state(driver))["notice"] == true; }, 60s)) << page.dump();
  EXPECT_EQ(page["version"], "v" TALENO_DEMO_VERSION);
  EXPECT_EQ(page["noticeText"], "Hay una versión nueva del launcher (" TALENO_DEMO_NEXT_VERSION ").");
  // The button is where the other test presses it.
  const json& b = page["button"];
  ASSERT_TRUE(b.is_array()) << page.dump();
  EXPECT_TRUE(b[0] <= kButtonX && kButtonX <= b[2] && b[1] <= kButtonY && kButtonY <= b[3]) << page.dump();
  // The notice takes a row from the body; the side panel still fits, with no scrollbar.
  EXPECT_EQ(page["panelOverflow"], 0) << page.dump();

  auto win = s.find_main_window(120s);
  ASSERT_TRUE(win);
  ASSERT_TRUE(wait_update_button(s, *win));
  press_update(s, *win);
  ASSERT_TRUE(eventually([&] { return server.package_asked() == 1; }, 60s)) << s.log("driver.log");
  ASSERT_TRUE(eventually(
      [&] { return (page = page_state(driver))["status"].get<std::string>().find("signature") != std::string::npos; },
      60s))
      << page.dump() << s.log("driver.log");
  EXPECT_NE(page["status"].get<std::string>().find("the package signature does not match"), std::string::npos)
      << page.dump();
  s.screenshot("actualizacion-manipulada");
  // The same launcher goes on (the automation session still answers), its
  // button usable again; the folder is byte for byte as it was.
  EXPECT_EQ(page["version"], "v" TALENO_DEMO_VERSION);
  EXPECT_EQ(page["buttonText"], "Actualizar y reiniciar");
  EXPECT_EQ(snapshot(in.apps), before);
}

// Sends "install_update" through the page's bridge, as the notice's button
// would, and gives the shell's answer: {"ok": bool, "value": ...}.
json invoke_install_update(Driver& driver) {
  return driver.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const id = 900001, bridge = window.__taleno, original = bridge.resolve;
    bridge.resolve = (answered, ok, value) => {
      if (answered !== id) return original(answered, ok, value);
      bridge.resolve = original;
      done({ok, value});
    };
    window.webkit.messageHandlers.ipc.postMessage({id, cmd: "install_update", args: {}});
  )JS");
}

TEST(SelfUpdateGui, AFeedReplayingTheInstalledReleaseAsNewerIsRefusedAndTheBundleStaysByteForByte) {
  GuiSession s;
  const Installed in = install_bundle(s);
  // The installed launcher's own release, genuinely signed as what it is,
  // offered as the next version by a feed that holds no key.
  const std::string package = make_package(s, launcher_executable());
  DemoServer server(package, sign_with_demo_key(s, package, TALENO_DEMO_VERSION));
  const auto before = snapshot(in.apps);

  Driver driver(s, s.env());
  ASSERT_TRUE(driver.start(in.exe())) << driver.last() << s.log("driver.log");
  ASSERT_TRUE(eventually([&] { return server.feed_asked() >= 1; }, 30s)) << s.log("driver.log");
  // The page's check failed, so it shows no notice; asked to install
  // anyway, the launcher refuses before fetching the package.
  const json answer = invoke_install_update(driver);
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["value"],
            "could not fetch a valid release manifest from the update feed: La actualizacion " TALENO_DEMO_NEXT_VERSION
            " no es fiable: su firma es de la version " TALENO_DEMO_VERSION ", que no es posterior a la " TALENO_DEMO_VERSION
            " en uso")
      << answer.dump();
  const json page = page_state(driver);
  EXPECT_EQ(page["notice"], false) << page.dump();
  EXPECT_EQ(page["version"], "v" TALENO_DEMO_VERSION);
  EXPECT_EQ(server.package_asked(), 0u);
  EXPECT_EQ(snapshot(in.apps), before);
}

}  // namespace
}  // namespace taleno::testing
