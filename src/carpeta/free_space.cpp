#include "carpeta/free_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "cache/path_text.hpp"
#include "core/log.hpp"

namespace taleno {
std::string size_text(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes < kMiB) {
    const std::uint64_t kb = round_up ? (bytes + kKiB - 1) / kKiB : bytes / kKiB;
    return fmt::format("{} KB", kb);
  }
  // One decimal, in tenths of the unit, rounded the way the caller asked so
  // that a shortage never reads as "hacen falta 1.0 GB y hay 1.0 GB".
  const std::uint64_t unit = bytes < kGiB ? kMiB : kGiB;
  const std::uint64_t rest = (bytes % unit) * 10;  // below ten units: no overflow
  std::uint64_t tenths = bytes / unit * 10 + rest / unit;
  if (round_up && rest % unit != 0) ++tenths;
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, unit == kMiB ? "MB" : "GB");
}

Result<void> require_free_space(const Place& beside, std::uint64_t needed) {
  const std::filesystem::path folder = beside.path().parent_path();
  struct statvfs vfs;
  if (::fstatvfs(beside.dir(), &vfs) != 0) {
    LOG_WARN("taleno_launcher::patcher", "No pude ver el espacio libre de {}: {}", path_text(folder),
             last_os_error_text());
    return {};
  }
  const std::uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  const std::uint64_t free_bytes =
      block && vfs.f_bavail > UINT64_MAX / block ? UINT64_MAX : static_cast<std::uint64_t>(vfs.f_bavail) * block;
  if (free_bytes >= needed) return {};
  return std::unexpected(Error(fmt::format("No hay espacio suficiente en {}: hacen falta {} y hay {} libres",
                                           path_text(folder), size_text(needed, true),
                                           size_text(free_bytes, false))));
}

Result<void> require_space_for_rebuild(const vask::ThorArchive& thor, const Place& archive) {
  auto st = archive.status();
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return {};
  std::uint64_t needed = static_cast<std::uint64_t>((*st)->st_size);
  for (const auto& [name, entry] : thor.entries)
    if (!entry.removed && entry.compressed_size > 0) needed += static_cast<std::uint64_t>(entry.compressed_size);
  return require_free_space(archive, needed);
}

}  // namespace taleno
