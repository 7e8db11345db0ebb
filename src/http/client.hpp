// The launcher's HTTP client, over libcurl.
//
// One `Client` is built with its options (user agent, time-outs, which
// certificate authorities to trust) and then shared by copy: copies use the
// same connection cache, so a HEAD and the GET after it reuse one connection.
// A request is sent with `send`, which returns once the final answer's status
// and headers are known (redirects are followed, at most 10); the body is then
// pulled chunk by chunk from the `Transfer`, or read whole. Dropping a
// `Transfer` abandons the rest of its body.
//
// Proxies come from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy), as libcurl reads them. Only http and https are spoken, also on
// redirects; a client may be kept to https (ClientOptions::schemes), which
// then holds for every hop of a redirect too. TLS peers and host names are
// always verified.
//
// Every failure is an `HttpError`, which tells an answer's status error (with
// its status) from the failures of sending and reading; `to_error` turns it
// into the application's error, so TRY works on these results directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace taleno::http {

// Which certificate authorities a client trusts.
enum class Trust {
  builtin,  // the public web CA set compiled into the launcher (its own requests)
  system,   // the operating system's store (the self-updater)
};

// Which addresses a client may ask, checked on the address given and on
// every hop of a redirect, the last one included.
enum class Schemes {
  http_and_https,           // the launcher's own requests (the game's site speaks plain HTTP)
  https_only,               // the self-updater
  https_and_loopback_http,  // the self-updater of the demo and test deployments: plain HTTP
                            // also to this machine (a loopback address)
};

// The slowest an answer may come: fewer than `bytes_per_second` on average
// for `window` in a row ends the exchange (HttpError `too_slow`), so a server
// that trickles a byte now and then cannot hold a request for ever.
struct LowestRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::seconds window{0};
};

struct ClientOptions {
  std::string user_agent{};
  // Limit on establishing each connection (name lookup, TCP, TLS).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Limit on a whole exchange, from the start of the connection until the
  // last byte of the body; none when empty.
  std::optional<std::chrono::milliseconds> timeout{};
  // Longest wait for the next byte of an answer, its head as its body: a
  // server that stops sending for this long ends the exchange (HttpError
  // `stalled`). None when empty. A caller that pulls chunks with its own
  // deadline (Transfer::next_chunk) bounds those waits itself.
  std::optional<std::chrono::milliseconds> stall_timeout{std::chrono::seconds(60)};
  // None when empty.
  std::optional<LowestRate> lowest_rate{};
  Trust trust = Trust::builtin;
  Schemes schemes = Schemes::http_and_https;
};

enum class Method { get, head };

struct Header {
  std::string name{};
  std::string value{};
};

struct Request {
  Method method = Method::get;
  std::string url{};
  std::vector<Header> headers{};  // sent as given, after the client's own
  // Replaces the client's stall_timeout for this request.
  std::optional<std::chrono::milliseconds> stall_timeout{};
  // Asks for the content encodings libcurl can undo (Accept-Encoding) and
  // undoes them, for a document read whole. A body still encoded (a
  // Content-Encoding libcurl cannot undo) is refused as it is read (Kind::decode).
  // Never for a file fetched by ranges: its ranges are of the file's own bytes.
  bool decode_content = false;
};

struct HttpError {
  enum class Kind {
    builder,  // the client could not be built
    request,  // failed before the answer's head arrived (address, name, connection, TLS, time-out, redirects)
    status,   // the answer's status is 400-599 (made by Transfer::error_for_status)
    body,     // the body could not be read to its end (connection lost, time-out)
    decode,   // the body was read but is not what the caller expected
  };
  Kind kind = Kind::request;
  int status = 0;        // for Kind::status
  bool timed_out = false;  // the client's own time-out ended the exchange
  bool stalled = false;    // with timed_out: no byte came for the stall limit
  bool too_slow = false;   // with timed_out: the answer came slower than the lowest rate
  bool too_large = false;  // read_all's limit was passed
  std::string message{};   // "error sending request for url (...)", "HTTP status client error (404 Not Found) for url (...)"
  std::string detail{};    // the library's own text below it (may be empty)

  // An error of Kind::decode for a caller's parser (for example a JSON reader's text).
  static HttpError decode(std::string_view url, std::string detail);
};

// The message with `detail` as its cause.
Error to_error(const HttpError& e);

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Whether `url` may be asked under `schemes`, by its text: its scheme, and
// for plain HTTP its host (127.0.0.0/8, [::1] or "localhost"). A refusal is a
// Kind::request error whose detail is "la direccion {url} no es HTTPS".
// Every hop of a redirect is judged the same way, by its own address, before
// it is followed.
HttpResult<void> check_address(std::string_view url, Schemes schemes);

// The final answer's head.
struct Response {
  int status = 0;
  std::string reason{};     // the status line's reason phrase, as the server sent it
  std::string url{};        // the address that gave this answer (after redirects)
  std::vector<Header> headers{};  // in the order received

  // The first header of that name (names compare without case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body length the answer announces (Content-Length of a body that is
  // not chunked); nothing when unknown.
  std::optional<std::uint64_t> content_length{};
};

// One step of pulling a body.
struct Chunk {
  enum class Kind { data, end, timed_out };
  Kind kind = Kind::end;
  std::span<const char> bytes{};  // for Kind::data; valid until the next call on the transfer
};

class Transfer {
 public:
  Transfer(Transfer&&) noexcept;
  Transfer& operator=(Transfer&&) noexcept;
  ~Transfer();

  const Response& response() const;
  int status() const { return response().status; }

  // Kind::status error when the status is 400-599, else success.
  HttpResult<void> error_for_status() const;

  // Waits for the next piece of the body until `deadline`: data, the end of
  // the body, or Kind::timed_out when nothing came by then (the transfer stays
  // usable). A HEAD answer has no body: its first chunk is the end.
  HttpResult<Chunk> next_chunk(std::chrono::steady_clock::time_point deadline =
                                   std::chrono::steady_clock::time_point::max());

  // Reads the rest of the body into memory. With a limit, a body that
  // announces or reaches more bytes than that fails (Kind::body, "la
  // respuesta pasa de {limit} bytes") without being read further.
  HttpResult<std::string> read_all(std::optional<std::uint64_t> limit = std::nullopt);

  // Hands each piece of the body to `on_chunk` until the end; `on_chunk`
  // returns false to stop the transfer early (then the result is false).
  HttpResult<bool> for_each_chunk(const std::function<bool(std::span<const char>)>& on_chunk);

  struct State;

 private:
  friend class Client;
  explicit Transfer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Client {
 public:
  // Builds a client; fails with Kind::builder when libcurl cannot be set up.
  static HttpResult<Client> create(ClientOptions options);

  const ClientOptions& options() const;

  // Sends the request and waits for the final answer's head. Fails with
  // Kind::request before a head arrives; any status (also 4xx and 5xx) is an
  // answer here: see Transfer::error_for_status.
  HttpResult<Transfer> send(const Request& request) const;

  HttpResult<Transfer> get(std::string_view url, std::vector<Header> headers = {}) const;
  HttpResult<Transfer> head(std::string_view url, std::vector<Header> headers = {}) const;

  struct Shared;

 private:
  explicit Client(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The canonical reason phrase of a status ("Not Found"), empty when unknown.
std::string_view canonical_reason(int status);

}  // namespace taleno::http
