// Asks GTK's icon theme code for an icon, as a menu does: the hicolor theme
// of one icons folder, at each size given. Prints the file found for each
// size; exits 1 when one is missing or is not drawn at that size (a menu
// would scale a smaller one up).
//
//   icon_lookup <share/icons folder> <icon name> <size>...
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ICONS_DIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* path[] = {argv[1]};
  gtk_icon_theme_set_search_path(theme, path, 1);
  gtk_icon_theme_set_custom_theme(theme, "hicolor");
  int status = 0;
  for (int i = 3; i < argc; ++i) {
    int size = 0;
    const auto [end, ec] = std::from_chars(argv[i], argv[i] + std::strlen(argv[i]), size);
    if (ec != std::errc() || *end != '\0' || size < 1) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    // PNGs only: the scalable one would answer every size.
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, argv[2], size, GTK_ICON_LOOKUP_NO_SVG);
    if (info == nullptr) {
      std::printf("%d: not found\n", size);
      status = 1;
      continue;
    }
    const gchar* file = gtk_icon_info_get_filename(info);
    const int base = gtk_icon_info_get_base_size(info);
    std::printf("%d: %s (drawn at %d)\n", size, file ? file : "(no file)", base);
    if (file == nullptr || base != size) status = 1;
    g_object_unref(info);
  }
  g_object_unref(theme);
  return status;
}
