// One web-view window: a GtkWindow holding a WebKitWebView that shows the
// embedded front end. Requests may come from any thread; they are carried
// out on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>

#include "main/context.hpp"
#include "main/page_bridge.hpp"
#include "tray/shell_app.hpp"

namespace taleno::shell {

class GtkShell;

class WebWindow final : public tray::Window, public PageHost {
 public:
  WebWindow(GtkShell& shell, const WindowConfig& config);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  std::string label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;

  // PageHost: the page's messages (main thread, post_script from any thread).
  const AppContext& context() const override;
  bool shows_embedded_page() const override;
  std::string engine_version() const override;
  void toggle_maximize() override;
  void request_close() override;
  void start_dragging() override;
  nlohmann::json state_query(const std::string& op) const override;
  void open_file_dialog(const FileDialogOptions& options, std::function<void(Result<nlohmann::json>)> done) override;
  Result<void> open_url(const std::string& url) override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  bool invoke(Invocation invocation) override;
  void post_script(std::string script) override;

  // Main thread only.
  void load_start_page();
  // Runs a script in the page, result ignored.
  void evaluate(const std::string& script);

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  // The window-event handler's say on a close request: true keeps the window.
  bool close_prevented();

  GtkShell& shell_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The last press on the page, for a drag started from the page.
  struct Press {
    guint button = 1;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } press_;
  bool maximized_ = false;
  bool minimized_ = false;
  bool restoring_fixed_size_ = false;
  bool destroyed_ = false;
};

}  // namespace taleno::shell
