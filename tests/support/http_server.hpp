// An in-process HTTP server for tests: cpp-httplib on 127.0.0.1, on a free
// port (or a given one), running on its own thread from construction to destruction.
//
// Routes are exact paths, per method, and may be added or replaced while the
// server runs. A GET route also answers HEAD unless a HEAD route of its own is
// set (the body is then left out, its length kept). The server does no Range
// handling of its own: a route sees the Range header and answers what it
// likes; `file_route` gives the usual behaviour and its faults on request.
//
// Every request is recorded (method, path, Range), for tests that count what
// reached the server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace taleno::testing {

struct SeenRequest {
  std::string method;  // "GET", "HEAD"
  std::string path;
  std::string range;   // the Range header, empty when absent
  httplib::Headers headers;
};

class HttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // On `port` of 127.0.0.1, or on a free one when it is 0 (throws when it cannot bind).
  explicit HttpServer(int port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" and that followed by `path` (which starts with '/').
  std::string base_url() const;
  std::string url(std::string_view path) const;

  // Sets the route for one method ("GET" or "HEAD") and path.
  void on(std::string method, std::string path, Handler handler);
  void on_get(std::string path, Handler handler) { on("GET", std::move(path), std::move(handler)); }
  void on_head(std::string path, Handler handler) { on("HEAD", std::move(path), std::move(handler)); }
  void remove(std::string_view method, std::string_view path);

  std::vector<SeenRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Sleeps for `d`, returning early (false) when the server is being stopped;
  // for handlers that stall.
  bool pause(std::chrono::milliseconds d) const;

  httplib::Server& raw() { return *server_; }

  struct Routes;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::shared_ptr<Routes> routes_;
  std::thread thread_;
  int port_ = 0;
};

// How a file route misbehaves; the defaults give a well-behaved server.
struct FileFaults {
  bool ignore_range = false;         // answer 200 with the whole file to a ranged request
  bool range_from_zero = false;      // answer 206 to any range, but with the bytes (and Content-Range) from 0
  std::optional<std::uint64_t> total_in_416{};  // the "/N" of a 416's Content-Range (default: the real size)
  bool no_length = false;            // send the body without Content-Length (chunked)
  std::optional<std::uint64_t> cut_after{};     // announce the full length but close after this many body bytes
  std::chrono::milliseconds stall_before{0};   // stall after the head, before the first body byte
  std::optional<std::uint64_t> stall_after{};    // stall (until stop) after this many body bytes
  std::size_t piece = 64 * 1024;     // bytes written per provider call
  std::chrono::milliseconds piece_delay{0};    // pause between pieces (a slow server)
};

// A GET handler serving `content` as a file: Range "bytes=N-" gives 206 with
// Content-Range "bytes N-(size-1)/size", N at or past the end gives 416 with
// "bytes */size"; with the faults above.
HttpServer::Handler file_route(const HttpServer& server, std::string content, FileFaults faults = {});

// A handler answering `status` with `body` (text/plain).
HttpServer::Handler status_route(int status, std::string body = {});

// Deterministic test content of `size` bytes (differs for different seeds).
std::string make_content(std::size_t size, std::uint32_t seed = 1);

}  // namespace taleno::testing
