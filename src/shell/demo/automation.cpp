/*
 * Lets a WebKitWebDriver session drive the launcher's existing window: automation is enabled on
 * the web context, and each session that starts is given the application's name and version and
 * pointed at the main window's view instead of a new one.
 */
#include "demo/automation.hpp"

#include "shell/gtk_shell.hpp"
#include "shell/web_window.hpp"

namespace taleno::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebWindow* window = shell->main_web_window();
  // Until on_loop_ready has created the window there is no view, and null is returned.
  return window ? window->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "taleno-launcher");
  webkit_application_info_set_version(info, 0, 6, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

void install_automation(WebKitWebContext* context, GtkShell& shell) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace taleno::shell
