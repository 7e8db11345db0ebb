// The web front end compiled into the program.
//
// Every file of the built page is stored Brotli-compressed (compressed when
// the program is built) and decompressed on each request, so the program
// carries no unpacked copy. Paths are absolute ("/index.html",
// "/assets/index-1a2b3c4d.js").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace taleno::assets {

// One embedded file.
struct Entry {
  std::string_view path;                       // "/assets/crusader-1a2b3c4d.png"
  std::string_view mime;                       // "image/png"
  std::span<const unsigned char> compressed;   // Brotli stream
  std::size_t plain_size;                      // bytes once decompressed
};

// The start page every unknown path falls back to.
inline constexpr std::string_view kStartPage = "/index.html";

// Every embedded file, sorted by path.
std::span<const Entry> entries();

// The entry with exactly this path, or null.
const Entry* find_exact(std::string_view path);

// The entry that serves a request for `path`: the path as given (an empty
// path or "/" means the start page; a missing leading "/" is added), then the
// path + ".html", then the path + "/index.html", then the start page. Never
// null.
const Entry& resolve(std::string_view path);

// The decompressed bytes of one entry; nullopt when its stream is corrupt.
std::optional<std::string> decompress(const Entry& entry);

// The decompressed file that serves `path` (see resolve). `mime_out`, when
// given, receives its MIME type. nullopt only when the stored stream is corrupt.
std::optional<std::string> read(std::string_view path, std::string* mime_out = nullptr);

// The path of the page's script ("/assets/index-{hash}.js").
std::string_view script_path();

// "'sha256-<base64>'" of the page's script exactly as embedded, in the form
// a Content-Security-Policy script-src accepts.
std::string_view script_digest();

}  // namespace taleno::assets
