// The tray icon on an XEmbed system tray (GtkStatusIcon): a left and a right
// click are told apart; the menu opens on a right click, and on a left
// click only when its TraySpec asks for it.
#pragma once

#include <gtk/gtk.h>

#include "tray/shell_app.hpp"

namespace taleno::shell {

class TrayIcon {
 public:
  TrayIcon(tray::ShellApp& app, tray::TraySpec spec);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  // True while a tray host shows the icon (asked of GTK each time: a tray
  // host may come and go while the launcher runs).
  bool embedded() const;

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_activate(GtkStatusIcon*, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint32 time, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);
  static void on_embedded(GObject*, GParamSpec*, gpointer self);
  void popup(guint button, guint32 time);

  tray::ShellApp& app_;
  tray::TraySpec spec_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace taleno::shell
