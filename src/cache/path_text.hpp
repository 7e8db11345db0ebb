// UTF-8 text helpers: paths as they appear in messages and log records (every
// invalid byte sequence replaced by U+FFFD), validity, Unicode white space.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace taleno {

std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Both ends of `text` without Unicode White_Space characters (which include
// U+0085 and U+00A0); nothing inside is touched.
std::string_view trim_unicode_space(std::string_view text);

// Latin-1 bytes (each byte the code point of the same value) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace taleno
