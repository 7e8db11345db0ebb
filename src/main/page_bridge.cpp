#include "main/page_bridge.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "main/invoke_args.hpp"

namespace taleno::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
constexpr const char* kTarget = "taleno_launcher";

// JSON text that is valid inside a script whatever the value holds: ASCII
// escapes, and bytes that are not UTF-8 replaced rather than thrown on.
template <class Json>
std::string script_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The page's own event; its payload keeps the key order the page wrote.
Result<json> emit_event(PageHost& host, const json& args, const ordered_json& written, std::string_view command) {
  const std::string event = TRY(string_arg(args, "event", command));
  if (event.empty()) return std::unexpected(invalid_args("event", command, "the event name is empty"));
  auto payload = written.find("payload");
  host.deliver_event(event, payload == written.end() ? "null" : script_literal(*payload));
  return nullptr;
}

// Runs one granted shell operation. `answered_later` is set when the answer
// comes through `responder` after this returns (the file panel).
Result<json> run_shell_operation(PageHost& host, const std::string& cmd, const json& args,
                                 const ordered_json& written, const Responder& responder, bool& answered_later) {
  const AppContext& ctx = host.context();
  const std::string_view op = std::string_view(cmd).substr(std::string_view("plugin:").size());
  // The operation's own name, as the argument errors give it ("open_url").
  const std::string_view name = op.substr(op.find('|') == std::string_view::npos ? 0 : op.find('|') + 1);

  if (op == "app|version") return ctx.product.version;
  if (op == "app|name") return ctx.product.product_name;
  if (op == "app|identifier") return ctx.product.identifier;
  if (op == "app|shell_version") return host.engine_version();
  if (op == "app|supports_multiple_windows") return false;
  // Every event goes to the page, whose bridge hands it to its listeners.
  if (op == "event|listen" || op == "event|unlisten") {
    TRY(string_arg(args, "event", name));
    return nullptr;
  }
  if (op == "event|emit" || op == "event|emit_to") return emit_event(host, args, written, name);
  if (op == "window|minimize") {
    TRY(host.minimize());
    return nullptr;
  }
  if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
    host.toggle_maximize();
    return nullptr;
  }
  if (op == "window|close") {
    host.request_close();
    return nullptr;
  }
  if (op == "window|start_dragging") {
    host.start_dragging();
    return nullptr;
  }
  if (op.starts_with("window|")) {
    json value = host.state_query(std::string(name));
    if (!value.is_null()) return value;
  }
  if (op == "dialog|open") {
    auto nested = args.find("options");
    const FileDialogOptions options =
        TRY(FileDialogOptions::from_json(nested != args.end() ? *nested : args, name));
    answered_later = true;
    host.open_file_dialog(options, [responder](Result<json> chosen) {
      if (chosen) {
        responder.resolve(std::move(*chosen));
      } else {
        responder.reject(chosen.error().chain());
      }
    });
    return nullptr;
  }
  if (op == "opener|open_url") {
    const std::string url = TRY(string_arg(args, "url", name));
    TRY(ctx.grants.check_open_url(url));
    TRY(host.open_url(url));
    return nullptr;
  }
  return std::unexpected(Error(fmt::format("Command {} not found", cmd)));
}

}  // namespace

std::string resolve_script(std::string_view id_json, bool ok, const ordered_json& value) {
  return fmt::format("window.__taleno && window.__taleno.resolve({}, {}, {});", id_json, ok ? "true" : "false",
                     script_literal(value));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__taleno && window.__taleno.event({}, {});", script_literal(json(event)), payload_json);
}

void handle_page_message(PageHost& host, std::string_view json_text) {
  // The handler cannot tell which frame posted; only the embedded page in
  // the top frame may talk to the shell, and foreign documents are kept out.
  if (!host.shows_embedded_page()) {
    LOG_WARN(kTarget, "Mensaje de una pagina ajena rechazado");
    return;
  }
  ordered_json msg = ordered_json::parse(json_text, nullptr, false);
  if (!msg.is_object()) {
    LOG_WARN(kTarget, "Mensaje de la interfaz mal formado");
    return;
  }
  auto id = msg.find("id");
  auto cmd_it = msg.find("cmd");
  if (id == msg.end() || !id->is_number_integer() || cmd_it == msg.end() || !cmd_it->is_string()) {
    LOG_WARN(kTarget, "Mensaje de la interfaz mal formado");
    return;
  }
  const std::string cmd = cmd_it->get<std::string>();
  Responder responder([&host, id_json = id->dump()](bool ok, ordered_json value) {
    host.post_script(resolve_script(id_json, ok, value));
  });

  ordered_json written = ordered_json::object();
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) {
    if (!it->is_object()) {
      responder.reject(invalid_args("args", cmd, type_mismatch(json(*it), "a map")).chain());
      return;
    }
    written = std::move(*it);
  }
  json args = written;

  if (cmd.starts_with("plugin:")) {
    if (Result<void> allowed = host.context().grants.check(host.label(), true, cmd); !allowed) {
      responder.reject(allowed.error().chain());
      return;
    }
    bool later = false;
    Result<json> result = run_shell_operation(host, cmd, args, written, responder, later);
    if (later) return;
    if (result) {
      responder.resolve(std::move(*result));
    } else {
      responder.reject(result.error().chain());
    }
    return;
  }

  Invocation invocation{cmd, std::move(args), host.label(), responder};
  if (!host.invoke(std::move(invocation))) responder.reject(fmt::format("Command {} not found", cmd));
}

}  // namespace taleno::shell
