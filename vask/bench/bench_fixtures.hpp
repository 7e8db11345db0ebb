// Archives the benchmarks work on, written once per process into a temporary folder.
#pragma once

#include <filesystem>

namespace vask::bench {

// A version-3 archive of 300,000 entries with game-like names.
const std::filesystem::path& large_table_archive();
// A version-2 archive of 512 entries of 64 KiB of stored bytes each.
const std::filesystem::path& bulky_archive();
// A folder for outputs, emptied when the process ends.
const std::filesystem::path& scratch_dir();

}  // namespace vask::bench
