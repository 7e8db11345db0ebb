// Download of an update package into a file, with progress callbacks and a
// size limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "updater/package_file.hpp"

namespace taleno::updater {

// Largest package the self-updater accepts: far above a launcher bundle,
// far below what would fill a disk.
inline constexpr std::uint64_t kDefaultMaxPackageSize = 512ull * 1024 * 1024;

// The lowest rate of a package download, in bytes a second over the window:
// far below any connection a player updates over.
inline constexpr std::uint64_t kDefaultLowestRate = 1024;
inline constexpr std::chrono::seconds kDefaultLowestRateWindow{60};

struct DownloadOptions {
  std::string user_agent;
  // Longest wait for the next piece of the body before the download fails.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
  // Longest package accepted, announced (Content-Length) or received.
  std::uint64_t max_size = kDefaultMaxPackageSize;
  // Plain HTTP to a loopback address is allowed (demo and test deployments);
  // otherwise only HTTPS, on every hop of a redirect.
  bool loopback_http = false;
  // Lowest rate: fewer bytes a second than this, on average, for the whole
  // window, ends the download ("llegaron menos de {} bytes por segundo
  // durante {} s"), so a server sending a byte now and then cannot keep it
  // going below the stall limit for ever.
  std::uint64_t lowest_rate = kDefaultLowestRate;
  std::chrono::seconds lowest_rate_window = kDefaultLowestRateWindow;
};

// Called for each body chunk before it is kept: its length and the size the
// answer announced (Content-Length; nothing when absent).
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> announced)>;
// Called once when the whole body has arrived.
using FinishCallback = std::function<void()>;

// GET `url` (Accept "application/octet-stream", the operating system's
// certificate store) into a PackageFile made in `folder`. A status outside
// 200-299 fails with "Download request failed with status: {code} {reason}";
// an announced size above the limit fails before any chunk is taken, a body
// that grows past it as soon as it does.
Result<PackageFile> download_package(const std::string& url, const std::filesystem::path& folder,
                                     const DownloadOptions& options, const ChunkCallback& on_chunk,
                                     const FinishCallback& on_finish);

}  // namespace taleno::updater
