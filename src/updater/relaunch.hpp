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

#include "core/error.hpp"

namespace taleno::updater {

Result<std::filesystem::path> current_executable();

// The application bundle holding `executable`: the ".app" folder of
// ".../Name.app/Contents/MacOS/exe", otherwise the folder holding it.
std::filesystem::path bundle_of(const std::filesystem::path& executable);

// Replaces the process with `executable` (no arguments, the same
// environment). Gives the error when the program could not be executed.
Error exec_launcher(const std::filesystem::path& executable);

}  // namespace taleno::updater
