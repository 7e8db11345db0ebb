// Download of an update package into memory, with progress callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace taleno::updater {

struct DownloadOptions {
  std::string user_agent;
  // Longest wait for the next piece of the body before the download fails.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
};

// Called for each body chunk before it is kept: its length and the size the
// answer announced (Content-Length; nothing when absent).
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> announced)>;
// Called once when the whole body has arrived.
using FinishCallback = std::function<void()>;

// GET `url` (Accept "application/octet-stream", the operating system's
// certificate store). A status outside 200-299 fails with
// "Download request failed with status: {code} {reason}".
Result<std::vector<std::uint8_t>> download_package(const std::string& url, const DownloadOptions& options,
                                                   const ChunkCallback& on_chunk, const FinishCallback& on_finish);

}  // namespace taleno::updater
