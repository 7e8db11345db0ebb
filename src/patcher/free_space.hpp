// Whether the client folder can hold a second copy of an archive. A rebuild
// and a conversion write a whole new archive beside the old one before the
// old one goes: with too little space they would fail only once the disk is
// full, after minutes of writing. The check runs first, before anything is
// written, and says how much is needed and how much is free.
#pragma once

#include <filesystem>

#include <vask/thor.hpp>

#include "cache/free_space.hpp"
#include "core/error.hpp"

namespace taleno {

// The rebuild of `archive` with `thor`: a new archive as large as the old one
// plus the patch's data (an upper bound: the entries the patch replaces or
// removes count twice). An archive that cannot be inspected is not refused.
Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const std::filesystem::path& archive);

}  // namespace taleno
