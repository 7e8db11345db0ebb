// The web-view application shell on GTK 3 and WebKitGTK 4.1: the window
// "main" with its web view on the embedded scheme, the bridge to the page,
// events, tray icon, single instance, dialogs, the URL opener, exit and
// restart. Only this layer includes GTK headers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/shell_platform.hpp"
#include "shell/single_instance.hpp"

namespace taleno::shell {

class WebWindow;
class TrayIcon;

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (test and demo executable only).
  std::function<void(WebKitWebContext*, class GtkShell&)> install_automation;
  bool developer_extras = false;
  // Page console messages to standard output.
  bool console_to_stdout = false;
  std::vector<std::string> argv;
};

class GtkShell final : public ShellPlatform, public tray::ShellApp {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;

  // ShellPlatform
  Result<std::string> web_engine_version() override;
  void show_message_dialog(const MessageDialog& dialog) override;
  Result<void> build_app(AppContext context, AppSpec spec) override;
  int run_app() override;

  // AppHandle
  Result<void> emit(std::string_view event, std::string json_payload) override;
  AppState& state() override;
  void exit(int code) override;
  void restart() override;

  // ShellApp
  tray::Window* find_window(const std::string& label) override;
  const tray::Image* default_window_icon() const override;
  Result<void> build_tray_icon(tray::TraySpec spec) override;
  bool tray_icon_shown() const override;
  nlohmann::json plugin_settings(const std::string& plugin) const override;

  // For the window and bridge (main thread).
  const AppContext& context() const { return context_; }
  const AppSpec& spec() const { return spec_; }
  const ShellOptions& options() const { return options_; }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return static_cast<bool>(options_.install_automation); }
  WebWindow* main_web_window() const { return window_.get(); }
  // The window was closed for good: the loop ends.
  void window_closed();
  // Delivers an event to the script listeners of every web view.
  void deliver_event(const std::string& event, const std::string& payload_json);

 private:
  bool ensure_gtk();
  void on_loop_ready();

  ShellOptions options_;
  AppContext context_;
  AppSpec spec_;
  bool gtk_ready_ = false;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<WebWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  std::optional<SingleInstance> single_instance_;
  std::atomic<bool> exiting_{false};
  int exit_code_ = 0;
  Result<std::filesystem::path> executable_ = std::unexpected(Error("sin ejecutable"));
};

}  // namespace taleno::shell
