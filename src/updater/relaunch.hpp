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

Result<std::filesystem::path> current_executable();

// Marks a folder that holds the launcher and nothing of anyone else's: the
// install writes it beside the executable, and only such a folder is
// replaced whole by an update.
inline constexpr std::string_view kBundleMarker = ".taleno-launcher-bundle";

// What an update replaces for `executable`: the ".app" folder of
// ".../Name.app/Contents/MacOS/exe"; else the executable's folder when it
// holds the marker file; else the executable file alone (a launcher copied
// into ~/.local/bin must not take its neighbours with it).
std::filesystem::path bundle_of(const std::filesystem::path& executable);

// Replaces the process with `executable` (no arguments, the same
// environment). Gives the error when the program could not be executed.
Error exec_launcher(const std::filesystem::path& executable);

}  // namespace taleno::updater
