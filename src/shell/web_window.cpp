/*
 * Builds one GtkWindow around a WebKitWebView and relays between the page, the window manager and
 * the shell. The constructor wires an "ipc" script-message channel to handle_page_message, limits
 * navigation to the shell's own scheme and host, and shows the window. load_start_page must then
 * be called to load the front end. tray::Window requests and post_script go through run_on_main,
 * and each queued step checks destroyed_, which on_destroy sets once GTK tears the window down.
 * GTK signal handlers keep maximized_, minimized_ and press_ current; toggle_maximize,
 * start_dragging and state_query read them.
 */
#include "shell/web_window.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/app_icon.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace taleno::shell {

namespace {

// Log target for refused navigations, refused new windows and unhandled page messages.
constexpr const char* kTarget = "taleno_launcher";

}  // namespace

WebWindow::WebWindow(GtkShell& shell, const WindowConfig& config) : shell_(shell), config_(config) {
  content_ = webkit_user_content_manager_new();
  // Connected under the detailed name "script-message-received::ipc", so only messages posted to
  // the page's "ipc" handler reach on_script_message; registering the name creates that handler
  // for the page.
  g_signal_connect(content_, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "ipc");

  // Built with g_object_new so the shell's shared web context, this window's content manager and
  // the automation flag are all set at construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                                       "user-content-manager", content_, "is-controlled-by-automation",
                                       shell.automation() ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, shell.options().developer_extras);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options().console_to_stdout);
  // Scripts cannot open windows by themselves; on_decide_policy and on_create also refuse
  // new-window requests.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One small fixed-size page: painting it on the CPU is cheap, while the
  // compositor keeps a GL texture for every layer of the page (each animated
  // ember gets one). On Mesa's software rasteriser that cost about 150 MiB in
  // the web process and twice the CPU time, for no visible difference.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  // The size request on the view, besides the default size, keeps the window from shrinking below
  // the configured width and height.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_window_icon(window_, shell.default_window_icon());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  gtk_widget_show_all(GTK_WIDGET(window_));
}

WebWindow::~WebWindow() {
  // When on_destroy has already run, GTK has destroyed the window and it is not destroyed again.
  if (!destroyed_ && window_) gtk_widget_destroy(GTK_WIDGET(window_));
  // The content manager was created here with its own reference, which is released last.
  if (content_) g_object_unref(content_);
}

void WebWindow::load_start_page() {
  const AppContext& ctx = shell_.context();
  std::string url = fmt::format("{}://{}/{}", ctx.scheme, ctx.host, config_.url);
  webkit_web_view_load_uri(view_, url.c_str());
}

Result<void> WebWindow::show() {
  // Always reports success without waiting for the GTK call; destroyed_ is checked again when the
  // step runs on the main thread.
  run_on_main([this] {
    if (!destroyed_) gtk_widget_show(GTK_WIDGET(window_));
  });
  return {};
}

Result<void> WebWindow::hide() {
  run_on_main([this] {
    if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_));
  });
  return {};
}

Result<void> WebWindow::unminimize() {
  run_on_main([this] {
    if (!destroyed_) gtk_window_deiconify(window_);
  });
  return {};
}

Result<void> WebWindow::set_focus() {
  run_on_main([this] {
    // A hidden window is left hidden, because presenting it would show it.
    if (destroyed_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    // Keyboard focus goes to the web view so that key presses reach the page at once.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
  return {};
}

Result<void> WebWindow::minimize() {
  run_on_main([this] {
    if (!destroyed_) gtk_window_iconify(window_);
  });
  return {};
}

const AppContext& WebWindow::context() const { return shell_.context(); }

std::string WebWindow::engine_version() const {
  // The version of the WebKitGTK library in use at run time, without the install checks done by
  // web_engine_version.
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void WebWindow::open_file_dialog(const FileDialogOptions& options, std::function<void(Result<nlohmann::json>)> done) {
  shell::open_file_dialog(window_, options, std::move(done));
}

Result<void> WebWindow::open_url(const std::string& url) { return shell::open_url(url); }

void WebWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  shell_.deliver_event(event, payload_json);
}

bool WebWindow::invoke(Invocation invocation) {
  // False when the spec has no invoke handler; otherwise the handler's own answer.
  return shell_.spec().invoke && shell_.spec().invoke(shell_, std::move(invocation));
}

void WebWindow::post_script(std::string script) {
  // The script is moved into the lambda so that it lives until the main thread runs it.
  run_on_main([this, script = std::move(script)] { evaluate(script); });
}

void WebWindow::toggle_maximize() {
  // maximized_ follows the last window-state event, so a maximise still waiting in the idle below
  // is not seen here.
  if (maximized_) {
    gtk_window_unmaximize(window_);
    return;
  }
  if (config_.resizable) {
    gtk_window_maximize(window_);
    return;
  }
  // A fixed-size window is refused by the window manager: let it be resized
  // until the maximise has been carried out; the new size hints only reach
  // the window manager at GTK's next layout, hence the idle.
  gtk_window_set_resizable(window_, TRUE);
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        if (!w->destroyed_) gtk_window_maximize(w->window_);
        return G_SOURCE_REMOVE;
      },
      this);
}

// Goes through delete-event like the frame's button, so close_prevented can keep the window.
void WebWindow::request_close() { gtk_window_close(window_); }

void WebWindow::start_dragging() {
  if (maximized_) return;
  // The button, root position and time come from the last press on the view, so the move grab
  // matches the press that started it.
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.x_root, press_.y_root, press_.time);
}

void WebWindow::evaluate(const std::string& script) {
  if (destroyed_) return;
  // No cancellable and no callback, so the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool WebWindow::shows_embedded_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  const AppContext& ctx = shell_.context();
  const std::string prefix = fmt::format("{}://{}/", ctx.scheme, ctx.host);
  // Only pages under the shell's own scheme and host count; when nothing has been loaded the URI
  // is null and the answer is false.
  return std::string_view(uri).starts_with(prefix);
}

nlohmann::json WebWindow::state_query(const std::string& op) const {
  GtkWidget* w = GTK_WIDGET(window_);
  int x = 0, y = 0, width = 0, height = 0;
  // Position and size are read for every op, though only the size and position ops use them.
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  if (op == "is_maximized") return maximized_;
  if (op == "is_minimized") return minimized_;
  if (op == "is_visible") return static_cast<bool>(gtk_widget_get_visible(w));
  if (op == "is_focused") return static_cast<bool>(gtk_window_is_active(window_));
  if (op == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(window_));
  if (op == "is_resizable") return config_.resizable;
  // Fullscreen and always-on-top get fixed answers, as do the four capability ops below.
  if (op == "is_fullscreen") return false;
  if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" || op == "is_enabled") return true;
  if (op == "is_always_on_top") return false;
  if (op == "title") return std::string(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (op == "scale_factor") return gtk_widget_get_scale_factor(w);
  // Inner and outer give the same values, because both come from gtk_window_get_size.
  if (op == "inner_size" || op == "outer_size") return {{"width", width}, {"height", height}};
  if (op == "inner_position" || op == "outer_position") return {{"x", x}, {"y", y}};
  // Only this window is reported, by its label.
  if (op == "get_all_windows") return nlohmann::json::array({config_.label});
  // An unknown op answers JSON null.
  return nullptr;
}

bool WebWindow::close_prevented() {
  tray::WindowEvent event;
  event.kind = tray::WindowEvent::Kind::close_requested;
  // The handler may set prevent_close on the event; with no handler, the event's default value
  // decides.
  if (shell_.spec().window_event) shell_.spec().window_event(shell_, *this, event);
  return event.prevent_close;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Returning TRUE stops the delete-event, so the window stays open.
  return static_cast<WebWindow*>(self)->close_prevented() ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Set first so that queued main-thread steps, the idle callbacks and the destructor leave the
  // destroyed widget alone.
  w->destroyed_ = true;
  w->shell_.window_closed();
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Root coordinates are truncated to whole pixels for gtk_window_begin_move_drag.
  w->press_ = Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  return FALSE;  // the page still gets the press
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool was_maximized = w->maximized_;
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Only a fixed-size window leaving the maximised state needs this, since toggle_maximize made it
  // resizable in order to maximise it.
  if (was_maximized && !w->maximized_ && !w->config_.resizable) {
    // Back to the fixed size; without the explicit resize GTK keeps the maximised one.
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* win = static_cast<WebWindow*>(self);
          if (win->destroyed_) return G_SOURCE_REMOVE;
          gtk_window_resize(win->window_, static_cast<int>(win->config_.width), static_cast<int>(win->config_.height));
          // Undoes the temporary resizable flag set by toggle_maximize.
          gtk_window_set_resizable(win->window_, FALSE);
          return G_SOURCE_REMOVE;
        },
        w);
  }
  // FALSE lets GTK's own handling of the state change run as well.
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Other decisions, such as responses, keep WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const AppContext& ctx = w->shell_.context();
  const std::string prefix = fmt::format("{}://{}/", ctx.scheme, ctx.host);
  // Only an in-place navigation to an embedded page is used; every new-window request and any
  // other target is ignored and logged. Returning TRUE tells WebKit the decision was made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(prefix)) {
    webkit_policy_decision_use(decision);
  } else {
    LOG_WARN(kTarget, "Navegacion rechazada: {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  LOG_WARN(kTarget, "Ventana nueva rechazada: {}", uri ? uri : "");
  // Returning null refuses the new web view.
  return nullptr;
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Converts the message to JSON text; a null result is passed on as an empty string.
  char* text = jsc_value_to_json(value, 0);
  std::string json = text ? text : "";
  g_free(text);
  try {
    handle_page_message(*w, json);
  } catch (const std::exception& e) {
    // Never reached by design; an exception here would end the process inside WebKit.
    LOG_ERROR(kTarget, "Mensaje de la interfaz no atendido: {}", e.what());
  }
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) {
  // The page's window.close() (or a WebDriver session): the same close
  // request as the frame's button, so a busy run keeps the launcher alive.
  auto* w = static_cast<WebWindow*>(self);
  if (!w->destroyed_ && !w->close_prevented()) gtk_widget_destroy(GTK_WIDGET(w->window_));
}

}  // namespace taleno::shell
