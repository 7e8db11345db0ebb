// File checks and small files of the game runtime.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

// True when the file system can give the path's metadata, links followed.
bool path_exists(const std::filesystem::path& path);

// True when the path is a folder, links followed.
bool is_dir(const std::filesystem::path& path);

// A marker file's text, trimmed of white space; a marker that cannot be read
// counts as empty.
std::string read_marker(const std::filesystem::path& path);

// Creates or replaces `path` with `text` (mode 0666 before the umask). The
// error is the operating system's text.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

// Creates a folder with its missing parents (0777 before the umask); the
// error is the operating system's text.
Result<void> create_dirs(const std::filesystem::path& path);

// Deletes a file or a folder tree, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace taleno
