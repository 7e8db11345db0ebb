// What a downloaded archive (the client's ZIP, the Wine runtime's tar.xz)
// declares it unpacks to, read from its headers with libarchive before the
// system's unpacker runs: a ZIP's central directory, a tar's headers (the
// compressed stream is read through once, nothing is written).
#pragma once

#include <filesystem>
#include <optional>

#include "cache/free_space.hpp"

namespace taleno {

// Nothing when libarchive cannot read the archive's headers (logged): the
// unpacker then says what is wrong with it.
std::optional<DeclaredContent> declared_content(const std::filesystem::path& archive_file);

// Refuses at once, with the figures (require_room_to_unpack), an archive
// whose declared content the file system of `folder` cannot take.
Result<void> require_room_for(const std::filesystem::path& archive_file, const std::filesystem::path& folder);

}  // namespace taleno
