// Whether a folder's file system can take what is about to be written into
// it. Work that writes a large amount (a new archive beside the old one, an
// unpacked update, client or runtime) asks first, before anything is
// written, so that the player learns at once how much is needed and how
// much is free instead of after minutes of writing, with a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace taleno {

// A size as the player reads it: "512 KB", "3.2 MB", "1.5 GB" (units of
// 1024). Rounded up, or down when `round_up` is false, at the digit shown.
std::string size_text(std::uint64_t bytes, bool round_up);

// Fails with "No hay espacio suficiente en {folder}: hacen falta {} y hay {}
// libres" when the file system of `folder` has fewer than `needed` bytes
// free for this process (statvfs: f_bavail blocks of f_frsize). A folder
// whose free space cannot be read is not refused: the writes then report
// their own errors.
Result<void> require_free_space(const std::filesystem::path& folder, std::uint64_t needed);
// The same for the folder open at `folder_fd`, named `folder` in the message.
Result<void> require_free_space_at(int folder_fd, const std::filesystem::path& folder, std::uint64_t needed);

// What an archive declares it holds, added up from its entries' headers
// before anything of it is written.
struct DeclaredContent {
  std::uint64_t bytes = 0;    // the sizes of its files
  std::uint64_t entries = 0;  // files, folders and links
};

// require_free_space for unpacking `content` into `folder`: the files'
// sizes and one block of the folder's file system for every entry (what a
// file's last partial block, a folder or a link takes at most).
Result<void> require_room_to_unpack(const std::filesystem::path& folder, const DeclaredContent& content);

}  // namespace taleno
