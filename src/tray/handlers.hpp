// The window, tray and single-instance handlers the start-up gives the shell.
#pragma once

#include <string>
#include <vector>

#include "tray/shell_app.hpp"

namespace taleno::tray {

inline constexpr const char* kMainWindow = "main";

// The web-view window "main", or null.
Window* main_window(ShellApp& app);
// Show, restore from minimised, focus; each failure ignored on its own.
void show_main_window(ShellApp& app);

// The set-up hook: the tray icon "principal" with the menu "abrir" / "salir".
Result<void> build_tray(ShellApp& app);
void on_tray_menu_event(ShellApp& app, const std::string& item_id);
void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event);

// A close request while a patch run is busy hides the window instead (or
// minimises it when no tray host shows the tray icon).
void on_main_window_event(ShellApp& app, Window& window, WindowEvent& event);
// The application's re-open brings the window back.
void on_run_event(ShellApp& app, RunEvent event);
// A second launch restores and focuses the window (a hidden one stays hidden).
void on_second_instance(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace taleno::tray
