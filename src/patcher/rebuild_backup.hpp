// What a rebuild cut off by the end of the process leaves beside an archive,
// and how the next apply puts it back: the player's archive waits in its
// backup while the archive's own name is missing or holds a partial file.
#pragma once

#include <optional>

#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno::apply_detail {

// Puts the archive's backup back over an archive that is surely not whole
// (missing, or malformed in a version the reader knows), before anything
// could replace it; the backup of earlier launchers only where no other
// archive of the folder could have left it. A backup beside a whole archive
// stays for the next rebuild. An archive the system will not open, or one
// of a version the reader does not know, stops the apply with that error.
Result<void> recover_interrupted_rebuild(const Place& archive);

// A file that may hold this archive's content while the archive is missing:
// its rebuild backup under the current name or under earlier launchers'
// name, or its conversion backup. The first of them that exists.
std::optional<Place> backup_that_may_be_of(const Place& archive);

}  // namespace taleno::apply_detail
