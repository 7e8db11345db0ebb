// One web-view window: a GtkWindow holding a WebKitWebView that shows the
// embedded front end. Requests may come from any thread; they are carried
// out on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>

#include "main/context.hpp"
#include "tray/shell_app.hpp"

namespace taleno::shell {

class GtkShell;

class WebWindow final : public tray::Window {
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

  // Main thread only.
  void load_start_page();
  void minimize();
  void toggle_maximize();
  void request_close();
  void start_dragging();
  // Runs a script in the page, result ignored.
  void evaluate(const std::string& script);
  // Answers invocation `id` of the page.
  void resolve(long long id, bool ok, const nlohmann::json& value);
  // True when the page shown is the embedded front end.
  bool shows_embedded_page() const;
  nlohmann::json state_query(const std::string& op) const;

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
