/*
 * Downloads a URL to a file, resuming across failed attempts. Each attempt learns the server's
 * size from HEAD, compares it with the file on disk, and sends a GET with a Range starting at the
 * current length. The answer's status and Content-Range decide whether to append, rewrite or stop
 * as complete. stream_body writes chunks straight to the file and reports progress at most once
 * per report_every. download_resumable keeps retrying while failed attempts grow the file, and
 * stops on a permanent 4xx or after too many attempts in a row without growth.
 */
#include "descarga/download.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "descarga/dest_file.hpp"
#include "descarga/range_total.hpp"

namespace taleno {
namespace {

constexpr std::string_view kTarget = "taleno_launcher::descarga";
constexpr std::string_view kMismatch = "lo descargado no coincide con el archivo del servidor; se empieza de nuevo";

using Clock = std::chrono::steady_clock;
using AttemptResult = std::expected<void, AttemptError>;

std::unexpected<AttemptError> fail(Error e) { return std::unexpected(AttemptError{std::move(e), std::nullopt}); }
// A stalled transfer's error is wrapped with a stall message. The HttpError is kept so
// is_permanent_http_error can check its status.
std::unexpected<AttemptError> fail(http::HttpError e) {
  Error err = http::to_error(e);
  if (e.stalled) err = Error("la descarga se quedo detenida").caused_by(std::move(err));
  return std::unexpected(AttemptError{std::move(err), std::move(e)});
}

AttemptResult remove_dest(const std::filesystem::path& dest) {
  std::error_code ec;
  std::filesystem::remove(dest, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

// The destination no longer matches the server's file: start again from 0.
AttemptResult start_over(const std::filesystem::path& dest) {
  if (auto r = remove_dest(dest); !r) return r;
  return fail(Error(std::string(kMismatch)));
}

// Streams the body into `file`, reporting at most once per `report_every`.
AttemptResult stream_body(http::Transfer& transfer, DestFile& file, DownloadProgress& progress,
                          const DownloadCallback& on_progress, const DownloadTimings& timings) {
  auto last_report = Clock::now();
  std::uint64_t since_report = 0;
  for (;;) {
    // The deadline is renewed for each chunk, so stall_limit bounds the gap between chunks, not
    // the whole download.
    auto chunk = transfer.next_chunk(Clock::now() + timings.stall_limit);
    if (!chunk) return fail(Error("Se corto la descarga").caused_by(http::to_error(chunk.error())));
    switch (chunk->kind) {
      case http::Chunk::Kind::timed_out:
        return fail(Error("la descarga se quedo detenida"));
      case http::Chunk::Kind::end:
        return {};
      case http::Chunk::Kind::data:
        break;
    }
    if (auto w = file.write_all(chunk->bytes); !w) return fail(std::move(w).error());
    progress.received += chunk->bytes.size();
    since_report += chunk->bytes.size();
    const auto now = Clock::now();
    // Example: with report_every at 1s, chunks arriving every 200ms trigger a report about every
    // fifth chunk, covering the bytes received since the last report.
    if (now - last_report >= timings.report_every) {
      progress.bytes_per_sec = transfer_rate(since_report, now - last_report);
      since_report = 0;
      last_report = now;
      on_progress(progress);
    }
  }
}

AttemptResult attempt(const http::Client& client, std::string_view url, const std::filesystem::path& dest,
                      const DownloadCallback& on_progress, const DownloadTimings& timings) {
  // A failed or unusable HEAD only means the size is unknown.
  // Both requests wait for their answer's head no longer than for a chunk.
  std::optional<std::uint64_t> head_size;
  if (auto head = client.send({http::Method::head, std::string(url), {}, timings.stall_limit});
      head && head->status() >= 200 && head->status() <= 299)
    head_size = parse_header_u64(head->response(), "Content-Length");

  // A missing file counts as length 0, which means a full download with no Range header.
  const std::uint64_t size = file_len_or_zero(dest);
  std::uint64_t offset = size;
  if (head_size) {
    // An equal length is taken as already complete, and no GET is sent.
    if (size == *head_size) {
      on_progress({size, size, 0});
      return {};
    }
    // A local file longer than the server's cannot be a prefix of it, so it is removed and the
    // download restarts from 0.
    if (size > *head_size) {
      if (auto r = remove_dest(dest); !r) return r;
      offset = 0;
    }
  }

  std::vector<http::Header> headers;
  if (offset != 0) headers.push_back({"Range", fmt::format("bytes={}-", offset)});
  auto sent = client.send({http::Method::get, std::string(url), std::move(headers), timings.stall_limit});
  if (!sent) return fail(std::move(sent).error());
  http::Transfer& transfer = *sent;
  const int status = transfer.status();

  // 416 means the range starts past the end. If the reported total equals the offset, the file is
  // already whole. Otherwise it is removed and the attempt fails, so the next attempt restarts
  // from 0.
  if (status == 416) {
    if (content_range_total(transfer.response()) == offset) {
      on_progress({offset, offset, 0});
      return {};
    }
    return start_over(dest);
  }
  if (auto s = transfer.error_for_status(); !s) return fail(std::move(s).error());

  // A 200 to a ranged request carries the whole file, so the file is rewritten from 0 rather than
  // appended to.
  const bool append = status == 206 && offset != 0;
  if (append) {
    // A 206 that starts anywhere but the offset would splice the wrong bytes
    // into the file (a cache answering from 0, a wrong range); one without a
    // Content-Range does not say where it starts, which a single range must.
    if (content_range_first(transfer.response()) != offset) return start_over(dest);
  }
  const std::uint64_t start = append ? offset : 0;
  DownloadProgress progress{start, 0, 0};
  // A 206's Content-Length covers only the remainder, so start is added. Example: offset 300 and
  // length 700 give an expected 1000.
  if (head_size)
    progress.expected = *head_size;
  else if (auto len = transfer.response().content_length)
    progress.expected = *len + start;

  auto opened = DestFile::open(dest, append ? DestFile::Mode::append : DestFile::Mode::rewrite);
  if (!opened) return fail(std::move(opened).error());
  DestFile& file = *opened;

  if (auto r = stream_body(transfer, file, progress, on_progress, timings); !r) return r;
  // The close is checked because a write error can surface only when the descriptor closes.
  if (auto c = file.close(); !c) return fail(std::move(c).error());
  on_progress(progress);
  // expected 0 means the size is unknown, so no length check is made.
  if (progress.expected != 0 && progress.expected != progress.received)
    return fail(Error(fmt::format("la descarga quedo incompleta ({} de {} bytes)", progress.received, progress.expected)));
  return {};
}

}  // namespace

std::uint64_t file_len_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

bool is_permanent_http_error(const AttemptError& e) {
  if (!e.http || e.http->kind != http::HttpError::Kind::status) return false;
  const int s = e.http->status;
  // 408 and 429 are 4xx codes that invite a retry, so they do not end the download.
  return s >= 400 && s <= 499 && s != 408 && s != 429;
}

Error download_context(Error e, std::string_view url) {
  return Error(fmt::format("No se pudo descargar {}", url)).caused_by(std::move(e));
}

Result<void> download_resumable(const http::Client& client, std::string_view url, const std::filesystem::path& dest,
                                const DownloadCallback& on_progress, const DownloadTimings& timings) {
  std::uint32_t retries = 0;
  for (;;) {
    const std::uint64_t before = file_len_or_zero(dest);
    auto result = attempt(client, url, dest, on_progress, timings);
    if (result) return {};
    AttemptError& err = result.error();
    if (is_permanent_http_error(err)) return std::unexpected(download_context(std::move(err.error), url));
    // Growth resets retries to 1, so the next five attempts in a row that add nothing end the
    // download. From a fresh start, it takes six failures with no growth.
    if (file_len_or_zero(dest) > before) {
      retries = 1;
    } else if (++retries >= 6) {
      return std::unexpected(download_context(std::move(err.error), url));
    }
    LOG_WARN(kTarget, "Descarga de {} interrumpida ({}); se reanuda", url, err.error.chain());
    std::this_thread::sleep_for(timings.retry_pause);
  }
}

}  // namespace taleno
