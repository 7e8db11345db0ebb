// The real launcher on a private X display: window, page, close while busy,
// tray, second launch, quitting mid-download and resuming, the missing web
// engine and the page's grants.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/gui_session.hpp"
#include "shell/web_driver.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/http_server.hpp"
#include "support/mac_patches.hpp"

namespace taleno::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kDemoPort = TALENO_DEMO_PORT;
// Written by the run once it holds the busy flag, before its first download.
constexpr const char* kRunStarted = "Instalando Wine";

// The game site and patch server of the session, named in the override file.
struct SiteServer {
  HttpServer http;
  SiteServer() {
    http.on_get("/api/launcher", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"online":true,"players":321,"serverTime":"21:05 CET","news":[]})", "application/json");
    });
    http.on_get("/plist.txt", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  }
  void write_override(const fs::path& client) const {
    fs::create_directories(client);
    std::ofstream(client / "taleno-launcher.toml") << "site_url = \"" << http.base_url() << "\"\n"
                                                   << "plist_url = \"" << http.url("/plist.txt") << "\"\n"
                                                   << "patch_url = \"" << http.url("/parches/") << "\"\n";
  }
};

// Takes the demo deployment's download port and never answers: the run
// started by the page stays busy in its first download. The page's update
// check asks the same port, so a connection there does not tell that the
// run has started; the run's "Instalando Wine" record does (kRunStarted).
class BusyDemoPort {
 public:
  BusyDemoPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(kDemoPort);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~BusyDemoPort() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Starts the launcher on the session and waits for its window to be mapped;
// the window id is empty when it never came.
struct Launched {
  Proc app;
  std::string window;
};

Launched start_launcher(GuiSession& s, const SiteServer& site, const std::string& log,
                        const std::vector<std::string>& extra_env = {}) {
  site.write_override(s.client());
  Launched l{s.launch(log, extra_env), {}};
  if (auto win = s.find_main_window(120s)) l.window = *win;
  return l;
}

TEST(ShellGui, WindowIsCentredFramelessFixedAndThePageTalksToTheLauncher) {
  GuiSession s;
  SiteServer site;
  Launched app_run = start_launcher(s, site, "launcher.log");
  Proc& app = app_run.app;
  ASSERT_FALSE(app_run.window.empty()) << s.log("launcher.log");
  const std::string* win = &app_run.window;
  const Geometry g = s.geometry(*win);
  EXPECT_EQ(g.width, 1050);
  EXPECT_EQ(g.height, 690);
  EXPECT_EQ(g.x, (1920 - 1050) / 2);
  EXPECT_EQ(g.y, (1080 - 690) / 2);
  const std::string props = s.props(*win);
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 1050 by 690"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 1050 by 690"), std::string::npos) << props;

  // The page's script ran: it asked for the site document through "site_info".
  EXPECT_TRUE(eventually([&] { return site.http.count("GET", "/api/launcher") == 1; }, 60s))
      << s.log("launcher.log");
  EXPECT_TRUE(s.wait_painted(*win, 120s));
  EXPECT_TRUE(fs::exists(s.screenshot("ventana-principal")));
  const std::string log = s.log("launcher.log");
  EXPECT_NE(log.find("WebView2 2."), std::string::npos) << log;
  EXPECT_NE(log.find("Servidor de parches: " + site.http.url("/plist.txt")), std::string::npos) << log;
  EXPECT_EQ(log.find("CONSOLE SECURITY ERROR"), std::string::npos) << log;
  EXPECT_TRUE(app.alive());
}

TEST(ShellGui, CloseDuringARunHidesTheWindowTheTrayBringsItBackAndSalirEndsWithZero) {
  BusyDemoPort port;
  ASSERT_TRUE(port.ok()) << "port " << kDemoPort << " is taken";
  GuiSession s(/*with_tray=*/true);
  SiteServer site;
  Launched app_run = start_launcher(s, site, "launcher.log");
  Proc& app = app_run.app;
  ASSERT_FALSE(app_run.window.empty()) << s.log("launcher.log");
  const std::string* win = &app_run.window;
  // The run is in its first download (the port above never answers), so
  // the busy flag is set; and the tray host shows the icon, so a close hides
  // the window (without it the close would minimise).
  ASSERT_TRUE(s.wait_log("launcher.log", kRunStarted, 120s)) << s.log("launcher.log");
  ASSERT_TRUE(s.wait_log("launcher.log", "Icono de la bandeja visible", 60s)) << s.log("launcher.log");

  s.send_close(*win);
  EXPECT_TRUE(s.wait_map_state(*win, "IsUnMapped", 60s)) << s.log("launcher.log");
  // Hidden, not minimised.
  EXPECT_EQ(s.run({"xprop", "-id", *win, "WM_STATE"}).find("Iconic"), std::string::npos);
  EXPECT_TRUE(app.alive());

  std::string icon;
  ASSERT_TRUE(s.wait_tray_icon(60s, &icon)) << s.run({"xdotool", "search", "--classname", "taleno"});
  const Geometry g = s.geometry(icon);
  s.click_in(icon, g.width / 2, g.height / 2, 1);
  EXPECT_TRUE(s.wait_map_state(*win, "IsViewable", 60s)) << s.log("launcher.log");
  s.screenshot("bandeja-abrir");

  // Right click: the menu; "Salir" ends the launcher with 0 during the run.
  s.click_in(icon, g.width / 2, g.height / 2, 3);
  std::optional<Geometry> menu;
  std::string menus;
  eventually(
      [&] {
        menus = s.run({"xdotool", "search", "--onlyvisible", "--name", "^taleno-launcher-demo$"});
        std::istringstream ids(menus);
        for (std::string id; std::getline(ids, id);) {
          Geometry m = s.geometry(id);
          if (m.width > 50 && m.height > 20 && m.height < 200) menu = m;
        }
        return menu.has_value();
      },
      60s);
  ASSERT_TRUE(menu) << menus;
  s.screenshot("bandeja-menu");
  // Two rows: "Abrir el launcher" above "Salir".
  s.click(menu->x + menu->width / 2, menu->y + menu->height * 3 / 4, 1);
  EXPECT_EQ(app.wait(60s), std::optional<int>(0)) << s.log("launcher.log");
}

TEST(ShellGui, ASecondLaunchRestoresTheRunningWindowAndEndsWithZero) {
  GuiSession s;
  SiteServer site;
  Launched first_run = start_launcher(s, site, "first.log");
  Proc& first = first_run.app;
  ASSERT_FALSE(first_run.window.empty()) << s.log("first.log");
  const std::string* win = &first_run.window;
  s.run({"xdotool", "windowminimize", *win});
  ASSERT_TRUE(s.wait_map_state(*win, "IsUnMapped", 60s));

  Proc second = s.launch("second.log");
  EXPECT_EQ(second.wait(120s), std::optional<int>(0)) << s.log("second.log");
  EXPECT_TRUE(s.wait_map_state(*win, "IsViewable", 60s));
  // The second launch wrote its own start-up records and opened no window.
  const std::string log = s.log("second.log");
  EXPECT_NE(log.find("Servidor de parches"), std::string::npos) << log;
  EXPECT_TRUE(first.alive());
}

// What a finished preparation leaves in the home folder, so that a run goes
// straight to the patches: the Wine runtime of the deployment's version, the
// demo's d3d9.dll (the digest the demo build knows), a ready prefix, the game.
void install_runtime(const GuiSession& s) {
  const fs::path support = s.home() / "Library/Application Support/TalenoRO";
  write_text(support / "wine/.taleno-version", TALENO_WINE_VERSION);
  write_text(support / "wine/bin/wine", "#!/bin/sh\nexit 0\n");
  fs::permissions(support / "wine/bin/wine", fs::perms::owner_all);
  write_text(support / "herramientas/d3d9.dll", read_text(TALENO_DEMO_D3D9_FILE));
  write_text(support / "prefijo/system.reg", "");
  write_text(support / "prefijo/drive_c/windows/syswow64/kernel32.dll", "");
  write_text(s.client() / "Taleno-RO.exe", "MZ");
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(ShellGui, SalirMidDownloadEndsWithZeroAndTheNextLaunchResumesThePatch) {
  GuiSession s;
  SiteServer site;
  install_runtime(s);
  const std::string texture = make_content(768 * 1024, 7);  // incompressible: the patch is as big
  const std::string patch = thor_bytes(ServedPatch{1, "2026-12-15-a.thor", {{"data\\texture\\muro.bmp", texture}}});
  const std::uint64_t half = patch.size() / 2;
  site.http.on_get("/plist.txt", file_route(site.http, "1 2026-12-15-a.thor\n"));
  site.http.on_get("/parches/2026-12-15-a.thor", file_route(site.http, patch, {.stall_after = half}));
  const fs::path part = s.client() / ".taleno-2026-12-15-a.thor.part";

  {
    Launched first = start_launcher(s, site, "first.log");
    ASSERT_FALSE(first.window.empty()) << s.log("first.log");
    ASSERT_TRUE(eventually([&] { return size_or_zero(part) >= half; }, 120s)) << s.log("first.log");
    ASSERT_TRUE(eventually([&] { return site.http.count("GET", "/api/launcher") > 0; }, 60s));
    // The page laid out and painted: its button is where the click goes.
    ASSERT_TRUE(s.wait_painted(first.window, 120s));
    s.screenshot("descarga-a-medias");
    // The page's "Salir" button, at its place in the 1050 by 690 window.
    const Geometry g = s.geometry(first.window);
    s.click(g.x + 533, g.y + 650, 1);
    EXPECT_EQ(first.app.wait(60s), std::optional<int>(0)) << s.log("first.log");
  }
  // The download was cut, not waited for; what it had is kept.
  EXPECT_EQ(size_or_zero(part), half);
  EXPECT_FALSE(fs::exists(s.client() / "data.grf"));

  site.http.clear_requests();
  site.http.on_get("/parches/2026-12-15-a.thor", file_route(site.http, patch));
  Launched second = start_launcher(s, site, "second.log");
  ASSERT_FALSE(second.window.empty()) << s.log("second.log");
  EXPECT_TRUE(s.wait_log("second.log", "Aplicado 2026-12-15-a.thor", 120s)) << s.log("second.log");
  std::vector<std::string> ranges;
  for (const SeenRequest& r : site.http.requests())
    if (r.method == "GET" && r.path == "/parches/2026-12-15-a.thor") ranges.push_back(r.range);
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(half) + "-"});
  EXPECT_EQ(grf_contents(s.client() / "data.grf").at("data\\texture\\muro.bmp"), texture);
  EXPECT_FALSE(fs::exists(part));
  s.screenshot("reanudado-y-aplicado");
}

TEST(ShellGui, AMissingWebEngineShowsTheNoticeAndEndsWithZeroWithoutAClientFolder) {
  GuiSession s;
  Proc app = s.launch("launcher.log", {"LIBGL_DRIVERS_PATH=/nonexistent"});
  auto box = s.find_window("^Falta un componente de Windows$", 120s);
  ASSERT_TRUE(box) << s.log("launcher.log");
  s.screenshot("motor-web-ausente");
  EXPECT_TRUE(app.alive());
  s.run({"xdotool", "windowactivate", "--sync", *box});
  s.run({"xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_EQ(app.wait(60s), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(s.client()));
  EXPECT_FALSE(s.find_window("^Taleno RO$", 500ms));
  EXPECT_NE(s.log("launcher.log").find("WebView2 no disponible: falta el controlador grafico"), std::string::npos)
      << s.log("launcher.log");
}

TEST(ShellGui, ThePageMayCallOnlyItsGrantsAndTheLaunchersCommands) {
  GuiSession s;
  SiteServer site;
  site.write_override(s.client());
  // A stand-in browser opener that records the address it was given.
  const fs::path bin = s.dir() / "bin";
  fs::create_directories(bin);
  const fs::path opened = s.dir() / "opened.txt";
  {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::vector<std::string> env = s.env();
  env.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
  Driver driver(s, env);
  ASSERT_TRUE(driver.start(launcher_executable())) << driver.last() << s.log("driver.log");

  const std::string script = R"JS(
    const done = arguments[arguments.length - 1];
    const calls = [
      ["site_url", {}], ["plugin:app|version", {}], ["Play", {}], ["manual_patch", {}],
      ["plugin:window|show", {}], ["plugin:window|hide", {}], ["plugin:window|maximize", {}],
      ["plugin:window|unminimize", {}], ["plugin:window|set_focus", {}], ["plugin:window|set_position", {}],
      ["plugin:window|set_size", {}], ["plugin:opener|open_url", {url: "file:///etc/passwd"}],
      ["plugin:opener|open_url", {url: "https://talenoro.test/noticias"}], ["plugin:window|is_maximized", {}],
    ];
    const answers = {};
    let left = calls.length;
    const original = window.__taleno.resolve;
    window.__taleno.resolve = (id, ok, value) => {
      if (id < 90000) return original(id, ok, value);
      answers[calls[id - 90000][0] + (calls[id - 90000][1].url || "")] = [ok, value];
      if (--left === 0) { window.__taleno.resolve = original; done(answers); }
    };
    calls.forEach(([cmd, args], i) =>
      window.webkit.messageHandlers.ipc.postMessage({id: 90000 + i, cmd, args}));
  )JS";
  json a = driver.execute_async(script);
  ASSERT_TRUE(a.is_object()) << a.dump() << s.log("driver.log");
  EXPECT_EQ(a["site_url"], json::array({true, site.http.base_url()}));
  EXPECT_EQ(a["plugin:app|version"], json::array({true, "0.6.1"}));
  EXPECT_EQ(a["Play"], json::array({false, "Command Play not found"}));
  EXPECT_EQ(a["manual_patch"],
            json::array({false, "invalid args `path` for command `manual_patch`: missing required key path"}));
  for (const char* op : {"show", "hide", "maximize", "unminimize", "set_focus", "set_position", "set_size"}) {
    const std::string cmd = std::string("plugin:window|") + op;
    EXPECT_EQ(a[cmd], json::array({false, cmd + " not allowed on window main"})) << cmd;
  }
  EXPECT_EQ(a["plugin:opener|open_urlfile:///etc/passwd"],
            json::array({false, "Not allowed to open url file:///etc/passwd"}));
  EXPECT_EQ(a["plugin:opener|open_urlhttps://talenoro.test/noticias"], json::array({true, nullptr}));
  EXPECT_EQ(a["plugin:window|is_maximized"], json::array({true, false}));
  EXPECT_TRUE(eventually([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 60s));
  std::ifstream rec(opened);
  std::string line;
  std::getline(rec, line);
  EXPECT_EQ(line, "https://talenoro.test/noticias");

  // Navigation away from the embedded page is refused; the page stays.
  driver.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    location.href = "https://example.com/fuera";
    done(true);
  )JS");
  EXPECT_TRUE(s.wait_log("driver.log", "Navegacion rechazada: https://example.com/fuera", 60s)) << s.log("driver.log");
  json where = driver.execute_async("arguments[arguments.length - 1](location.href);");
  EXPECT_EQ(where, "taleno://localhost/index.html");
}

}  // namespace
}  // namespace taleno::testing

namespace taleno::testing {
namespace {

// With no tray host nothing could bring a hidden window back: a close during
// a run minimises it instead, whether it came from the frame's close button
// or from the page's window.close(), and a second launch restores it.
TEST(ShellGui, WithoutATrayHostACloseDuringARunMinimisesAndASecondLaunchRestores) {
  enum class Close { frame, page };
  for (Close how : {Close::frame, Close::page}) {
    const char* name = how == Close::frame ? "frame" : "page";
    BusyDemoPort port;
    ASSERT_TRUE(port.ok()) << "port " << kDemoPort << " is taken";
    GuiSession s;  // openbox only, no tray host
    SiteServer site;
    site.write_override(s.client());
    Driver driver(s, s.env());
    ASSERT_TRUE(driver.start(launcher_executable())) << driver.last() << s.log("driver.log");
    auto win = s.find_main_window(120s);
    ASSERT_TRUE(win) << s.log("driver.log");
    // The run is in its first download (the port above never answers).
    ASSERT_TRUE(s.wait_log("driver.log", kRunStarted, 120s)) << s.log("driver.log");

    if (how == Close::frame) {
      s.send_close(*win);
    } else {
      driver.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.close();
        done(true);
      )JS");
    }
    EXPECT_TRUE(eventually([&] { return s.run({"xprop", "-id", *win, "WM_STATE"}).find("Iconic") != std::string::npos; },
                           60s))
        << name << ": " << s.run({"xprop", "-id", *win, "WM_STATE"}) << s.log("driver.log");
    s.screenshot(std::string("cerrar-sin-bandeja-") + name);

    Proc second = s.launch("second.log");
    EXPECT_EQ(second.wait(120s), std::optional<int>(0)) << name << ": " << s.log("second.log");
    EXPECT_TRUE(s.wait_map_state(*win, "IsViewable", 60s)) << name << ": " << s.log("driver.log");
  }
}

// The window and the tray ask the icon theme for the icon named like the
// desktop entry's: with a theme holding a plain green icon of that name,
// both show it instead of the drawn one.
TEST(ShellGui, TheWindowAndTheTrayShowTheThemesIconOfTheDesktopEntrysName) {
  GuiSession s(/*with_tray=*/true);
  SiteServer site;
  const fs::path share = s.dir() / "share";
  const fs::path apps = share / "icons/hicolor/32x32/apps";
  fs::create_directories(apps);
  s.run({"convert", "-size", "32x32", "xc:#00ff00", (apps / TALENO_ICON_NAME ".png").string()});
  ASSERT_TRUE(fs::exists(apps / TALENO_ICON_NAME ".png"));
  Launched app = start_launcher(s, site, "launcher.log", {"XDG_DATA_DIRS=" + share.string() + ":/usr/share"});
  ASSERT_FALSE(app.window.empty()) << s.log("launcher.log");

  // _NET_WM_ICON: width, height and that many ARGB pixels, for each size.
  const std::string prop = s.run({"xprop", "-id", app.window, "-f", "_NET_WM_ICON", "32c", " = $0+", "_NET_WM_ICON"});
  std::vector<unsigned long> values;
  std::istringstream numbers(prop.substr(std::min(prop.find('='), prop.size())));
  for (std::string item; std::getline(numbers, item, ',');) {
    const auto digit = item.find_first_of("0123456789");
    if (digit != std::string::npos) values.push_back(std::stoul(item.substr(digit)));
  }
  ASSERT_GE(values.size(), 2u) << prop;
  std::size_t images = 0;
  for (std::size_t at = 0; at + 2 <= values.size(); ++images) {
    const std::size_t count = values[at] * values[at + 1];
    ASSERT_LE(at + 2 + count, values.size()) << prop;
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(values[at + 2 + i], 0xff00ff00ul) << "image " << images;
    at += 2 + count;
  }
  EXPECT_GE(images, 1u);

  std::string icon;
  const auto g = s.wait_tray_icon(60s, &icon);
  ASSERT_TRUE(g) << s.log("launcher.log");
  std::string seen;
  EXPECT_TRUE(eventually([&] { return (seen = s.pixel(icon, g->width / 2, g->height / 2)) == "srgb(0,255,0)"; }, 60s))
      << seen;
}

}  // namespace
}  // namespace taleno::testing
