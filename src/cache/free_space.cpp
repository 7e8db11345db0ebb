/*
 * Reads a folder's free space with statvfs or fstatvfs and compares it with what a write needs,
 * formatting both sizes for the shortage message. An unreadable file system is logged and lets the
 * work go on. Products and sums saturate at UINT64_MAX instead of wrapping.
 */
#include "cache/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "cache/path_text.hpp"
#include "core/log.hpp"

namespace taleno {
namespace {

struct FreeSpace {
  std::uint64_t bytes = 0;
  std::uint64_t block = 0;
};

// Nothing when the file system cannot say (logged). `folder_fd`, when not
// -1, is that folder open, asked instead of its path.
std::optional<FreeSpace> free_space_of(const std::filesystem::path& folder, int folder_fd = -1) {
  struct statvfs vfs;
  const int got = folder_fd >= 0 ? ::fstatvfs(folder_fd, &vfs) : ::statvfs(folder.c_str(), &vfs);
  if (got != 0) {
    LOG_WARN("taleno_launcher::cache", "No pude ver el espacio libre de {}: {}", path_text(folder),
             last_os_error_text());
    return std::nullopt;
  }
  // f_frsize is the unit of f_bavail; f_bsize stands in when it is zero.
  const std::uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // Saturates rather than wrapping, so a huge volume reads as very large and never as nearly
  // empty.
  const std::uint64_t bytes =
      block && vfs.f_bavail > UINT64_MAX / block ? UINT64_MAX : static_cast<std::uint64_t>(vfs.f_bavail) * block;
  return FreeSpace{bytes, block};
}

Result<void> compare(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t free_bytes) {
  // Exactly as many free bytes as needed is enough.
  if (free_bytes >= needed) return {};
  return std::unexpected(Error(fmt::format("No hay espacio suficiente en {}: hacen falta {} y hay {} libres",
                                           path_text(folder), size_text(needed, true),
                                           size_text(free_bytes, false))));
}

// For example, a of UINT64_MAX - 1 and b of 5 give UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

std::string size_text(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes < kMiB) {
    // For example, 1500 bytes is 2 KB rounded up (2523 / 1024) and 1 KB rounded down.
    const std::uint64_t kb = round_up ? (bytes + kKiB - 1) / kKiB : bytes / kKiB;
    return fmt::format("{} KB", kb);
  }
  // One decimal, in tenths of the unit, rounded the way the caller asked so
  // that a shortage never reads as "hacen falta 1.0 GB y hay 1.0 GB".
  const std::uint64_t unit = bytes < kGiB ? kMiB : kGiB;
  const std::uint64_t rest = (bytes % unit) * 10;  // below ten units: no overflow
  // For example, 1.5 GiB (1610612736) gives a rest of 5368709120, so 15 tenths and "1.5 GB". With
  // one more byte the rest leaves a remainder of 10, and round_up makes it "1.6 GB".
  std::uint64_t tenths = bytes / unit * 10 + rest / unit;
  if (round_up && rest % unit != 0) ++tenths;
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, unit == kMiB ? "MB" : "GB");
}

Result<void> require_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  const std::optional<FreeSpace> free = free_space_of(folder);
  // Unknown free space is not a refusal.
  if (!free) return {};
  return compare(folder, needed, free->bytes);
}

Result<void> require_free_space_at(int folder_fd, const std::filesystem::path& folder, std::uint64_t needed) {
  const std::optional<FreeSpace> free = free_space_of(folder, folder_fd);
  if (!free) return {};
  return compare(folder, needed, free->bytes);
}

Result<void> require_room_to_unpack(const std::filesystem::path& folder, const DeclaredContent& content) {
  const std::optional<FreeSpace> free = free_space_of(folder);
  if (!free) return {};
  // One block is counted for every entry. The multiplication saturates, as does its sum with the
  // byte count below.
  const std::uint64_t blocks = free->block && content.entries > UINT64_MAX / free->block
                                   ? UINT64_MAX
                                   : content.entries * free->block;
  return compare(folder, saturating_add(content.bytes, blocks), free->bytes);
}

}  // namespace taleno
