// Where the running launcher lives, and how to start the newly installed one.
//
// After an install the running process image is the old launcher, so a
// restart must execute the executable at its path again (not re-run the
// process's own image). The shell's restart can use these helpers:
//   auto exe = TRY(current_executable());      // before the install
//   target.bundle = bundle_of(exe);
//   ... on restart: exec_launcher(exe);         // returns only on failure
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace taleno::updater {

// The running launcher's executable. On Linux it is read from
// /proc/self/exe, which names a file replaced since the start (an update, a
// reinstall) with " (deleted)" added: the path is given without it, so that
// a restart runs the file now at that path.
Result<std::filesystem::path> current_executable();

// Marks a folder that holds the launcher and nothing of anyone else's: the
// install writes it beside the executable, and only such a folder is
// replaced whole by an update.
inline constexpr std::string_view kBundleMarker = ".taleno-launcher-bundle";

// True when `bundle` is the ".app" folder of `executable`
// (".../Name.app/Contents/MacOS/exe"), on macOS builds only: elsewhere a
// folder of that shape is nobody's bundle unless it carries the marker.
bool is_app_bundle(const std::filesystem::path& bundle, const std::filesystem::path& executable);

// What an update replaces for `executable`: on macOS the ".app" folder of
// ".../Name.app/Contents/MacOS/exe"; else the executable's folder when it
// holds the marker file; else the executable file alone (a launcher copied
// into ~/.local/bin must not take its neighbours with it).
std::filesystem::path bundle_of(const std::filesystem::path& executable);

// Replaces the process with `executable` (no arguments, the same
// environment). Gives the error when the program could not be executed.
Error exec_launcher(const std::filesystem::path& executable);

}  // namespace taleno::updater
