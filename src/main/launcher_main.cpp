/*
 * Runs start-up in sequence. If the web-engine check fails, it shows the notice through the shell
 * and returns 0. The loaded config goes into a fresh AppState with the busy flag cleared, and the
 * spec wires the tray handlers and the command dispatcher into the shell before the event loop
 * takes over.
 */
#include "main/launcher_main.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "core/apply_guard.hpp"
#include "main/commands.hpp"
#include "tray/handlers.hpp"
#include "webview2/web_engine_check.hpp"

namespace taleno {

int launcher_main(ShellPlatform& shell) {
  log::init_from_env();

  const bool engine_ok = webview2::check_web_engine(
      [&] { return shell.web_engine_version(); },
      [&](const webview2::WebEngineNotice& notice) {
        shell.show_message_dialog(MessageDialog{notice.title, notice.text, MessageLevel::error, notice.button});
      });
  if (!engine_ok) return 0;

  LauncherConfig config = load_config();
  LOG_INFO("taleno_launcher", "Servidor de parches: {}", config.plist_url);

  AppSpec spec;
  spec.state = std::make_unique<AppState>();
  spec.state->config = std::move(config);
  spec.state->actualizacion_en_marcha.store(false);
  spec.setup = tray::build_tray;
  spec.window_event = tray::on_main_window_event;
  spec.invoke = invoke_app_command;
  spec.run_event = tray::on_run_event;
  spec.second_instance = tray::on_second_instance;
  // At exit the shell blocks in apply_guard's close_and_wait before finishing.
  spec.exit_barrier = [] { apply_guard().close_and_wait(); };

  AppContext context = run_build_app_context();

  if (Result<void> built = shell.build_app(std::move(context), std::move(spec)); !built) {
    std::fprintf(stderr, "No se pudo arrancar el launcher: %s\n", built.error().chain().c_str());
    // A shell that cannot be built aborts the process instead of returning an exit code.
    std::abort();
  }
  return shell.run_app();
}

}  // namespace taleno
