#include "shell/gtk_shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/dialogs.hpp"
#include "shell/inherited_children.hpp"
#include "shell/main_thread.hpp"
#include "shell/tray_icon.hpp"
#include "shell/web_engine.hpp"
#include "shell/web_window.hpp"
#include "updater/relaunch.hpp"

namespace taleno::shell {

namespace {
constexpr const char* kTarget = "taleno_launcher";
// The title of the box that tells why this launch did not start.
constexpr const char* kNotStartedTitle = "No se pudo arrancar el launcher";
}

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {}

GtkShell::~GtkShell() = default;

bool GtkShell::ensure_gtk() {
  if (!gtk_ready_) gtk_ready_ = gtk_init_check(nullptr, nullptr);
  return gtk_ready_;
}

Result<std::string> GtkShell::web_engine_version() { return shell::web_engine_version(); }

void GtkShell::show_message_dialog(const MessageDialog& dialog) {
  if (!ensure_gtk()) {
    std::fprintf(stderr, "%s\n%s\n", dialog.title.c_str(), dialog.text.c_str());
    return;
  }
  if (on_main_thread()) {
    run_message_dialog(nullptr, dialog);
    return;
  }
  // From another thread: hand the box to the main thread and wait for it.
  std::promise<void> closed;
  run_on_main([&] {
    run_message_dialog(window_ ? window_->gtk_window() : nullptr, dialog);
    closed.set_value();
  });
  closed.get_future().wait();
}

Result<void> GtkShell::build_app(AppContext context, AppSpec spec) {
  context_ = std::move(context);
  spec_ = std::move(spec);
  executable_ = updater::current_executable();
  if (!spec_.state) return std::unexpected(Error("state() called before manage() for taleno_launcher::AppState"));

  // The single-instance guard first: a second launch ends here.
  const auto socket = SingleInstance::socket_path(
      single_instance_folder(g_getenv("XDG_RUNTIME_DIR"), g_get_user_cache_dir()), context_.product.identifier);
  SecondLaunch launch;
  launch.args = options_.argv;
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).string();
  // The guard calls this from its own threads; the window belongs to the
  // main thread and may not even exist yet while start-up goes on.
  auto on_second = [this](const SecondLaunch& l) {
    run_on_main([this, l] {
      if (spec_.second_instance) spec_.second_instance(*this, l.args, l.cwd);
    });
  };
  Result<bool> handed = claim_single_instance(socket, launch, on_second, single_instance_);
  if (!handed) {
    // The running copy did not take this launch, or the folder of the socket
    // is not this user's alone: say so, do not start a second copy. Started
    // from the desktop's menu nobody reads standard error, so with a display
    // the same text is shown in a box, and the launch ends once it is closed.
    const std::string why = handed.error().chain();
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(nullptr);
    if (ensure_gtk()) run_message_dialog(nullptr, {kNotStartedTitle, why, MessageLevel::error, "OK"});
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (*handed) {
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }

  // Before the web engine starts any process: what is a child now came
  // from the image a restart replaced.
  reap_inherited_children();
  if (!ensure_gtk()) return std::unexpected(Error("no se pudo abrir la pantalla (GTK)"));
  web_context_ = webkit_web_context_new();
  // One embedded page that never navigates: no page cache, no disk cache,
  // the smallest memory cache.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_, context_);
  if (options_.install_automation) options_.install_automation(web_context_, *this);
  return {};
}

void GtkShell::on_loop_ready() {
  for (const WindowConfig& config : context_.windows) {
    window_ = std::make_unique<WebWindow>(*this, config);
    window_->load_start_page();
    break;  // the context holds one window
  }
  if (spec_.setup) {
    if (Result<void> ok = spec_.setup(*this); !ok) {
      std::fprintf(stderr, "Fallo el gancho de arranque: %s\n", ok.error().chain().c_str());
      std::abort();
    }
  }
  if (spec_.run_event) spec_.run_event(*this, tray::RunEvent::ready);
}

int GtkShell::run_app() {
  // Before anything else the loop dispatches: a WebDriver session's request
  // (a socket event of default priority) may already wait, and it needs the
  // window's view to exist.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->on_loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return exit_code_;
}

Result<void> GtkShell::emit(std::string_view event, std::string json_payload) {
  if (!nlohmann::json::accept(json_payload)) {
    return std::unexpected(Error(fmt::format("la carga del evento {} no es JSON", event)));
  }
  run_on_main([this, name = std::string(event), payload = std::move(json_payload)] { deliver_event(name, payload); });
  return {};
}

void GtkShell::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!window_) return;
  window_->evaluate(event_script(event, payload_json));
}

AppState& GtkShell::state() {
  if (!spec_.state) {
    std::fputs("state() called before manage() for taleno_launcher::AppState\n", stderr);
    std::abort();
  }
  return *spec_.state;
}

void GtkShell::exit(int code) {
  if (exiting_.exchange(true)) return;
  // Wait off the main thread (an archive write may be in progress), then end the loop.
  std::thread([this, code] {
    if (spec_.exit_barrier) spec_.exit_barrier();
    run_on_main([this, code] {
      exit_code_ = code;
      gtk_main_quit();
    });
  }).detach();
}

void GtkShell::restart() {
  if (spec_.exit_barrier) spec_.exit_barrier();
  spdlog::default_logger()->flush();
  // The executable at its path: after an install it is the new launcher.
  Error failure = executable_ ? updater::exec_launcher(*executable_) : executable_.error();
  LOG_ERROR(kTarget, "No se pudo reiniciar el launcher: {}", failure.chain());
  spdlog::default_logger()->flush();
  std::_Exit(1);
}

tray::Window* GtkShell::find_window(const std::string& label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

const tray::Image* GtkShell::default_window_icon() const {
  return context_.default_window_icon.rgba.empty() ? nullptr : &context_.default_window_icon;
}

bool GtkShell::tray_icon_shown() const { return tray_ && tray_->embedded(); }

Result<void> GtkShell::build_tray_icon(tray::TraySpec spec) {
  tray_ = std::make_unique<TrayIcon>(*this, std::move(spec));
  return {};
}

nlohmann::json GtkShell::plugin_settings(const std::string& plugin) const {
  auto it = context_.plugins.find(plugin);
  return it == context_.plugins.end() ? nlohmann::json() : *it;
}

void GtkShell::window_closed() {
  // "main" is the only window: closing it ends the application, through
  // the same barrier as every other exit (an archive write is waited for).
  exit(0);
}

}  // namespace taleno::shell
