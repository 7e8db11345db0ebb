// The state file "Taleno-Launcher.dat": the index of the last patch applied,
// written as compact JSON {"last_patch_index":N}. The older
// "Taleno-Patcher.dat" is read as a fallback and never written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace taleno {

struct Cache {
  std::uint64_t last_patch_index = 0;
};

// Client folder joined with "Taleno-Launcher.dat".
Result<std::filesystem::path> cache_path();

// Writes the state file whole: a new file in the same folder, synced, then
// renamed over the old one.
Result<void> save_cache(std::uint64_t last_patch_index);

// The last applied index, 0 when no state file is usable. Logs what it read
// and every unreadable candidate.
std::uint64_t read_cache();

// Reads a state document; the error text is the reader's message followed by
// " at line L column C".
Result<Cache> parse_cache(std::string_view text);

}  // namespace taleno
