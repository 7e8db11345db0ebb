// The page's messages, {"id":n,"cmd":"...","args":{...}} posted to the
// "ipc" handler, without any GTK: the window and the shell around it are
// reached through PageHost, which the GTK window implements and tests and
// the fuzz target fake. Shell operations ("plugin:...") are checked against
// the window's grants and run here; every other name goes to the command
// dispatcher. Every message with an id gets one answer through
// window.__taleno.resolve(id, ok, value). Nothing the page sends ends the
// process: every argument is checked for its type before it is read.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "main/context.hpp"
#include "main/invocation.hpp"
#include "main/file_dialog_options.hpp"

namespace taleno::shell {

class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual const AppContext& context() const = 0;
  // The label of the window that holds the page ("main").
  virtual std::string label() const = 0;
  // True when the page shown is the embedded front end.
  virtual bool shows_embedded_page() const = 0;
  virtual std::string engine_version() const = 0;
  virtual Result<void> minimize() = 0;
  virtual void toggle_maximize() = 0;
  // A close request, as the frame's close button makes it.
  virtual void request_close() = 0;
  virtual void start_dragging() = 0;
  // The window's answer to a query ("is_maximized", "inner_size", ...), null for a name it does not know.
  virtual nlohmann::json state_query(const std::string& query) const = 0;
  // Opens the file-open panel; `done` gets the choice (null when cancelled).
  virtual void open_file_dialog(const FileDialogOptions& options, std::function<void(Result<nlohmann::json>)> done) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  // The launcher's commands: false for a name the dispatcher does not know.
  virtual bool invoke(Invocation invocation) = 0;
  // Runs `script` in the page on the main thread; callable from any thread.
  virtual void post_script(std::string script) = 0;
};

void handle_page_message(PageHost& host, std::string_view json_text);

// The script that answers invocation `id_json` (the id as the page sent it).
std::string resolve_script(std::string_view id_json, bool ok, const nlohmann::ordered_json& value);
// The script that delivers an event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace taleno::shell
