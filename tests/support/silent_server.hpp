// A server on 127.0.0.1 that accepts every connection and then never
// answers: it reads and drops what the client sends and keeps the connection
// open until it is destroyed. For the limits on waiting for an answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace taleno::testing {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path` (which starts with '/').
  std::string url(std::string_view path) const;
  // Connections accepted so far.
  std::size_t accepted() const { return accepted_; }

 private:
  void serve();
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace taleno::testing
