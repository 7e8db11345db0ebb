// What a rebuild cut off by the end of the process leaves beside an archive,
// and how the next apply puts it back: the player's archive waits in its
// backup while the archive's own name is missing or holds a partial file.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace taleno::apply_detail {

// Puts the archive's backup back over an archive that is surely not whole
// (missing, or malformed in a version the reader knows), before anything
// could replace it; the backup of earlier launchers only where no other
// archive of the folder could have left it. A backup beside a whole archive
// stays for the next rebuild. An archive the system will not open, or one
// of a version the reader does not know, stops the apply with that error.
Result<void> recover_interrupted_rebuild(const std::filesystem::path& archive);

// Whether a file name is one the launcher derives from an archive's: a
// backup (".rebuild.bak", ".grf.bak", ".0x200.bak"), a journal or a
// conversion's temporary file, letter case folded. None is an archive.
bool is_derived_from_an_archive(const std::filesystem::path& name);

// A file that may hold this archive's content while the archive is missing:
// its rebuild backup under the current name or under earlier launchers'
// name, or its conversion backup. The first of them that exists.
std::optional<std::filesystem::path> backup_that_may_be_of(const std::filesystem::path& archive);

}  // namespace taleno::apply_detail
