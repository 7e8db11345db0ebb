// The launcher's icon by name. The install puts the drawn icon in the
// desktop's icon theme under this name, which the desktop entry gives as
// its Icon; the window and the tray then ask the theme for the same name,
// so the menu, the window and the tray show one picture (and an icon theme
// may restyle all three). Without an installed icon (a build folder) they
// show the drawn image itself.
#pragma once

#include <gtk/gtk.h>

#include "tray/image.hpp"

namespace taleno::shell {

inline constexpr const char* kAppIconName = TALENO_ICON_NAME;

// True when the default icon theme holds the launcher's icon.
bool theme_has_app_icon();

// Sets the window's icon: the theme's by name, else `drawn` (when given).
void set_window_icon(GtkWindow* window, const tray::Image* drawn);

}  // namespace taleno::shell
