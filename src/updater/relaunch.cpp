/*
 * Finds the running launcher's executable, picks the folder that counts as its bundle, and
 * replaces the process with it. bundle_of tries a macOS ".app" around the executable first, then a
 * folder holding the marker file, and otherwise returns the executable alone.
 */
#include "updater/relaunch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace taleno::updater {

Result<std::filesystem::path> current_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call fails on purpose but writes the needed size, so the buffer sized from it fits
  // the second call.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0)
    return std::unexpected(Error("could not find the launcher's executable"));
  std::error_code ec;
  auto path = std::filesystem::canonical(buf.c_str(), ec);
  if (ec) return std::unexpected(Error("could not find the launcher's executable").caused_by(os_error(ec)));
  return path;
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error("could not find the launcher's executable").caused_by(os_error(ec)));
  // The kernel names an unlinked image "path (deleted)"; a file really named
  // so exists and keeps its name.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  struct stat st {};
  // The suffix is cut only when no file of the suffixed name exists: "x/launcher (deleted)"
  // becomes "x/launcher".
  if (text.ends_with(kDeleted) && ::lstat(text.c_str(), &st) != 0) {
    text.resize(text.size() - kDeleted.size());
    path = text;
  }
  return path;
#endif
}

bool is_app_bundle(const std::filesystem::path& bundle, const std::filesystem::path& executable) {
#if defined(__APPLE__)
  auto macos = executable.parent_path();
  auto contents = macos.parent_path();
  return macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app" &&
         contents.parent_path() == bundle;
#else
  (void)bundle, (void)executable;
  return false;
#endif
}

std::filesystem::path bundle_of(const std::filesystem::path& executable) {
  auto macos = executable.parent_path();
  // For "L.app/Contents/MacOS/L" the executable's parent is MacOS, and two parents above that is
  // L.app.
  if (auto app = macos.parent_path().parent_path(); is_app_bundle(app, executable)) return app;
  std::error_code ec;
  // symlink_status, so a link bearing the marker's name does not make a bundle.
  if (std::filesystem::symlink_status(macos / kBundleMarker, ec).type() == std::filesystem::file_type::regular)
    return macos;
  return executable;
}

Error exec_launcher(const std::filesystem::path& executable) {
  std::string path = executable.string();
  std::vector<char*> argv{path.data(), nullptr};
  ::execv(path.c_str(), argv.data());
  return Error(fmt::format("could not execute {}", path)).caused_by(last_os_error_text());
}

}  // namespace taleno::updater
