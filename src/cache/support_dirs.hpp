// The support folder below the user's home folder and its fixed members.
// Pure path computations on the environment at the moment of the call:
// nothing is cached and nothing is created here.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace taleno {

// $HOME joined with "Library/Application Support/TalenoRO".
// Fails with "No esta definida la variable HOME" when HOME is unset.
Result<std::filesystem::path> support_dir();
Result<std::filesystem::path> tools_dir();      // "herramientas"
Result<std::filesystem::path> wine_dir();       // "wine"
Result<std::filesystem::path> prefix_dir();     // "prefijo"
Result<std::filesystem::path> downloads_dir();  // "descargas"
Result<std::filesystem::path> wine_log_path();  // "wine.log"

}  // namespace taleno
