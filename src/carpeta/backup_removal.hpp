// The last step of a rebuild and of a conversion: the old archive, kept
// under a backup name while the new one was written, goes once the new one
// has reached the disk. The player does not wait for that: the sync and the
// deletion run on a thread of their own, under a follow-up token of the
// process's apply guard, so that exits wait for them.
#pragma once

#include <filesystem>

#include "carpeta/client_folder.hpp"
#include "core/error.hpp"

namespace taleno {

// Deletes `backup` once `archive`, which replaces it, and its folder are
// synced; a failure of that later part keeps the backup and is a warning.
// The error: what makes the deletion impossible from the start (the backup
// missing or a folder, the archive not openable), the operating system's.
Result<void> remove_backup_after_sync(const Place& backup, const Place& archive);

// Returns once every deletion started by remove_backup_after_sync has ended:
// called before backups are looked at or archives renamed, as a deletion
// under way still shows its backup and would delete whatever is renamed to
// that name.
void wait_for_backup_removals();

}  // namespace taleno
