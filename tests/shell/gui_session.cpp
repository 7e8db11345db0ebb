/*
 * Runs each GUI test on its own X display: the constructor starts Xvfb, learns the display number
 * through a pipe, then starts openbox and, if asked, trayer, and waits for each to take over the
 * display. Every child process is spawned with a changed copy of the parent environment, and its
 * output goes to a log file in the session folder. Proc owns one child: it collects the exit
 * status when the child ends, and ends the child with SIGTERM, then SIGKILL. The query helpers go
 * through run(), which reuses one tool.out file, so these calls must run one after another.
 * stop_display ends the tray host, the window manager and then Xvfb, and deletes the folder; both
 * the destructor and a failed constructor call it.
 */
#include "shell/gui_session.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process's own environment: Xvfb gets it unchanged, and merged_env edits a copy of it for
// every other child.
extern char** environ;

namespace taleno::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies environ without each variable whose name appears in `changes`, then appends only the
// changes that have a non-empty value. So "XDG_CACHE_HOME=" removes the inherited variable
// outright, and "DISPLAY=:5" replaces it.
std::vector<std::string> merged_env(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  auto name_of = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    // A change with no '=' counts as its whole text for a name, so it drops that variable and adds
    // nothing.
    for (const std::string& c : changes) replaced = replaced || name_of(c) == name_of(kv);
    if (!replaced) out.push_back(kv);
  }
  for (const std::string& c : changes)
    if (c.find('=') != std::string::npos && c.back() != '=') out.push_back(c);
  return out;
}

// The child reads stdin from /dev/null and appends both stdout and stderr to `out_file`. The order
// matters: fd 1 is opened first and then copied to fd 2.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
            const fs::path& out_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // posix_spawnp needs non-const char*, so the strings are copied. These copies must outlive the
  // spawn call.
  std::vector<std::string> args = argv, env = merged_env(env_changes);
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an errno value rather than setting errno, so that value is what strerror
  // receives.
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Reads the file as raw bytes. A missing file yields an empty string, so callers that poll treat
// it as "not there yet".
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// True when some client owns the X selection `name` on `display`.
bool selection_owned(const std::string& display, const char* name) {
  // Uses a fresh connection for each check. If the display cannot be opened, this reports "not
  // owned", so a polling caller keeps trying.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const bool owned = XGetSelectionOwner(d, XInternAtom(d, name, False)) != None;
  XCloseDisplay(d);
  return owned;
}

}  // namespace

fs::path launcher_executable() { return TALENO_LAUNCHER_DEMO; }
fs::path artifacts_dir() {
  // The folder is created on each call, so screenshot() can always write into it.
  fs::path d = TALENO_ARTIFACTS_DIR;
  fs::create_directories(d);
  return d;
}

// If spawn throws, no Proc exists, so nothing is left to clean up.
Proc::Proc(std::vector<std::string> argv, const std::vector<std::string>& env_changes, const fs::path& out_file)
    : pid_(spawn(argv, env_changes, out_file)) {}

// The moved-from Proc gets pid -1, so its destructor signals nothing.
Proc::Proc(Proc&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

Proc& Proc::operator=(Proc&& o) noexcept {
  if (this != &o) {
    // Ends this Proc's own child first, so it is not orphaned when the new pid replaces it.
    kill();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

Proc::~Proc() { kill(); }

// Reaps the child at most once. After status_ is set, waitpid is not called again, because a
// reaped pid cannot be waited for twice. The status is the exit code, or 128 plus the signal
// number: a child ended by SIGTERM (15) gives 143.
bool Proc::alive() {
  if (pid_ < 0 || status_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// Returns nothing if the child is still running when `timeout` ends, because status_ is set only
// on reaping. After kill() it returns the status kept from before.
std::optional<int> Proc::wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return status_;
  eventually([&] { return !alive(); }, timeout);
  return status_;
}

// Waits up to 3 s after SIGTERM, then sends SIGKILL and waits up to 3 s more. pid_ becomes -1 in
// every case, so later calls never signal that number again.
void Proc::kill() {
  if (pid_ > 0 && alive()) {
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return !alive(); }, 3s)) {
      ::kill(pid_, SIGKILL);
      wait(3s);
    }
  }
  pid_ = -1;
}

GuiSession::GuiSession(bool with_tray) {
  std::random_device rd;
  // Combines the pid and a random number so that concurrent test processes get separate folders.
  dir_ = fs::temp_directory_path() / ("taleno-gui-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  home_ = dir_ / "home";
  fs::create_directories(home_);

  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  // The write end goes to Xvfb by its number (-displayfd). The child closes its copy of the read
  // end.
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const std::string log = (dir_ / "xvfb.log").string();
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                   "-nolisten", "tcp"};
  std::vector<char*> a;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start Xvfb");
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  display_ = ":" + number;
  // Xvfb is tracked by its bare pid, not by a Proc, and only stop_display ends it.
  xvfb_raw_ = pid;

  // Every test relies on the window manager (and the tray host, when asked
  // for) being in place before the launcher starts: their start is awaited,
  // however long a loaded machine makes it.
  // On a loaded machine openbox has been seen to find the fresh display
  // closed ("Failed to open the display") while xprop reached it a moment
  // later: one that ended before it took the display is started again.
  wm_ = Proc({"openbox", "--sm-disable"}, env(), dir_ / "openbox.log");
  const bool wm_running = eventually(
      [&] {
        // xprop prints "window id" once the window manager has set this root property. run() uses
        // env(), so the query goes to this session's display.
        if (run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) return true;
        // Assigning a new Proc first ends the old one through move assignment.
        if (!wm_.alive()) wm_ = Proc({"openbox", "--sm-disable"}, env(), dir_ / "openbox.log");
        return false;
      },
      120s);
  if (!wm_running) {
    // The log is read before stop_display, because stop_display deletes the folder that holds it.
    const std::string why = "openbox did not start: " + slurp(dir_ / "openbox.log");
    stop_display();  // no destructor runs for a session that never started
    throw std::runtime_error(why);
  }
  if (with_tray) {
    tray_ = Proc({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                  "--SetDockType", "true", "--transparent", "false"},
                 env(), dir_ / "trayer.log");
    // The host that embeds icons owns the tray selection (a selection, not
    // a property of the root window: xprop cannot see it).
    if (!eventually([&] { return selection_owned(display_, "_NET_SYSTEM_TRAY_S0"); }, 120s)) {
      // The log is read before the folder is removed, for the same reason as for openbox.
      const std::string why = "trayer did not start: " + slurp(dir_ / "trayer.log");
      stop_display();
      throw std::runtime_error(why);
    }
  }
}

// Ends the tray host, the window manager and the X server, and removes the
// session's folder; an X server left behind would hold the test runner's
// output open and keep it waiting.
void GuiSession::stop_display() {
  // The clients are ended before the server. The blocking waitpid below then reaps Xvfb itself.
  tray_.kill();
  wm_.kill();
  if (xvfb_raw_ > 0) {
    ::kill(xvfb_raw_, SIGTERM);
    int st;
    waitpid(xvfb_raw_, &st, 0);
    xvfb_raw_ = -1;
  }
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

GuiSession::~GuiSession() { stop_display(); }

fs::path GuiSession::client() const { return home_ / "Library/Application Support/TalenoRO/cliente"; }

// Empty values such as "XDG_RUNTIME_DIR=" remove those variables from the child's environment (see
// merged_env); they are not set to empty.
std::vector<std::string> GuiSession::env() const {
  return {"DISPLAY=" + display_,
          "HOME=" + home_.string(),
          "XDG_RUNTIME_DIR=",
          "XDG_CACHE_HOME=",
          "XDG_CONFIG_HOME=",
          "XDG_DATA_HOME=",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
          "NO_AT_BRIDGE=1",
          "GTK_MODULES=",
          "TALENO_LOG=info"};
}

Proc GuiSession::launch(const std::string& log_name, const std::vector<std::string>& extra_env) {
  std::vector<std::string> e = env();
  // The extra entries come after env()'s entries, so they replace inherited variables of the same
  // name.
  e.insert(e.end(), extra_env.begin(), extra_env.end());
  return Proc({launcher_executable().string()}, e, dir_ / log_name);
}

std::string GuiSession::log(const std::string& log_name) const { return slurp(dir_ / log_name); }

// The old tool.out is removed because spawn appends; otherwise earlier output would be read again.
// If the tool is still running after 60 s, the output so far is returned and p's destructor ends
// the tool.
std::string GuiSession::run(const std::vector<std::string>& argv) const {
  const fs::path out = dir_ / "tool.out";
  fs::remove(out);
  Proc p(argv, env(), out);
  p.wait(60s);
  return slurp(out);
}

std::vector<std::string> GuiSession::search(const std::vector<std::string>& criteria) const {
  std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  std::vector<std::string> ids;
  std::istringstream lines(run(argv));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ids.push_back(line);
  return ids;
}

std::optional<std::string> GuiSession::find_window(const std::string& regex, std::chrono::milliseconds timeout,
                                                   bool by_class) const {
  // Even with a timeout of 0 ms, eventually checks once, so a single search is made.
  std::string id;
  eventually(
      [&] {
        const auto ids = search({by_class ? "--classname" : "--name", regex});
        if (!ids.empty()) id = ids.front();
        return !ids.empty();
      },
      timeout);
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> GuiSession::find_main_window(std::chrono::milliseconds timeout) const {
  std::string id;
  eventually(
      [&] {
        for (const std::string& w : search({"--name", "^Taleno RO$"})) {
          // Skips the tray icon's window, whose WM_CLASS starts with "taleno-tray-".
          if (run({"xprop", "-id", w, "WM_CLASS"}).find("taleno-tray-") != std::string::npos) continue;
          id = w;
          return true;
        }
        return false;
      },
      timeout);
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<Geometry> GuiSession::wait_tray_icon(std::chrono::milliseconds timeout, std::string* id) const {
  std::optional<Geometry> icon;
  eventually(
      [&] {
        auto found = find_window("^taleno-tray-principal$", 0ms, /*by_class=*/true);
        if (!found) return false;
        Geometry g = geometry(*found);
        // Embedded, the host gives the icon its size (a plug starts at 1 by 1).
        if (g.map_state != "IsViewable" || g.width < 16 || g.height < 16) return false;
        icon = g;
        if (id) *id = *found;
        return true;
      },
      timeout);
  return icon;
}

bool GuiSession::wait_log(const std::string& log_name, const std::string& text,
                          std::chrono::milliseconds timeout) const {
  return eventually([&] { return log(log_name).find(text) != std::string::npos; }, timeout);
}

bool GuiSession::wait_painted(const std::string& window, std::chrono::milliseconds timeout) const {
  // Each poll overwrites painted.png. Empty output from identify gives atoi 0, which counts as not
  // painted. More than 64 distinct colours counts as painted.
  const fs::path shot = dir_ / "painted.png";
  return eventually(
      [&] {
        run({"import", "-window", window, shot.string()});
        const std::string colours = run({"identify", "-format", "%k", shot.string()});
        return std::atoi(colours.c_str()) > 64;
      },
      timeout);
}

Geometry GuiSession::geometry(const std::string& window) const {
  Geometry g;
  std::istringstream lines(run({"xwininfo", "-id", window}));
  std::string line;
  // Takes the number after the first colon, so "  Width: 1050" gives 1050. A line that is missing
  // leaves 0, or an empty map_state.
  auto value = [](const std::string& l) { return std::atoi(l.substr(l.find(':') + 1).c_str()); };
  while (std::getline(lines, line)) {
    if (line.find("Absolute upper-left X:") != std::string::npos) g.x = value(line);
    if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = value(line);
    if (line.find("  Width:") != std::string::npos) g.width = value(line);
    if (line.find("  Height:") != std::string::npos) g.height = value(line);
    // The +2 skips the colon and the space after it.
    if (line.find("Map State:") != std::string::npos) g.map_state = line.substr(line.find(':') + 2);
  }
  return g;
}

std::string GuiSession::props(const std::string& window) const { return run({"xprop", "-id", window}); }

bool GuiSession::wait_map_state(const std::string& window, const std::string& state,
                                std::chrono::milliseconds timeout) const {
  return eventually([&] { return geometry(window).map_state == state; }, timeout);
}

void GuiSession::send_close(const std::string& window) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) throw std::runtime_error("cannot open display " + display_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  // The id is the decimal number that xdotool prints; stoul throws if the text is not a number.
  ev.xclient.window = std::stoul(window);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // The event goes to the window itself with NoEventMask, so only the window's owner receives it.
  XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

void GuiSession::click(int x, int y, int button) const {
  // The coordinates are relative to the root window, not to any window.
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void GuiSession::click_in(const std::string& window, int x, int y, int button) const {
  run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
       std::to_string(button)});
}

std::string GuiSession::pixel(const std::string& window, int x, int y) const {
  const fs::path shot = dir_ / "pixel.png";
  run({"import", "-window", window, shot.string()});
  // For example, (5, 7) gives "%[pixel:p{5,7}]".
  const std::string at = "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]";
  return run({"convert", shot.string(), "-format", at, "info:"});
}

bool GuiSession::shows_colour(const std::string& window, int x, int y, int w, int h, const std::string& hex) const {
  const fs::path shot = dir_ / "area.png";
  run({"import", "-window", window, shot.string()});
  // For example, w=10, h=4, x=2, y=3 gives "10x4+2+3". +repage drops the crop offset, and
  // -unique-colors with txt:- lists each colour once, including its hex form.
  const std::string area = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  return run({"convert", shot.string(), "-crop", area, "+repage", "-unique-colors", "txt:-"}).find(hex) !=
         std::string::npos;
}

fs::path GuiSession::screenshot(const std::string& name) const {
  // A second screenshot with the same name overwrites the first.
  const fs::path out = artifacts_dir() / (name + ".png");
  run({"import", "-window", "root", out.string()});
  return out;
}

}  // namespace taleno::testing
