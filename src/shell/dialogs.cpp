/*
 * Builds the native GTK dialogs. The message box runs modally in a nested loop and logs what was
 * shown once it is mapped. The file panel does not block: its options become a chooser with
 * case-insensitive filters, and a heap PendingDialog carries the callback to the response handler,
 * which destroys the panel, reports the selection and frees itself.
 */
#include "shell/dialogs.hpp"

#include "core/log.hpp"

namespace taleno::shell {

namespace {

// Once the box is on screen, its title and the text its labels show are
// logged: what the player saw, read back from the box itself.
void log_shown(GtkWidget* dialog, gpointer) {
  // Each visible label of the message area adds one line; hidden or non-label children are
  // skipped.
  std::string shown;
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* it = labels; it; it = it->next) {
    if (!GTK_IS_LABEL(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    if (!shown.empty()) shown += "\n";
    shown += gtk_label_get_text(GTK_LABEL(it->data));
  }
  g_list_free(labels);
  LOG_INFO("taleno_launcher", "Aviso en pantalla: {}: {}", gtk_window_get_title(GTK_WINDOW(dialog)), shown);
}

}  // namespace

void run_message_dialog(GtkWindow* parent, const MessageDialog& d) {
  // Any level other than error or warning shows as an information box.
  GtkMessageType type = d.level == MessageLevel::error     ? GTK_MESSAGE_ERROR
                        : d.level == MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", d.text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.button.c_str(), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "map", G_CALLBACK(log_shown), nullptr);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // After the destroy, pending events are drained so the box is off screen before the caller goes
  // on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

namespace {

struct PendingDialog {
  bool multiple = false;
  std::function<void(Result<nlohmann::json>)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  nlohmann::json chosen = nullptr;
  // Cancel, or closing the panel, leaves chosen null; each name is copied into the JSON before
  // GTK's string is freed.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json list = nlohmann::json::array();
    for (GSList* it = files; it; it = it->next) {
      list.push_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    // With multiple the whole list is the answer; otherwise the first path, or null if the list is
    // empty.
    if (pending->multiple) {
      chosen = std::move(list);
    } else if (!list.empty()) {
      chosen = list[0];
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The panel is gone before the callback runs, and pending is freed last because done lives in
  // it.
  pending->done(std::move(chosen));
  delete pending;
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Result<nlohmann::json>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? "Abrir" : options.title.c_str(), parent,
                                                  action, "_Cancelar", GTK_RESPONSE_CANCEL, "_Abrir",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string label = f.name;
    for (const std::string& ext : f.extensions) {
      // Case-insensitive pattern: *.[tT][hH][oO][rR]
      std::string pattern = "*.";
      for (char c : ext) {
        // Only ASCII letters get a bracket pair, so "7z" becomes "*.7[zZ]"; digits and dots are
        // copied as they are.
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_filter_set_name(filter, label.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  // Owned by the response handler, which deletes it; this function returns at once and done runs
  // later from the main loop.
  auto* pending = new PendingDialog{options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_widget_show_all(dialog);
}

}  // namespace taleno::shell
