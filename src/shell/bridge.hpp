// The page's messages: {"id":n,"cmd":"...","args":{...}} posted to the
// "ipc" handler. Shell operations ("plugin:...") are checked against the
// window's grants and run here; every other name goes to the command
// dispatcher. Every message with an id gets one answer through
// window.__taleno.resolve(id, ok, value).
#pragma once

#include <string>

namespace taleno::shell {

class GtkShell;
class WebWindow;

void handle_ipc_message(GtkShell& shell, WebWindow& window, const std::string& json_text);

}  // namespace taleno::shell
