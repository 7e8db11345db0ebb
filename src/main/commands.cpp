/*
 * Dispatches the page's launcher commands by exact name and answers each through its Responder,
 * either at once or from a spawned task. Long jobs (site info, update check and install, update
 * runs, manual patches) run as tasks that hold their own copies of what they need, so the
 * dispatcher returns before they finish. The update run and the manual patch share the state's
 * busy flag. Each claims it with an atomic exchange, so at most one of them runs at a time.
 */
#include "main/commands.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

#include "cache/state_file.hpp"
#include "config/launcher_config.hpp"
#include "core/runtime.hpp"
#include "main/app_commands.hpp"
#include "main/invoke_args.hpp"

namespace taleno {

namespace {

using nlohmann::json;

// Membership here decides the return value; each of these names has its own branch below.
constexpr std::array<std::string_view, 11> kCommands = {
    "site_info", "site_url", "check_update", "install_update", "start_update", "repair",
    "manual_patch", "play", "setup", "abrir_registro", "quit",
};

void answer(const Responder& responder, Result<nlohmann::ordered_json> result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(result.error().chain());
  }
}

void answer(const Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().chain());
  }
}

void run_program(tray::ShellApp& app, const Invocation& inv, const ProgramConfig& program) {
  AppState& state = app.state();
  Result<void> started = commands::play_program(state.config, program);
  if (!started) {
    inv.responder.reject(started.error().chain());
    return;
  }
  // A start failure above has already answered with the error and never reaches here. With
  // exit_on_success, the exit is requested before the call is resolved.
  if (program.exit_on_success) app.exit(0);
  inv.responder.resolve(nullptr);
}

void manual_patch(tray::ShellApp& app, const Invocation& inv) {
  Result<std::string> path = string_arg(inv.args, "path", inv.cmd);
  if (!path) {
    inv.responder.reject(path.error().chain());
    return;
  }
  AppState& state = app.state();
  // exchange returns the previous value: true means a run or patch already holds the flag, so this
  // request is refused and the flag stays set.
  if (state.actualizacion_en_marcha.exchange(true)) {
    inv.responder.reject("Espera a que termine la actualizacion en marcha.");
    return;
  }
  // The task receives its own copy of the config and path, so it uses values that outlive this
  // call.
  LauncherConfig copy = clone_config(state.config);
  AppHandle& handle = app;
  (void)spawn_task([&handle, copy = std::move(copy), p = std::move(*path)]() mutable {
    commands::manual_patch_body(handle, std::move(copy), std::move(p));
  });
  inv.responder.resolve(nullptr);
}

}  // namespace

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<void> spawn_update_run(AppHandle& app, AppState& state) {
  // Claiming with exchange makes the check and the set one atomic step, so two quick requests
  // cannot both start a run.
  if (state.actualizacion_en_marcha.exchange(true)) {
    return std::unexpected(Error("Ya hay una actualizacion en marcha."));
  }
  LauncherConfig copy = clone_config(state.config);
  (void)spawn_task([&app, copy = std::move(copy)]() mutable { commands::update_body(app, std::move(copy)); });
  return {};
}

bool invoke_app_command(tray::ShellApp& app, Invocation inv) {
  const std::string& cmd = inv.cmd;
  bool known = false;
  // A linear scan over the eleven names. An unknown name returns false before any state is
  // touched, so the shell can answer it.
  for (std::string_view name : kCommands) known = known || name == cmd;
  if (!known) return false;

  AppHandle& handle = app;
  AppState& state = app.state();
  const Responder responder = inv.responder;

  if (cmd == "site_info") {
    // The URL is copied into the task, so the task does not read state.config from its own thread.
    std::string site_url = state.config.site_url;
    (void)spawn_task([responder, site_url = std::move(site_url)] {
      answer(responder, commands::site_info_body(site_url));
    });
  } else if (cmd == "site_url") {
    responder.resolve(trim_trailing_slashes(state.config.site_url));
  } else if (cmd == "check_update") {
    (void)spawn_task([responder, settings = app.plugin_settings("updater")] {
      answer(responder, commands::check_update_body(settings));
    });
  } else if (cmd == "install_update") {
    (void)spawn_task([responder, &handle, settings = app.plugin_settings("updater")] {
      // A successful install restarts the launcher and leaves the call unanswered.
      answer(responder, commands::install_update_body(handle, settings));
    });
  } else if (cmd == "start_update") {
    answer(responder, spawn_update_run(handle, state));
  } else if (cmd == "repair") {
    // repair first saves cache value 0 and then starts an ordinary update run; if the save fails,
    // the request is rejected and no run starts.
    if (Result<void> saved = save_cache(0); !saved) {
      responder.reject(saved.error().chain());
    } else {
      answer(responder, spawn_update_run(handle, state));
    }
  } else if (cmd == "manual_patch") {
    manual_patch(app, inv);
  } else if (cmd == "play") {
    run_program(app, inv, state.config.play);
  } else if (cmd == "setup") {
    run_program(app, inv, state.config.setup);
  } else if (cmd == "abrir_registro") {
    answer(responder, commands::open_wine_log());
  } else if (cmd == "quit") {
    handle.exit(0);
    responder.resolve(nullptr);
  }
  return true;
}

}  // namespace taleno
