/*
 * Works out how much a conversion or a rebuild will write, then asks require_free_space_at for
 * that space through the descriptor of the folder holding a Place.
 */
#include "carpeta/free_space.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace taleno {

std::uint64_t conversion_space_needed(const vask::GrfArchive& old) {
  auto size = old.file.size();
  // A size that cannot be read counts as 0. For example, 1,000,000 bytes and 500 entries need
  // 1,000,000 + 2,000 + 4,096 = 1,006,096 bytes.
  return (size ? *size : 0) + 4 * static_cast<std::uint64_t>(old.entries.size()) + 4096;
}

Result<void> require_free_space(const Place& beside, std::uint64_t needed) {
  return require_free_space_at(beside.dir(), beside.path().parent_path(), needed);
}

Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const Place& archive) {
  auto st = archive.status();
  // An absent, uninspectable or non-regular archive skips the check; removed entries and empty
  // entries add nothing.
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return {};
  std::uint64_t needed = static_cast<std::uint64_t>((*st)->st_size);
  for (const auto& [name, entry] : thor.entries)
    if (!entry.removed && entry.compressed_size > 0) needed += static_cast<std::uint64_t>(entry.compressed_size);
  return require_free_space(archive, needed);
}

}  // namespace taleno
