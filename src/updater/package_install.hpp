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
// Before anything is written, the package's headers are read once: a
// package that declares more entries or more unpacked bytes than its limits
// (below) is refused, and so is one whose files the disk cannot take
// ("No hay espacio suficiente en {folder}: hacen falta X y hay Y libres").
// While it is unpacked, every answer of the unpacker other than full success
// fails the install (a write the disk refused is only a warning to it), and
// each file must then hold the size its entry declares.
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

// What a package may unpack to: far above any launcher (a few files of tens
// of megabytes), so that only a package made to fill the disk, or to keep
// the install syncing files for minutes, is refused.
struct UnpackLimits {
  std::uint64_t max_size = std::uint64_t{2} << 30;  // the files' declared sizes together
  std::uint64_t max_entries = 20'000;              // files, folders and links
};

// Refuses, in the launcher's words, a bundle whose folder this user cannot
// write (a launcher installed for all users): asked before the package is
// downloaded, so that the player does not wait for a download in vain.
Result<void> check_can_install(const std::filesystem::path& target);

Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target,
                             const std::filesystem::path& executable, const SwapCalls& calls = {},
                             const UnpackLimits& limits = {});

}  // namespace taleno::updater
