// Paths as they appear in messages and log records: UTF-8, with every
// invalid byte sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace taleno {

std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace taleno
