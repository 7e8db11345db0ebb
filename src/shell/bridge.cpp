/*
 * Handles one message posted by the page: it is dropped unless the window shows the embedded page,
 * then parsed, checked and answered through a Responder that queues the window's resolve onto the
 * main thread. Names starting with "plugin:" are checked against the window's grants and run by
 * run_shell_operation, which answers at once except for the file dialog, whose callback answers
 * later. Every other name goes to the spec's invoke hook, and a name nobody handles is rejected.
 */
#include "shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"
#include "shell/web_window.hpp"

namespace taleno::shell {

namespace {

using nlohmann::json;
constexpr const char* kTarget = "taleno_launcher";

Result<json> run_shell_operation(GtkShell& shell, WebWindow& window, const std::string& cmd, const json& args,
                                 const Responder& responder, bool& answered_later) {
  const AppContext& ctx = shell.context();
  // Strips the "plugin:" prefix, so "plugin:window|minimize" becomes "window|minimize"; the caller
  // passes only names with that prefix.
  const std::string_view op = std::string_view(cmd).substr(std::string_view("plugin:").size());

  if (op == "app|version") return ctx.product.version;
  if (op == "app|name") return ctx.product.product_name;
  if (op == "app|identifier") return ctx.product.identifier;
  if (op == "app|shell_version") return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                    webkit_get_micro_version());
  if (op == "app|supports_multiple_windows") return false;
  // Every event goes to the page, whose bridge hands it to its listeners.
  if (op == "event|listen") return nullptr;
  if (op == "event|unlisten") return nullptr;
  // The payload is passed on as JSON text, or "null" when absent; a missing or empty event name is
  // an error.
  if (op == "event|emit" || op == "event|emit_to") {
    const std::string event = args.value("event", "");
    if (event.empty()) return std::unexpected(Error("missing required key event"));
    shell.deliver_event(event, args.contains("payload") ? args["payload"].dump() : "null");
    return nullptr;
  }
  if (op == "window|minimize") {
    window.minimize();
    return nullptr;
  }
  if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
    window.toggle_maximize();
    return nullptr;
  }
  if (op == "window|close") {
    window.request_close();
    return nullptr;
  }
  if (op == "window|start_dragging") {
    window.start_dragging();
    return nullptr;
  }
  // Any other window name is tried as a state query with the part after "window|" (7 characters);
  // a null answer falls through to the not-found error.
  if (op.starts_with("window|")) {
    json value = window.state_query(std::string(op.substr(7)));
    if (!value.is_null()) return value;
  }
  if (op == "dialog|open") {
    const json& options = args.contains("options") ? args["options"] : args;
    // Tells the caller not to answer: the dialog's callback resolves or rejects through its copy
    // of the responder once the user closes the panel.
    answered_later = true;
    open_file_dialog(window.gtk_window(), FileDialogOptions::from_json(options), [responder](Result<json> chosen) {
      if (chosen) {
        responder.resolve(std::move(*chosen));
      } else {
        responder.reject(chosen.error().chain());
      }
    });
    return nullptr;
  }
  if (op == "opener|open_url") {
    if (!args.contains("url") || !args["url"].is_string()) {
      return std::unexpected(Error("invalid args `url` for command `open_url`: missing required key url"));
    }
    const std::string url = args["url"].get<std::string>();
    // The URL must pass the grants' open-url check before the opener is asked; either failure
    // becomes the rejection.
    TRY(ctx.grants.check_open_url(url));
    TRY(open_url(url));
    return nullptr;
  }
  return std::unexpected(Error(fmt::format("Command {} not found", cmd)));
}

}  // namespace

void handle_ipc_message(GtkShell& shell, WebWindow& window, const std::string& json_text) {
  // The handler cannot tell which frame posted; only the embedded page in
  // the top frame may talk to the shell, and foreign documents are kept out.
  if (!window.shows_embedded_page()) {
    LOG_WARN(kTarget, "Mensaje de una pagina ajena rechazado");
    return;
  }
  // Parsed without exceptions: invalid text yields a discarded value, which fails the object check
  // and is dropped with a warning and no answer, as there is no id to answer.
  json msg = json::parse(json_text, nullptr, false);
  if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer() || !msg.contains("cmd") ||
      !msg["cmd"].is_string()) {
    LOG_WARN(kTarget, "Mensaje de la interfaz mal formado");
    return;
  }
  const long long id = msg["id"].get<long long>();
  const std::string cmd = msg["cmd"].get<std::string>();
  // Missing or non-object args become an empty object, so the operations can look keys up without
  // type checks.
  json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();

  WebWindow* target = &window;
  // An answer may be given off the main thread, so resolving is queued onto the main thread, where
  // the web view lives.
  Responder responder([target, id](bool ok, json value) {
    run_on_main([target, id, ok, value = std::move(value)] { target->resolve(id, ok, value); });
  });

  if (cmd.starts_with("plugin:")) {
    if (Result<void> allowed = shell.context().grants.check(window.label(), true, cmd); !allowed) {
      responder.reject(allowed.error().chain());
      return;
    }
    bool later = false;
    Result<json> result = run_shell_operation(shell, window, cmd, args, responder, later);
    if (later) return;
    if (result) {
      responder.resolve(std::move(*result));
    } else {
      responder.reject(result.error().chain());
    }
    return;
  }

  Invocation invocation{cmd, std::move(args), window.label(), responder};
  // A missing invoke hook counts as not handled.
  const bool handled = shell.spec().invoke && shell.spec().invoke(shell, std::move(invocation));
  if (!handled) responder.reject(fmt::format("Command {} not found", cmd));
}

}  // namespace taleno::shell
