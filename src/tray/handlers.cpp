#include "tray/handlers.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/app_state.hpp"

namespace taleno::tray {

Window* main_window(ShellApp& app) { return app.find_window(kMainWindow); }

void show_main_window(ShellApp& app) {
  Window* window = main_window(app);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

Result<void> build_tray(ShellApp& app) {
  const Image* icon = app.default_window_icon();
  if (!icon) {
    // The context always carries the icon it was built with.
    std::fputs("la aplicacion siempre lleva un icono generado con el contexto\n", stderr);
    std::abort();
  }
  TraySpec spec;
  spec.id = "principal";
  spec.icon = *icon;
  spec.tooltip = "Taleno RO";
  spec.menu = {{"abrir", "Abrir el launcher"}, {"salir", "Salir"}};
  spec.menu_on_left_click = false;
  spec.on_menu = on_tray_menu_event;
  spec.on_icon = on_tray_icon_event;
  return app.build_tray_icon(std::move(spec));
}

void on_tray_menu_event(ShellApp& app, const std::string& item_id) {
  if (item_id == "abrir") {
    show_main_window(app);
  } else if (item_id == "salir") {
    app.exit(0);
  }
}

void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left &&
      event.state == ButtonState::up) {
    show_main_window(app);
  }
}

void on_main_window_event(ShellApp& app, Window& /*window*/, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return;
  if (!app.state().actualizacion_en_marcha.load()) return;
  // Hidden, the window comes back through the tray icon; with no tray host
  // to show that icon it is minimised instead, and a second launch restores it.
  if (Window* main = main_window(app)) (void)(app.tray_icon_shown() ? main->hide() : main->minimize());
  event.prevent_close = true;
}

void on_run_event(ShellApp& app, RunEvent event) {
  if (event == RunEvent::reopen) show_main_window(app);
}

void on_second_instance(ShellApp& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  Window* window = main_window(app);
  if (!window) return;
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace taleno::tray
