// The libcurl handles behind Client and Transfer. Private to src/http: no
// other part of the launcher sees a curl type.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <optional>
#include <mutex>
#include <string>

#include "http/client.hpp"

namespace taleno::http {

// What copies of one Client share: its options and a connection, DNS and TLS
// session cache that transfers on any thread may use.
struct Client::Shared {
  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared();
};

// One request in flight: its own easy and multi handles, the answer's head as
// it is parsed, and the body bytes received but not yet handed out.
struct Transfer::State {
  std::shared_ptr<Client::Shared> shared;
  std::string url;
  bool head_request = false;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  Response response;
  bool block_has_location = false;
  bool head_ready = false;  // the final answer's head is complete
  bool done = false;        // libcurl finished (see result)
  CURLcode result = CURLE_OK;

  // The hop refused by the client's Schemes (an address that is not HTTPS).
  std::string refused_url;

  // Request::decode_content, and the Content-Encoding of the answer that
  // libcurl cannot undo (empty when none): its body is refused.
  bool decode_content = false;
  std::string undecoded_encoding;

  std::string pending;  // received body bytes not yet handed out
  bool paused = false;  // libcurl holds more body: pending was full
  std::string current;  // the bytes of the last chunk handed out

  // The stall limit of this request, and when its last byte (of a head line
  // or of the body) arrived.
  std::optional<std::chrono::milliseconds> stall;
  std::chrono::steady_clock::time_point last_bytes = std::chrono::steady_clock::now();

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Runs libcurl until the head is complete (Until::head) or body bytes are
  // pending (Until::data), the transfer ends, or `deadline` passes. Fails only
  // when libcurl's multi interface itself fails.
  enum class Until { head, data };
  HttpResult<void> pump(Until until, std::chrono::steady_clock::time_point deadline);

  // The error for a transfer that ended with `result` != CURLE_OK.
  HttpError failure(HttpError::Kind kind) const;

  // Runs libcurl until the head is complete; fails when no byte came for the
  // stall limit before that.
  HttpResult<void> wait_for_head();
  // The error for `stall` passing without a byte.
  HttpError stalled(HttpError::Kind kind) const;
};

// libcurl's CURLOPT_HEADERFUNCTION and CURLOPT_WRITEFUNCTION, with the
// transfer's State as their user data.
size_t on_header_line(char* data, size_t size, size_t n, void* user);
size_t on_body_data(char* data, size_t size, size_t n, void* user);
// libcurl's CURLOPT_PREREQFUNCTION, with the State as its user data: called
// once connected, before each request of a transfer (each hop of a
// redirect); refuses a hop the client's Schemes do not allow, judging a
// plain HTTP hop by the address it connected to.
int on_before_request(void* user, char* primary_ip, char* local_ip, int primary_port, int local_port);

// "la direccion {url} no es HTTPS".
std::string not_https_text(std::string_view url);

// Judges the target of a redirect that libcurl is about to follow: `location`
// (the Location header) resolved against the hop that answered it. False,
// with the refused address in `refused_url`, when the client's Schemes do
// not allow it; then nothing is sent to it.
bool redirect_allowed(Transfer::State& s, std::string_view location);

// The first coding of a Content-Encoding value that this libcurl cannot
// undo; empty when it can undo them all ("identity" is no coding).
std::string undecodable_coding(std::string_view content_encoding);

}  // namespace taleno::http
