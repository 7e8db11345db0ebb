// Installing an update package: a gzip-compressed tar archive whose one
// top-level folder is the new application bundle.
//
// `target` is what bundle_of gave: a bundle folder, or the launcher's
// executable file alone; `executable` is the running launcher's executable.
//
// A folder: what earlier installs killed halfway left beside it is removed
// first (bundle_swap.hpp). The archive is unpacked, with its top-level
// folder stripped, into a staging folder beside it (same parent, so the
// final move is a rename on one file system). Entries are refused, and
// nothing is installed, when their path is absolute or has a ".." part,
// when a symbolic or hard link would point outside the bundle (also through
// the links the package itself makes), or when they are neither file,
// folder nor link. The unpacked folder must then be a bundle by the same
// rule as the installed one (the marker file, or a macOS ".app") and hold a
// regular executable file where the running executable is: otherwise the
// restart would find nothing to run, and the install is refused. Only then,
// once every staged file and folder is on the disk, is the bundle replaced
// (swap_in: one atomic exchange where the system allows it), the parent
// folder synced and the old bundle removed. A failed install leaves the
// installed bundle as it was and removes what it had unpacked.
//
// A file: only the package's file of the same name, directly in its
// top-level folder, is written beside it under a temporary name, synced and
// renamed over it; nothing else is written. A failed install removes the
// temporary file and leaves the old executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"
#include "updater/bundle_swap.hpp"

namespace taleno::updater {

// Refuses, in the launcher's words, a bundle whose folder this user cannot
// write (a launcher installed for all users): asked before the package is
// downloaded, so that the player does not wait for a download in vain.
Result<void> check_can_install(const std::filesystem::path& target);

Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target,
                             const std::filesystem::path& executable, const SwapCalls& calls = {});

}  // namespace taleno::updater
