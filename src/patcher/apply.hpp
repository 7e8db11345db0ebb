// Puts one THOR patch into the game client: into a GRF archive of the client
// folder (written in place, or rebuilt beside a backup), or as loose files
// below the client folder, as the patch's own header says.
//
// Both task bodies run on the blocking-task pool while their caller holds
// the client lock; both verify the patch first when `check_integrity` is set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vask/thor.hpp>

#include "carpeta/archive_names.hpp"
#include "config/launcher_config.hpp"
#include "core/error.hpp"

namespace taleno {

// An owned copy of one entry of the patch.
struct ApplyEntry {
  std::string name;
  std::int64_t compressed_size = 0;
  std::int64_t real_size = 0;
  std::uint64_t offset = 0;
  bool removed = false;
};

// Walks a patch's entry table.
struct PatchEntryCursor {
  vask::ThorEntryMap::const_iterator it, end;
  explicit PatchEntryCursor(const vask::ThorArchive& thor) : it(thor.entries.begin()), end(thor.entries.end()) {}
};

// The next entry of the walk, passing over "data.integrity"; nothing at the end.
std::optional<ApplyEntry> next_patch_entry(PatchEntryCursor& cursor);

// Every entry but "data.integrity", by ascending data offset (removed entries,
// whose offset is 0, first), so the patch file is read front to back.
std::vector<ApplyEntry> apply_list(const vask::ThorArchive& thor);

// Before the conversion of an update run: plays back (or sets aside) the
// in-place journal of every archive "DATA.INI" lists, so that no archive is
// converted with a change half made. False when one could not be played
// back (or "DATA.INI" not read): the conversion then waits (warnings).
bool recover_listed_journals(const std::filesystem::path& client_dir);

Result<void> apply_thor_patch(const std::filesystem::path& patch, const LauncherConfig& config,
                              const std::filesystem::path& client_dir);

// For the update run: a patch that fails its check is deleted so that the
// next run downloads it again. Once applied, `patch_index` is saved as the
// state file's last applied patch, under the same apply guard token as the
// archive write.
Result<void> apply_downloaded_patch_task(LauncherConfig config, std::filesystem::path part_file,
                                         std::string patch_name, std::filesystem::path client_dir,
                                         std::uint64_t patch_index);

// For the manual patch: the player's file is never deleted.
Result<void> apply_manual_patch_task(LauncherConfig config, std::filesystem::path file, std::string display_name,
                                     std::filesystem::path client_dir);

}  // namespace taleno
