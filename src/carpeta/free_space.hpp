// Whether the client folder can hold a second copy of an archive. A rebuild
// and a conversion write a whole new archive beside the old one before the
// old one goes: with too little space they would fail only once the disk is
// full, after minutes of writing. The check runs first, before anything is
// written, and says how much is needed and how much is free.
#pragma once

#include <cstdint>
#include <filesystem>

#include <vask/grf.hpp>
#include <vask/thor.hpp>

#include "cache/free_space.hpp"
#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno {

// What the conversion of `old` to version 3 may write beside it: its bytes, 4
// more table bytes an entry (64-bit offsets), and 4 KiB for the header and
// the table's framing. The conversion checks it, and the conversion step
// logs the largest of them, so both say one figure.
std::uint64_t conversion_space_needed(const vask::GrfArchive& old);

// require_free_space for the folder holding `beside`, asked through the
// descriptor of that folder.
Result<void> require_free_space(const Place& beside, std::uint64_t needed);

// The rebuild of `archive` with `thor`: a new archive as large as the old one
// plus the patch's data (an upper bound: the entries the patch replaces or
// removes count twice). An archive that cannot be inspected is not refused.
Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const Place& archive);

}  // namespace taleno
