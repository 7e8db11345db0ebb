// The names the launcher derives from an archive's for its own files beside
// it: the rebuild's backup, the backup earlier launchers left, the in-place
// journal, and the conversion's temporary archive and backup. Every road
// that writes, recovers or refuses one of them takes its name from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace taleno {

// The archive's backup while it is rebuilt: its whole file name followed by
// ".rebuild.bak" (data.grf -> data.grf.rebuild.bak), so that no two archives
// share one, also where letter case is folded, and no name of earlier
// launchers is reused.
std::string rebuild_backup_name(std::string_view archive);
// The name earlier launchers gave that backup: the extension replaced by
// "grf.bak", or that extension added (data.grf, data.gpf and data all give
// data.grf.bak). Only ever looked for, never written.
std::string legacy_backup_name(std::string_view archive);
// The rollback journal of an in-place apply: "{archive}.journal".
std::string journal_name(std::string_view archive);
// A journal set aside because it is not its archive's: "{journal}.ajeno",
// then "{journal}.ajeno.{n}" for n from 2.
std::string set_aside_journal_name(std::string_view journal, std::uint64_t n);
// The n of a name set_aside_journal_name gives for `journal`; 0 for any
// other name.
std::uint64_t set_aside_journal_number(std::string_view name, std::string_view journal);
// The conversion's new archive while it is written: the extension replaced
// by "nuevo" (data.grf -> data.nuevo).
std::string conversion_temp_name(std::string_view archive);
// The old archive while a conversion puts the new one in its place: the
// extension replaced by "0x200.bak" (data.grf and data.gpf share data.0x200.bak).
std::string conversion_backup_name(std::string_view archive);

// The same names beside an archive's path.
std::filesystem::path backup_path(const std::filesystem::path& archive);
std::filesystem::path conversion_backup_path(const std::filesystem::path& archive);

}  // namespace taleno
