// What the window and tray handlers ask of the running shell, on top of the
// application handle: the window "main", the default icon and the tray.
// The GTK shell implements it; tests use a fake.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "tray/image.hpp"

namespace taleno::tray {

// A web-view window. Every request is carried out on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

// What happened on the tray icon.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

struct MenuItem {
  std::string id;
  std::string text;
};

class ShellApp;

// The tray icon as the set-up hook describes it.
struct TraySpec {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(ShellApp&, const std::string& item_id)> on_menu;
  std::function<void(ShellApp&, const TrayIconEvent&)> on_icon;
};

// A window event as the window-event handler sees it.
struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Set by the handler to keep the window open (close requests only).
  bool prevent_close = false;
};

// A run-loop event.
enum class RunEvent { ready, reopen, exit_requested, other };

class ShellApp : public AppHandle {
 public:
  // The web-view window with this label, or null.
  virtual Window* find_window(const std::string& label) = 0;
  // The application's default window icon, or null when there is none.
  virtual const Image* default_window_icon() const = 0;
  // Builds the tray icon and keeps it until the process ends.
  virtual Result<void> build_tray_icon(TraySpec spec) = 0;
  // True while a tray host shows the tray icon. Without one (Wayland, a
  // desktop without an XEmbed tray) a hidden window could never come back.
  virtual bool tray_icon_shown() const = 0;
  // The settings of one plugin in the application context ("updater"), or null.
  virtual nlohmann::json plugin_settings(const std::string& plugin) const = 0;
};

}  // namespace taleno::tray
