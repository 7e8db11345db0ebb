#include "updater/download.hpp"

#include <fmt/format.h>

#include "http/client.hpp"

namespace taleno::updater {

Result<std::vector<std::uint8_t>> download_package(const std::string& url, const DownloadOptions& options,
                                                   const ChunkCallback& on_chunk, const FinishCallback& on_finish) {
  http::ClientOptions client_options;
  client_options.user_agent = options.user_agent;
  client_options.trust = http::Trust::system;
  // Bounds the wait for the answer's head; the body's chunks below have their own.
  client_options.stall_timeout = options.stall_limit;
  http::Client client = TRY(http::Client::create(std::move(client_options)));

  http::Transfer transfer = TRY(client.get(url, {{"Accept", "application/octet-stream"}}));
  const http::Response& response = transfer.response();
  if (response.status < 200 || response.status > 299) {
    std::string reason = response.reason.empty() ? std::string(http::canonical_reason(response.status)) : response.reason;
    std::string status = reason.empty() ? std::to_string(response.status) : fmt::format("{} {}", response.status, reason);
    return std::unexpected(Error(fmt::format("Download request failed with status: {}", status)));
  }
  std::optional<std::uint64_t> announced = response.content_length;

  std::vector<std::uint8_t> package;
  for (;;) {
    http::Chunk chunk = TRY(transfer.next_chunk(std::chrono::steady_clock::now() + options.stall_limit));
    if (chunk.kind == http::Chunk::Kind::end) break;
    if (chunk.kind == http::Chunk::Kind::timed_out)
      return std::unexpected(Error(fmt::format("the download of {} stalled for more than {} s", url,
                                               options.stall_limit.count() / 1000.0)));
    on_chunk(chunk.bytes.size(), announced);
    package.insert(package.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  on_finish();
  return package;
}

}  // namespace taleno::updater
