/*
 * Shows a GTK status icon in the system tray with a popup menu, and hands its clicks and menu
 * choices to the callbacks in the TraySpec together with the ShellApp. The constructor picks the
 * icon, builds the menu once and connects every signal with this as user data, so the object must
 * outlive the icon and menu, which the destructor releases. Button presses and releases go to
 * on_icon; "activate" opens the menu only when menu_on_left_click is set, while "popup-menu"
 * always does.
 */
#include "shell/tray_icon.hpp"

#include "core/log.hpp"
#include "shell/app_icon.hpp"
#include "shell/pixbuf.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the one tray whose left and
// right clicks can be told apart on an XEmbed tray without a session bus.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace taleno::shell {

TrayIcon::TrayIcon(tray::ShellApp& app, tray::TraySpec spec) : app_(app), spec_(std::move(spec)) {
  // The theme's icon by the name the window uses too, else the drawn one.
  if (theme_has_app_icon()) {
    icon_ = gtk_status_icon_new_from_icon_name(kAppIconName);
  } else {
    // Without a themed icon, the drawn image is copied into a pixbuf; the status icon keeps its
    // own reference, so ours is dropped at once.
    GdkPixbuf* pb = pixbuf_from_image(spec_.icon);
    icon_ = gtk_status_icon_new_from_pixbuf(pb);
    g_object_unref(pb);
  }
  // The name becomes the class of the icon's X window.
  gtk_status_icon_set_name(icon_, ("taleno-tray-" + spec_.id).c_str());
  gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());

  menu_ = gtk_menu_new();
  // gtk_menu_new gives a floating reference; sinking it gives this object a real one, which the
  // destructor returns after destroying the menu.
  g_object_ref_sink(menu_);
  for (const tray::MenuItem& item : spec_.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    // Each item carries its id as object data, freed with the item by g_free; on_item reads it
    // back to name the choice.
    g_object_set_data_full(G_OBJECT(mi), "taleno-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), mi);
  }
  gtk_widget_show_all(menu_);

  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

TrayIcon::~TrayIcon() {
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (icon_) g_object_unref(icon_);
}

// Also false when the icon was never created.
bool TrayIcon::embedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

void TrayIcon::on_embedded(GObject*, GParamSpec*, gpointer self) {
  const bool shown = static_cast<TrayIcon*>(self)->embedded();
  LOG_INFO("taleno_launcher", "{}", shown ? "Icono de la bandeja visible" : "Sin bandeja del sistema para el icono");
}

gboolean TrayIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* t = static_cast<TrayIcon*>(self);
  tray::TrayIconEvent e;
  // GDK sends GDK_2BUTTON_PRESS in addition to the second ordinary press, so a double click also
  // reaches on_icon as its single presses and releases.
  e.kind = event->type == GDK_2BUTTON_PRESS ? tray::TrayIconEvent::Kind::double_click
                                            : tray::TrayIconEvent::Kind::click;
  // Button 1 is left, 3 is right, and any other number, not only 2, is reported as middle.
  e.button = event->button == 1   ? tray::MouseButton::left
             : event->button == 3 ? tray::MouseButton::right
                                  : tray::MouseButton::middle;
  e.state = event->type == GDK_BUTTON_RELEASE ? tray::ButtonState::up : tray::ButtonState::down;
  if (t->spec_.on_icon) t->spec_.on_icon(t->app_, e);
  return FALSE;  // the default handlers still raise "activate" and "popup-menu"
}

void TrayIcon::on_activate(GtkStatusIcon*, gpointer self) {
  auto* t = static_cast<TrayIcon*>(self);
  // The menu opened by a left click is placed as if by button 1, at the current event's time.
  if (t->spec_.menu_on_left_click) t->popup(1, gtk_get_current_event_time());
}

void TrayIcon::on_popup(GtkStatusIcon*, guint button, guint32 time, gpointer self) {
  static_cast<TrayIcon*>(self)->popup(button, time);
}

void TrayIcon::popup(guint button, guint32 time) {
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

void TrayIcon::on_item(GtkMenuItem* item, gpointer self) {
  auto* t = static_cast<TrayIcon*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "taleno-id"));
  // An item without an id, or a spec without on_menu, is ignored.
  if (id && t->spec_.on_menu) t->spec_.on_menu(t->app_, id);
}

}  // namespace taleno::shell

G_GNUC_END_IGNORE_DEPRECATIONS
