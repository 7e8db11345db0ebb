// The three ways of putting a patch into the client, behind apply_thor_patch.
#pragma once

#include <filesystem>
#include <string_view>

#include <vask/thor.hpp>

#include "core/error.hpp"
#include "patcher/beneath.hpp"

namespace taleno::apply_detail {

// An error naming a path piece that would lead outside the client folder.
Error outside_client_error(std::string_view name);

// A new file for writing (create, truncate, mode 0666), its descriptor or the
// operating system's error.
Result<int> create_file(const std::filesystem::path& path);

// Plays back the rollback journal an interrupted in-place apply left beside
// the archive (an info record when there was one).
Result<void> recover_in_place_journal(const std::filesystem::path& archive);

Result<void> apply_in_place(const vask::ThorArchive& thor, const std::filesystem::path& archive);
Result<void> apply_rebuild(const vask::ThorArchive& thor, const std::filesystem::path& archive);
// `how` chooses how folders below the client folder are resolved (the
// kernel's way where it has one; tests also take the other).
Result<void> apply_loose_files(const vask::ThorArchive& thor, const std::filesystem::path& client_dir,
                               BeneathResolver how = BeneathResolver::kernel);

}  // namespace taleno::apply_detail
