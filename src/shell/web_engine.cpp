/*
 * Checks that the system WebKitGTK install is complete before reporting its version.
 * engine_library_dir finds the loaded library's folder. web_engine_version uses that folder to
 * find the helper executables under webkit2gtk-4.1 and hands it to check_dri. check_dri looks for
 * a Mesa DRI driver, either in the LIBGL_DRIVERS_PATH entries or in the library folder's dri
 * subfolder. Only when every check passes is the runtime version formatted.
 */
#include "shell/web_engine.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>
#include <vector>

namespace taleno::shell {

namespace fs = std::filesystem;

namespace {

// The folder the engine's library was loaded from.
Result<fs::path> engine_library_dir() {
  Dl_info info{};
  // dladdr on the address of a WebKit function names the shared object it was loaded from,
  // whatever the search path was.
  if (dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) == 0 || !info.dli_fname) {
    return std::unexpected(Error("no se encuentra la biblioteca de WebKitGTK"));
  }
  return fs::path(info.dli_fname).parent_path();
}

bool has_dri_driver(const fs::path& dir) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder count as having no driver instead
  // of throwing.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("_dri.so")) return true;
  }
  return false;
}

// Mesa's DRI drivers: the web view aborts at start without one.
Result<void> check_dri(const fs::path& lib_dir) {
  std::vector<fs::path> dirs;
  // A set, non-empty LIBGL_DRIVERS_PATH replaces the default folder entirely; empty entries
  // between colons are skipped.
  if (const char* env = std::getenv("LIBGL_DRIVERS_PATH"); env && *env) {
    std::stringstream list(env);
    for (std::string part; std::getline(list, part, ':');)
      if (!part.empty()) dirs.emplace_back(part);
  } else {
    dirs.push_back(lib_dir / "dri");
  }
  for (const fs::path& d : dirs)
    if (has_dri_driver(d)) return {};
  return std::unexpected(Error(fmt::format("falta el controlador grafico de Mesa (libgl1-mesa-dri) en {}",
                                           dirs.front().string())));
}

}  // namespace

Result<std::string> web_engine_version() {
  const fs::path lib_dir = TRY(engine_library_dir());
  const fs::path helpers = lib_dir / "webkit2gtk-4.1";
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    // Each helper must exist and be executable by this process; the first one missing is reported.
    if (access((helpers / helper).c_str(), X_OK) != 0) {
      return std::unexpected(Error(fmt::format("falta {} en {}", helper, helpers.string())));
    }
  }
  TRY(check_dri(lib_dir));
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace taleno::shell
