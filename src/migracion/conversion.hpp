// Conversion of the client's GRF archives of major version 2 (32-bit data
// offsets) to major version 3, for the archives that "DATA.INI" lists.
// Nothing here can fail an update run: problems are logged and the run goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carpeta/archive_names.hpp"
#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno {

// The archive names of "DATA.INI" text (Latin-1 bytes): lines "digits=name",
// in file order, duplicates kept.
std::vector<std::string> data_ini_names(std::string_view bytes);

// The archives "DATA.INI" lists inside the client folder (file order,
// duplicates kept), whether they exist or not; none without "DATA.INI". An
// error only when "DATA.INI" exists but cannot be read.
Result<std::vector<std::filesystem::path>> listed_archives(const std::filesystem::path& client_dir);

// Whether another archive of `listed` has exactly the conversion backup name
// of `archive` (data.gpf and data.grf share data.0x200.bak), so that a file
// under it cannot be told to be either one's. Names equal only once folded
// are not shared: on a volume that folds, DATA.gpf's DATA.0x200.bak opens
// data.grf's data.0x200.bak, but the name the file is stored under tells
// whose it is (see stored_name). The same archive listed in two spellings
// (DATA.GRF and data.grf on a folding volume) shares nothing with itself.
bool backup_shared(const std::vector<std::filesystem::path>& listed, const std::filesystem::path& archive);

// The listed archives inside the client folder that exist and open as major
// version 2. An error only when "DATA.INI" exists but cannot be read.
Result<std::vector<Place>> grfs_to_convert(const ClientFolder& folder);
// The same as paths, for a client folder opened for the call.
Result<std::vector<std::filesystem::path>> grfs_to_convert(const std::filesystem::path& client_dir);

// Rewrites one archive as version 3.0 through "{stem}.nuevo", keeping the old
// one as "{stem}.0x200.bak" until the new one is in place. The number of
// entries copied. Fails, before anything is written, when the folder lacks
// the space of a second copy or when another file holds the backup name;
// fails when any entry cannot be copied. The new archive replaces the old
// one only once it holds every entry of it and has reached the disk; on any
// failure "{stem}.nuevo" is removed and the old archive stays in place.
Result<std::uint64_t> convert_grf(const Place& archive);
// The same for an archive whose own folder is taken as the client folder.
Result<std::uint64_t> convert_grf(const std::filesystem::path& archive);

// The file as the folder stores it: `file` itself when an entry has exactly
// its name, else one whose name is equal to it when folded (which `file`
// opens on a folding volume), else nothing.
std::optional<Place> stored_name(const Place& file);

// A conversion cut off between its two renames leaves the archive missing and
// the player's archive in its backup: puts it back (info record) so it is
// listed and converted again. Only a file stored under exactly the backup
// name is put back; one stored in another spelling, which the name opens on
// a folding volume, is another archive's backup or none, and stays (warning).
// Not when the rebuild's backup of the archive is there too: that one is
// newer, and the rebuild's recovery puts it back (warning). True when it
// restored one.
bool restore_interrupted_conversion(const Place& archive);

// A conversion cut off after its last rename leaves the old archive in the
// backup beside the converted one, of major version 3: deletes it (info
// record). True when there was one. A file stored under the backup name in
// another spelling (equal only when folded) is not the conversion's and stays
// (warning).
bool remove_conversion_leftover(const Place& archive);

// A conversion backup that the conversion pass left alone because the
// rebuild's backup of the archive was there: once the rebuild's recovery has
// put the archive back and it opens as version 3, the backup is deleted as a
// leftover, in the same run. Only for an archive "DATA.INI" lists whose
// backup name no other listed archive shares. True when it went.
bool remove_stale_conversion_backup(const ClientFolder& folder, const Place& archive);

// Called before each archive's conversion: its display name, how many were
// converted before it and how many are listed.
using ConvertingFn = std::function<void(const std::string& file, std::uint64_t done, std::uint64_t total)>;

// Converts every listed archive in order, calling `converting` before each;
// the first failure leaves the rest for the next run.
void convert_grf_archives(const std::filesystem::path& client_dir, const ConvertingFn& converting);

}  // namespace taleno
