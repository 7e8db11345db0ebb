// Children the running image did not start. A restart replaces the process
// image (exec) and keeps the process: the web engine's processes of the
// first image (its network and web processes) stay children of the new one,
// end once their connection to the first image is gone, and nobody waits for
// them, so they would stay as zombies for the launcher's whole life.
#pragma once

#include <sys/types.h>

#include <vector>

namespace taleno::shell {

// The process's children as the system lists them now (all its threads).
std::vector<pid_t> current_children();

// Reaps each child the process has before the shell starts any of its own,
// whenever it ends (a GLib child watch on the default main context).
void reap_inherited_children();

}  // namespace taleno::shell
