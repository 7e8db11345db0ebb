// A private X display for one GUI test: Xvfb (display number chosen by the
// server itself), openbox, optionally a tray host, and the launcher started
// on it with HOME in a temporary folder and no session bus. Helpers read the
// window back from the X server with the usual X tools.
#pragma once

#include <sys/types.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace taleno::testing {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  std::string map_state;  // "IsViewable", "IsUnMapped", ...
};

// A process this test started; killed (by its own pid) when dropped.
class Proc {
 public:
  Proc() = default;
  Proc(std::vector<std::string> argv, const std::vector<std::string>& env_changes,
       const std::filesystem::path& out_file);
  Proc(Proc&& other) noexcept;
  Proc& operator=(Proc&& other) noexcept;
  ~Proc();
  pid_t pid() const { return pid_; }
  bool alive();
  // The exit code, or nothing when it did not end within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class GuiSession {
 public:
  explicit GuiSession(bool with_tray = false);
  ~GuiSession();

  const std::string& display() const { return display_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path client() const;
  const std::filesystem::path& dir() const { return dir_; }

  // The environment every program of this session gets.
  std::vector<std::string> env() const;
  // Starts the demo launcher; its output goes to `log_name` in the session folder.
  Proc launch(const std::string& log_name, const std::vector<std::string>& extra_env = {});
  std::string log(const std::string& log_name) const;

  // Runs an X tool on this display; its standard output.
  std::string run(const std::vector<std::string>& argv) const;
  // The first window whose name matches `regex` (xdotool search), waiting up to `timeout`.
  std::optional<std::string> find_window(const std::string& regex, std::chrono::milliseconds timeout,
                                         bool by_class = false) const;
  // The launcher's window "Taleno RO", once it is viewable. The tray icon's
  // window carries the same name (its title), so a search by name alone
  // may find the icon; this one leaves it out.
  std::optional<std::string> find_main_window(std::chrono::milliseconds timeout) const;
  // The tray icon's window once a tray host shows it at its full size.
  std::optional<Geometry> wait_tray_icon(std::chrono::milliseconds timeout, std::string* id = nullptr) const;
  // Waits until the session's log `log_name` holds `text`.
  bool wait_log(const std::string& log_name, const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits until the window shows a painted page (many colours, not one ground).
  bool wait_painted(const std::string& window, std::chrono::milliseconds timeout) const;
  Geometry geometry(const std::string& window) const;
  std::string props(const std::string& window) const;
  // Waits until the window's map state is `state`.
  bool wait_map_state(const std::string& window, const std::string& state, std::chrono::milliseconds timeout) const;
  // What a window manager's close button sends: WM_DELETE_WINDOW.
  void send_close(const std::string& window) const;
  void click(int x, int y, int button) const;
  // A click at (x, y) inside `window`, placed where the window is at that moment.
  void click_in(const std::string& window, int x, int y, int button) const;
  // The colour of the pixel (x, y) of `window`, as ImageMagick names it ("srgb(0,255,0)").
  std::string pixel(const std::string& window, int x, int y) const;
  // True when the w by h area at (x, y) of `window` holds a pixel of `hex` ("#RRGGBB").
  bool shows_colour(const std::string& window, int x, int y, int w, int h, const std::string& hex) const;
  // Saves a screenshot of the whole screen as an artifact.
  std::filesystem::path screenshot(const std::string& name) const;

 private:
  void stop_display();
  // The visible windows xdotool finds by `criteria`, in its order.
  std::vector<std::string> search(const std::vector<std::string>& criteria) const;

  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::string display_;
  pid_t xvfb_raw_ = -1;
  Proc wm_, tray_;
};

// Path of the demo launcher executable and the artifacts folder (set by CMake).
std::filesystem::path launcher_executable();
std::filesystem::path artifacts_dir();

// Polls `cond` every 50 ms up to `timeout`.
template <class F>
bool eventually(F cond, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    struct timespec ts{0, 50'000'000};
    nanosleep(&ts, nullptr);
  }
  return cond();
}

}  // namespace taleno::testing
