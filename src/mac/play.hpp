// Starting the game, or its setup program, under Wine.
#pragma once

#include "config/launcher_config.hpp"
#include "core/error.hpp"
#include "mac/system_programs.hpp"

namespace taleno {

// Puts DXVK's d3d9.dll into the prefix (unless `graficos` is "integrado"),
// then starts `program` under Wine in the client folder and lets it go: the
// launcher neither waits for it nor looks at its exit. Whether the launcher
// ends afterwards (`exit_on_success`) is the caller's decision.
Result<void> play_mac(const LauncherConfig& config, const ProgramConfig& program,
                      const SystemPrograms& programs = SystemPrograms::host());

// The Windows path Wine sees for `path` through its drive Z (the Mac's root):
// "Z:" and the path with every "/" turned into a backslash.
std::string windows_path(const std::filesystem::path& path);

}  // namespace taleno
