// File names compared as a case-insensitive file system (a Mac's default
// volume) compares them: two names that differ only in letter case are one
// file there, so every name the engine derives or checks is compared folded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace taleno {

// `name` with the ASCII letters A-Z lowered; every other byte (UTF-8
// sequences, windows-1252 bytes) is kept as it is.
std::string fold_case(std::string_view name);

// Whether `a` and `b` name the same file once letter case is folded.
bool same_name_folded(std::string_view a, std::string_view b);

// Whether the last extension of `path` (".grf", ".bak" ...) is `extension`,
// letter case folded.
bool has_extension_folded(const std::filesystem::path& path, std::string_view extension);

}  // namespace taleno
