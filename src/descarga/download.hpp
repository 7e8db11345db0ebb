// Resumable download of one file into a local destination.
//
// The destination file is the whole resume state: its length when an attempt
// starts is what is already held. An attempt asks HEAD for the size, resumes
// with an open-ended Range, and streams the body to the file. Transient
// failures are retried after a pause; six failures in a row that add nothing
// to the destination give up, and an attempt that added bytes starts that
// count again. Permanent answers (4xx other than 408 and 429) give up at once.
// The destination is never deleted on giving up: the next call resumes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "http/client.hpp"

namespace taleno {

// What a download reports to its caller.
struct DownloadProgress {
  std::uint64_t received = 0;       // bytes of the file now in the destination (resume offset included)
  std::uint64_t expected = 0;       // total size of the file; 0 when unknown
  std::uint64_t bytes_per_sec = 0;  // rate since the previous periodic report
  bool operator==(const DownloadProgress&) const = default;
};

// Called on the downloading thread; it cannot fail the download.
using DownloadCallback = std::function<void(const DownloadProgress&)>;

// The routine's timings; tests shorten them.
struct DownloadTimings {
  std::chrono::milliseconds retry_pause{std::chrono::seconds(5)};
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};  // longest wait for one body chunk
  std::chrono::milliseconds report_every{500};                      // periodic progress reports
};

// Brings the file at `url` into `dest`. On failure the error's outer message
// is "No se pudo descargar {url}" and `dest` keeps what was written.
Result<void> download_resumable(const http::Client& client, std::string_view url, const std::filesystem::path& dest,
                                const DownloadCallback& on_progress, const DownloadTimings& timings = {});

// The length of the file at `path` (links followed), 0 when it does not exist
// or cannot be inspected.
std::uint64_t file_len_or_zero(const std::filesystem::path& path);

// A header's value as an unsigned 64-bit number: visible ASCII or tabs only,
// trimmed, an optional '+', then decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_header_u64(const http::Response& response, std::string_view name);

// One attempt's failure; `http` holds the HTTP client's error it came from.
struct AttemptError {
  Error error;
  std::optional<http::HttpError> http;
};

// True only for the client's status error with a status from 400 to 499
// other than 408 and 429.
bool is_permanent_http_error(const AttemptError& e);

// "No se pudo descargar {url}" around `e`.
Error download_context(Error e, std::string_view url);

// Bytes per second over `elapsed`, truncated toward zero; 0 when negative or
// undefined (nothing over no time), the largest value when it does not fit.
std::uint64_t transfer_rate(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace taleno
