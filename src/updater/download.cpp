/*
 * Builds an HTTP client limited to HTTPS, or also plain loopback HTTP when allowed, trusting the
 * system certificate store, then sends one GET and streams the body into a PackageFile. The status
 * and the announced length are checked before the PackageFile is created, so a refused answer
 * makes no file. Each chunk waits at most the stall limit and is checked against the room left
 * before on_chunk reports it and append writes it. on_finish runs only after the end chunk.
 */
#include "updater/download.hpp"

#include <fmt/format.h>

#include "http/client.hpp"

namespace taleno::updater {

Result<PackageFile> download_package(const std::string& url, const std::filesystem::path& folder,
                                     const DownloadOptions& options, const ChunkCallback& on_chunk,
                                     const FinishCallback& on_finish) {
  http::ClientOptions client_options;
  client_options.user_agent = options.user_agent;
  client_options.trust = http::Trust::system;
  client_options.schemes = options.loopback_http ? http::Schemes::https_and_loopback_http : http::Schemes::https_only;
  // Bounds the wait for the answer's head; the body's chunks below have their own.
  client_options.stall_timeout = options.stall_limit;
  client_options.lowest_rate = http::LowestRate{options.lowest_rate, options.lowest_rate_window};
  http::Client client = TRY(http::Client::create(std::move(client_options)));

  http::Transfer transfer = TRY(client.get(url, {{"Accept", "application/octet-stream"}}));
  const http::Response& response = transfer.response();
  if (response.status < 200 || response.status > 299) {
    // An empty reason phrase falls back to the standard one for the code; if that is empty too,
    // the message carries only the number.
    std::string reason = response.reason.empty() ? std::string(http::canonical_reason(response.status)) : response.reason;
    std::string status = reason.empty() ? std::to_string(response.status) : fmt::format("{} {}", response.status, reason);
    return std::unexpected(Error(fmt::format("Download request failed with status: {}", status)));
  }
  std::optional<std::uint64_t> announced = response.content_length;
  if (announced && *announced > options.max_size)
    return std::unexpected(Error(fmt::format("El paquete de la actualizacion anuncia {} bytes, mas de los {} admitidos",
                                             *announced, options.max_size)));

  PackageFile package = TRY(PackageFile::create(folder));
  for (;;) {
    // The deadline is taken afresh for each chunk, so the stall limit bounds each gap between
    // chunks, not the whole download; a slow steady trickle is left to the lowest rate set on the
    // client.
    http::Chunk chunk = TRY(transfer.next_chunk(std::chrono::steady_clock::now() + options.stall_limit));
    if (chunk.kind == http::Chunk::Kind::end) break;
    if (chunk.kind == http::Chunk::Kind::timed_out)
      return std::unexpected(Error(fmt::format("the download of {} stalled for more than {} s", url,
                                               options.stall_limit.count() / 1000.0)));
    // Subtracting from max_size cannot overflow, because each earlier chunk passed this check, so
    // size() never exceeds max_size. With max 100 and 90 kept, a 20-byte chunk fails since 20 >
    // 10.
    if (chunk.bytes.size() > options.max_size - package.size())
      return std::unexpected(
          Error(fmt::format("El paquete de la actualizacion pasa de los {} bytes admitidos", options.max_size)));
    // Progress is reported before the write, so a chunk whose append then fails has already been
    // counted.
    on_chunk(chunk.bytes.size(), announced);
    TRY(package.append(chunk.bytes));
  }
  on_finish();
  return package;
}

}  // namespace taleno::updater
