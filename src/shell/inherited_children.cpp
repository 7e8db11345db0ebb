/*
 * Lists the process's current children by reading each thread's children file under
 * /proc/self/task, and adds a GLib child watch for each so it is reaped when it ends.
 */
#include "shell/inherited_children.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/log.hpp"

namespace taleno::shell {

std::vector<pid_t> current_children() {
  std::vector<pid_t> children;
  std::error_code ec;
  // A directory error ends the walk and keeps whatever was gathered.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "children");
    for (pid_t pid; in >> pid;) children.push_back(pid);
  }
  return children;
}

void reap_inherited_children() {
  for (pid_t pid : current_children()) {
    LOG_DEBUG("taleno_launcher", "Proceso heredado de la imagen anterior: {}", pid);
    // The watch waits for it (without blocking the loop) and then goes.
    g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
  }
}

}  // namespace taleno::shell
