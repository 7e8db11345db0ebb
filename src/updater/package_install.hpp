// Installing an update package: a gzip-compressed tar archive whose one
// top-level folder is the new application bundle.
//
// `target` is what bundle_of gave: a bundle folder, or the launcher's
// executable file alone.
//
// A folder: the archive is unpacked, with its top-level folder stripped,
// into a staging folder beside it (same parent, so the final moves are
// renames on one file system). Entries are refused, and nothing is
// installed, when their path is absolute or has a ".." part, when a
// symbolic or hard link would point outside the bundle (also through the
// links the package itself makes), or when they are neither file, folder nor
// link. Only then is the bundle replaced:
//   1. the installed bundle is renamed aside (".{name}.anterior-XXXXXX"),
//   2. the staging folder is renamed to the bundle's name,
//   3. the old bundle is removed.
// If step 2 fails the old bundle is renamed back. A failed install leaves
// the installed bundle as it was and removes what it had unpacked.
//
// A file: only the package's file of the same name, directly in its
// top-level folder, is written beside it under a temporary name and renamed
// over it; nothing else is written. A failed install removes the temporary
// file and leaves the old executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace taleno::updater {

Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target);

}  // namespace taleno::updater
