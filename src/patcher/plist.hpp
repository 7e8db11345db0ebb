// The server's patch list: a text of lines "INDEX NAME", fetched once per
// update run, turned into entries sorted by index, and filtered down to the
// patches above the last one applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/client.hpp"

namespace taleno {

// One patch of the list.
struct PatchEntry {
  std::string name;  // a plain file name, exactly as the list gives it
  std::uint64_t index = 0;
  bool operator==(const PatchEntry&) const = default;
};

// Largest patch list read: a real one is a few kilobytes.
inline constexpr std::uint64_t kMaxPatchListSize = 4 * 1024 * 1024;

// GETs `plist_url` (undoing a content encoding libcurl knows) and parses it.
// Errors: "No se pudo pedir {url}", "El servidor de parches respondio con
// error", "La lista de parches es demasiado grande: pasa de los {max_size}
// bytes admitidos" (announced or received), "La lista de parches no es
// texto" (a body cut off, or still encoded), each over the HTTP client's error.
Result<std::vector<PatchEntry>> fetch_patch_list(const http::Client& client, std::string_view plist_url,
                                                 std::uint64_t max_size = kMaxPatchListSize);

// Every valid line's entry, sorted by index (stable); never fails.
std::vector<PatchEntry> parse_patch_list(std::string_view text);

// One line: an index (optional '+', decimal digits, fits in 64 bits), white
// space, a name without '/' or '\' that is not "." or ".."; further words are
// ignored. Nothing for any other line.
std::optional<PatchEntry> parse_patch_list_line(std::string_view line);

// The entries whose index is strictly greater than `last_patch_index`, in order.
std::vector<PatchEntry> pending_patches(const std::vector<PatchEntry>& list, std::uint64_t last_patch_index);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace taleno
