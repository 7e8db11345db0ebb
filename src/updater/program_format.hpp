// Whether a file begins as a program this system can start: an empty file,
// or one of NUL bytes, can carry the execute bit and still start nothing.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace taleno::updater {

// True when `head` (the file's first bytes, at least four of them for a
// binary) begins with this platform's executable format (ELF on Linux;
// Mach-O on macOS, thin or fat, either byte order) or with "#!".
bool starts_as_program(std::string_view head);

// Reads the start of the file at `path` (never through a link) and refuses
// it, with a cause in the launcher's words, unless starts_as_program.
Result<void> check_program_start(const std::filesystem::path& path);

}  // namespace taleno::updater
