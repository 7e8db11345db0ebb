// The client folder ("cliente" in the support folder) and the names of the
// launcher's own files in it.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

inline constexpr std::string_view kStateFileName = "Taleno-Launcher.dat";
inline constexpr std::string_view kOldStateFileName = "Taleno-Patcher.dat";
inline constexpr std::string_view kLockFileName = "Taleno-Launcher.lock";

// The client folder, created with its missing parents (0777 before the
// umask) on every call. Errors: the support folder's, or "No se pudo crear {}".
Result<std::filesystem::path> client_dir();

// `folder` joined with ".taleno-{name}.part". Touches no file.
std::filesystem::path part_file_path(const std::filesystem::path& folder, std::string_view name);

// True when `name`, relative to the client folder, would lead outside it: it
// starts with "/" or has a ".." component (components cut at "/").
bool leads_outside(std::string_view name);

}  // namespace taleno
