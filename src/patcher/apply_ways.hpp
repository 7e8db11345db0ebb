// The three ways of putting a patch into the client, behind apply_thor_patch.
#pragma once

#include <filesystem>

#include <vask/thor.hpp>

#include "carpeta/beneath.hpp"
#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno::apply_detail {

// Plays back the rollback journal an interrupted in-place apply left beside
// the archive (an info record when there was one).
Result<void> recover_in_place_journal(const Place& archive);

Result<void> apply_in_place(const vask::ThorArchive& thor, const Place& archive);
Result<void> apply_rebuild(const vask::ThorArchive& thor, const Place& archive);
// `how` chooses how folders below the client folder are resolved (the
// kernel's way where it has one; tests also take the other).
Result<void> apply_loose_files(const vask::ThorArchive& thor, const std::filesystem::path& client_dir,
                               BeneathResolver how = BeneathResolver::kernel);

}  // namespace taleno::apply_detail
