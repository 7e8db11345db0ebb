/*
 * Holds the list of shell operations the main window's page may call, and the checks run before
 * each call. main_window_grants builds the list from two fixed tables, the shell defaults followed
 * by the launcher's additions, plus the URL patterns the opener accepts. check refuses by origin
 * first, then by window, then by operation name. check_open_url tries each pattern in turn with
 * matches_pattern.
 */
#include "main/grants.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace taleno {

namespace {

// The shell's default read-only and bookkeeping operations.
constexpr std::array kDefaultOperations = {
    // application
    "plugin:app|version", "plugin:app|name", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|get", "plugin:menu|items",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|is_checked",
    "plugin:menu|set_checked", "plugin:menu|set_icon", "plugin:menu|set_accelerator",
    // paths
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // web view
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window queries, and the maximise toggle of drag regions
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top",
    "plugin:window|title", "plugin:window|theme", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|available_monitors",
    "plugin:window|monitor_from_point", "plugin:window|cursor_position", "plugin:window|activity_name",
    "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
};

// What the launcher adds: its own title bar's buttons and drag region, the
// file-open panel of the manual patch and the links of the page.
constexpr std::array kLauncherOperations = {
    "plugin:window|minimize",   "plugin:window|toggle_maximize", "plugin:window|close",
    "plugin:window|start_dragging", "plugin:dialog|open",        "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
};

}  // namespace

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with back-tracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end of the pattern match the empty remainder, so "a*" matches "a".
  return p == pattern.size();
}

Result<void> Grants::check(std::string_view window_label, bool local, std::string_view operation) const {
  // The origin is checked first, so a foreign page is refused whatever its window or operation.
  if (!local) {
    return std::unexpected(Error(fmt::format("{} not allowed: the page is not the embedded front end", operation)));
  }
  if (window_label != window) {
    return std::unexpected(Error(fmt::format("{} not allowed on window {}", operation, window_label)));
  }
  // An exact, case-sensitive linear search. A wrong window and an unknown operation produce the
  // same message.
  if (std::find(operations.begin(), operations.end(), operation) == operations.end()) {
    return std::unexpected(Error(fmt::format("{} not allowed on window {}", operation, window_label)));
  }
  return {};
}

Result<void> Grants::check_open_url(std::string_view url) const {
  for (const std::string& pattern : opener_urls) {
    if (matches_pattern(pattern, url)) return {};
  }
  return std::unexpected(Error(fmt::format("Not allowed to open url {}", url)));
}

Grants main_window_grants() {
  Grants grants;
  grants.window = "main";
  // Defaults come first, then the launcher's additions; the order does not affect check, which
  // searches the whole list.
  grants.operations.assign(kDefaultOperations.begin(), kDefaultOperations.end());
  grants.operations.insert(grants.operations.end(), kLauncherOperations.begin(), kLauncherOperations.end());
  grants.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grants;
}

}  // namespace taleno
