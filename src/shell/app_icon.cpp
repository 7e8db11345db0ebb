/*
 * Picks the window's icon: the theme's named icon when the default theme has it, otherwise a
 * pixbuf built from the drawn image, else none.
 */
#include "shell/app_icon.hpp"

#include "shell/pixbuf.hpp"

namespace taleno::shell {

bool theme_has_app_icon() { return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppIconName); }

void set_window_icon(GtkWindow* window, const tray::Image* drawn) {
  if (theme_has_app_icon()) {
    gtk_window_set_icon_name(window, kAppIconName);
  } else if (drawn) {
    GdkPixbuf* pb = pixbuf_from_image(*drawn);
    gtk_window_set_icon(window, pb);
    g_object_unref(pb);
  }
}

}  // namespace taleno::shell
