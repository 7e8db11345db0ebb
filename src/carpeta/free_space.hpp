// Whether the client folder can hold a second copy of an archive. A rebuild
// and a conversion write a whole new archive beside the old one before the
// old one goes: with too little space they would fail only once the disk is
// full, after minutes of writing. The check runs first, before anything is
// written, and says how much is needed and how much is free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <vask/thor.hpp>

#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno {

// A size as the player reads it: "512 KB", "3.2 MB", "1.5 GB" (units of
// 1024). Rounded up, or down when `round_up` is false, at the digit shown.
std::string size_text(std::uint64_t bytes, bool round_up);

// Fails with "No hay espacio suficiente en {folder}: hacen falta {} y hay {}
// libres" when the file system of the folder holding `beside` has fewer than `needed` bytes
// free for this process (statvfs: f_bavail blocks of f_frsize). A folder
// whose free space cannot be read is not refused: the writes then report
// their own errors.
Result<void> require_free_space(const Place& beside, std::uint64_t needed);

// The rebuild of `archive` with `thor`: a new archive as large as the old one
// plus the patch's data (an upper bound: the entries the patch replaces or
// removes count twice). An archive that cannot be inspected is not refused.
Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const Place& archive);

}  // namespace taleno
