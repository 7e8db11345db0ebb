/*
 * Runs a cpp-httplib server whose one pre-routing hook records every request, looks up a route in
 * a shared Routes table and answers 404 when none matches. The hook and the server object share
 * that table and its mutex through a shared_ptr. The destructor flags stopping before it stops the
 * server, so handlers blocked in pause wake up. file_route builds handlers that honour or bend
 * Range requests and can stream the body in pieces.
 */
#include "support/http_server.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

namespace taleno::testing {

// mu guards handlers, seen and stopping; stop_cv wakes pause when stopping turns true.
struct HttpServer::Routes {
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler, std::less<>> handlers;
  std::vector<SeenRequest> seen;
  bool stopping = false;
  mutable std::condition_variable stop_cv;

  // The handler for one request; HEAD falls back to the GET route.
  std::optional<Handler> find(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu);
    // Returns a copy, so the handler runs with mu released and can call pause, on or remove
    // without deadlocking.
    if (auto it = handlers.find(std::pair(method, path)); it != handlers.end()) return it->second;
    if (method == "HEAD")
      if (auto it = handlers.find(std::pair(std::string("GET"), path)); it != handlers.end()) return it->second;
    return std::nullopt;
  }
};

HttpServer::HttpServer(int port) : server_(std::make_unique<httplib::Server>()), routes_(std::make_shared<Routes>()) {
  server_->set_pre_routing_handler([routes = routes_](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(routes->mu);
      routes->seen.push_back({req.method, req.path, req.get_header_value("Range"), req.headers});
    }
    // Routes answer Range requests themselves (or ignore them on purpose):
    // the library must not cut the body it is given.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = 200;
    if (auto handler = routes->find(req.method, req.path)) {
      (*handler)(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
    // Handled keeps httplib from looking for routes of its own.
    return httplib::Server::HandlerResponse::Handled;
  });
  // bind_to_any_port returns the chosen port or a negative value; a given port that fails to bind
  // becomes -1.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
  // The constructor waits until the listening thread runs, so a request sent right after
  // construction is accepted.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(routes_->mu);
    // Stopping is set under the lock and notified before stop(), so a handler stalled in pause (up
    // to an hour for stall_after) returns and the join does not wait on it.
    routes_->stopping = true;
  }
  routes_->stop_cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(routes_->mu);
  routes_->handlers[std::pair(std::move(method), std::move(path))] = std::move(handler);
}

void HttpServer::remove(std::string_view method, std::string_view path) {
  std::lock_guard lock(routes_->mu);
  routes_->handlers.erase(std::pair(std::string(method), std::string(path)));
}

std::vector<SeenRequest> HttpServer::requests() const {
  std::lock_guard lock(routes_->mu);
  return routes_->seen;
}

std::size_t HttpServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(routes_->mu);
  std::size_t n = 0;
  for (const SeenRequest& r : routes_->seen) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(routes_->mu);
  routes_->seen.clear();
}

bool HttpServer::pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(routes_->mu);
  // True when the whole duration passed; false as soon as stopping is set, including when it is
  // already set before the wait.
  return !routes_->stop_cv.wait_for(lock, d, [this] { return routes_->stopping; });
}

namespace {

// "bytes=N-" (the only form the launcher sends); nothing for other forms.
std::optional<std::uint64_t> range_start(const std::string& v) {
  // Needs at least 8 characters: "bytes=", one digit and the dash. "bytes=100-" gives 100, while
  // "bytes=-5" and "bytes=0-9" give nothing.
  if (!v.starts_with("bytes=") || !v.ends_with("-") || v.size() < 8) return std::nullopt;
  std::uint64_t n = 0;
  for (size_t i = 6; i + 1 < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
  }
  return n;
}

}  // namespace

HttpServer::Handler file_route(const HttpServer& server, std::string content, FileFaults faults) {
  auto data = std::make_shared<const std::string>(std::move(content));
  // The server is captured by reference and must outlive the handler; the content is shared, so
  // copies of the handler and its provider use one string.
  return [&server, data, faults](const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t size = data->size();
    std::uint64_t from = 0;
    if (auto start = range_start(req.get_header_value("Range")); start && !faults.ignore_range) {
      if (*start >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(faults.total_in_416.value_or(size)));
        return;
      }
      // With range_from_zero the status stays 206, but the body and Content-Range start at byte 0.
      from = faults.range_from_zero ? 0 : *start;
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }
    const bool plain = !faults.no_length && !faults.cut_after && faults.stall_before.count() == 0 &&
                       !faults.stall_after && faults.piece_delay.count() == 0;
    if (plain) {
      res.set_content(data->substr(from), "application/octet-stream");
      return;
    }
    // Body offsets below count from `from`; the provider writes one piece a call.
    // (Only a body without length is ended with done(); a sized one ends at its length.)
    auto provide = [&server, data, faults, from](size_t offset, httplib::DataSink& sink) {
      if (offset == 0 && faults.stall_before.count() > 0 && !server.pause(faults.stall_before)) return false;
      if (faults.stall_after && offset >= *faults.stall_after) {
        server.pause(std::chrono::hours(1));
        return false;
      }
      if (faults.cut_after && offset >= *faults.cut_after) return false;
      if (offset > 0 && faults.piece_delay.count() > 0 && !server.pause(faults.piece_delay)) return false;
      const std::uint64_t body = data->size() - from;
      // Each call writes at most one piece, cut short at cut_after or stall_after. With piece 256
      // and cut_after 300, offsets 0 and 256 write 256 and 44 bytes, and offset 300 closes the
      // connection.
      std::uint64_t n = std::min<std::uint64_t>(faults.piece, body - offset);
      if (faults.cut_after) n = std::min<std::uint64_t>(n, *faults.cut_after - offset);
      if (faults.stall_after) n = std::min<std::uint64_t>(n, *faults.stall_after - offset);
      if (n > 0 && !sink.write(data->data() + from + offset, n)) return false;
      if (faults.no_length && offset + n >= body) sink.done();
      return true;
    };
    if (faults.no_length) {
      res.set_chunked_content_provider("application/octet-stream", provide);
    } else {
      // The announced length is the body from `from` on; the length argument that httplib passes
      // is not used.
      res.set_content_provider(size - from, "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  };
}

HttpServer::Handler status_route(int status, std::string body) {
  return [status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // An empty body sets no content and leaves only the status.
    if (!body.empty()) res.set_content(body, "text/plain");
  };
}

std::string make_content(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The seed is mixed in once, then each byte is the top 8 bits of a linear congruential step, so
  // the same size and seed always give the same bytes.
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace taleno::testing
