// The launcher's own files in the client folder, which no loose-file patch
// may write or delete: the override file sets the patch list's address and
// the program "play" starts, so a patch from anywhere that replaced it would
// take over every later update; the state file, the lock, the download part
// files, and every archive's journal, backups and temporaries keep the
// launcher's own work.
#pragma once

#include <string>
#include <vector>

namespace taleno {

// Whether the path `pieces` (components below the client folder, the last
// one the file's name) is, or passes through, one of those files. Letter
// case is folded, as a case-insensitive volume compares names: at the top
// of the folder the fixed names ("taleno-launcher.toml", "Taleno-Launcher.dat",
// "Taleno-Patcher.dat", "Taleno-Launcher.lock", ".taleno-*.part"); at any
// depth (archives may lie in sub-folders) every name ending in ".journal",
// ".bak" (the rebuild's and the conversion's backups) or ".nuevo" (files
// being written before they replace others).
bool is_launcher_file(const std::vector<std::string>& pieces);

}  // namespace taleno
