/*
 * Works out the room a rebuild or conversion needs beside an archive and checks it against the
 * free space of the archive's folder.
 */
#include "patcher/free_space.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace taleno {
namespace {

// The folder the archive lies in, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::uint64_t conversion_space_needed(const vask::GrfArchive& old) {
  auto size = old.file.size();
  // An unknown archive size counts as 0; e.g. 1000 bytes and 10 entries need 1000 + 40 + 4096 =
  // 5136.
  return (size ? *size : 0) + 4 * static_cast<std::uint64_t>(old.entries.size()) + 4096;
}

Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const std::filesystem::path& archive) {
  struct stat st;
  // An archive that is missing or not a regular file is let through unchecked.
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::uint64_t needed = static_cast<std::uint64_t>(st.st_size);
  // Removed entries and those with no compressed data add nothing.
  for (const auto& [name, entry] : thor.entries)
    if (!entry.removed && entry.compressed_size > 0) needed += static_cast<std::uint64_t>(entry.compressed_size);
  return require_free_space(folder_of(archive), needed);
}

}  // namespace taleno
