// Conversion of the client's GRF archives of major version 2 (32-bit data
// offsets) to major version 3, for the archives that "DATA.INI" lists.
// Nothing here can fail an update run: problems are logged and the run goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"

namespace taleno {

// The archive names of "DATA.INI" text (Latin-1 bytes): lines "digits=name",
// in file order, duplicates kept.
std::vector<std::string> data_ini_names(std::string_view bytes);

// The listed archives inside the client folder that exist and open as major
// version 2. An error only when "DATA.INI" exists but cannot be read.
Result<std::vector<std::filesystem::path>> grfs_to_convert(const std::filesystem::path& client_dir);

// Rewrites one archive as version 3.0 through "{stem}.nuevo", keeping the old
// one as "{stem}.0x200.bak" until the new one is in place. The number of
// entries copied.
Result<std::uint64_t> convert_grf(const std::filesystem::path& archive);

// "{stem}.0x200.bak": the old archive while convert_grf puts the new one in
// its place (data.grf and data.gpf share data.0x200.bak).
std::filesystem::path conversion_backup_path(const std::filesystem::path& archive);

// A conversion cut off between its two renames leaves the archive missing and
// the player's archive in its backup: puts it back (info record) so it is
// listed and converted again. Not when the rebuild's backup of the archive is
// there too: that one is newer, and the rebuild's recovery puts it back
// (warning). True when it restored one.
bool restore_interrupted_conversion(const std::filesystem::path& archive);

// A conversion cut off after its last rename leaves the old archive in the
// backup beside the converted one, of major version 3: deletes it (info
// record). True when there was one.
bool remove_conversion_leftover(const std::filesystem::path& archive);

// Converts every listed archive in order, emitting "converting" before each;
// the first failure leaves the rest for the next run.
void convert_grf_archives(const std::filesystem::path& client_dir, AppHandle& app);

}  // namespace taleno
