// What the start-up asks of the web-view application shell. The GTK shell
// (src/shell) implements it; tests drive the start-up through a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_state.hpp"
#include "core/error.hpp"
#include "main/context.hpp"
#include "main/invocation.hpp"
#include "tray/shell_app.hpp"

namespace taleno {

enum class MessageLevel { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string text;
  MessageLevel level = MessageLevel::info;
  std::string button = "OK";
};

// Everything the shell is handed to build the application.
struct AppSpec {
  std::unique_ptr<AppState> state;
  // Called on the main thread for every invocation of the page that is not
  // a shell operation; false means the name is unknown.
  std::function<bool(tray::ShellApp&, Invocation)> invoke;
  std::function<void(tray::ShellApp&, tray::Window&, tray::WindowEvent&)> window_event;
  // Run once on the main thread when the loop is ready and "main" exists.
  std::function<Result<void>(tray::ShellApp&)> setup;
  std::function<void(tray::ShellApp&, tray::RunEvent)> run_event;
  // Called in the running copy when the launcher is started again.
  std::function<void(tray::ShellApp&, const std::vector<std::string>&, const std::string&)> second_instance;
  // Blocking work done off the main thread before any exit or restart ends
  // the process (waiting for an archive write in progress).
  std::function<void()> exit_barrier;
};

class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // The system web engine's version text, or why it is not usable.
  virtual Result<std::string> web_engine_version() = 0;
  // A blocking native message box.
  virtual void show_message_dialog(const MessageDialog& dialog) = 0;
  // Builds the application (plugins, state, handlers, context). In a second
  // launch it hands the arguments to the running copy and ends the process
  // with exit code 0.
  virtual Result<void> build_app(AppContext context, AppSpec spec) = 0;
  // Runs the event loop; gives the process exit code once the loop ended.
  virtual int run_app() = 0;
};

}  // namespace taleno
