// The folder where the single instance keeps its socket and lock (the
// user's runtime folder) and the lock file in it. Another user who could
// write there could plant a link named like the lock, or replace the socket
// with a listener of their own, so the folder is used only when it is a
// real folder of this user that nobody else may write to, and the lock only
// when it is a regular file of this user reached without following a link.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/process.hpp"

namespace taleno::shell {

// Checks `dir` (lstat: a folder, not a link, owned by this user, without
// group or other write permission); a missing one is created with mode 0700
// (missing parents with the default mode). The error names the folder.
Result<void> ensure_private_folder(const std::filesystem::path& dir);

// Opens `path` (created 0600 when missing) for reading and writing, without
// following a link in its last part, and checks that it is a regular file
// of this user. The error names the file and its folder.
Result<Fd> open_private_file(const std::filesystem::path& path);

}  // namespace taleno::shell
