// Native dialogs: the blocking message box and the file-open panel.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "main/shell_platform.hpp"
#include "main/file_dialog_options.hpp"

namespace taleno::shell {

// Shows the message box and returns when the user closed it.
void run_message_dialog(GtkWindow* parent, const MessageDialog& dialog);

// Opens the panel; `done` gets the chosen path (a list when `multiple`), or
// null when the user cancelled.
void open_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(Result<nlohmann::json>)> done);

}  // namespace taleno::shell
