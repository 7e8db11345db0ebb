// A real nginx for tests: started as an ordinary process (no daemon, no
// master process) on a free 127.0.0.1 port, from a temporary configuration
// whose pid file, logs and temporary folders all live in its own folder, and
// serving one static folder. The access log records, per request, the method,
// the path, the Range header, the status and the body bytes sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace taleno::testing {

struct NginxLogLine {
  std::string method;
  std::string path;
  std::string range;  // "-" when the request had none
  int status = 0;
  std::uint64_t bytes_sent = 0;  // body bytes nginx sent
};

class Nginx {
 public:
  // Starts nginx serving `root`, with `location_extra` (directives such as
  // "limit_rate 2m;") inside its one location; nothing when nginx cannot be
  // started here.
  static std::unique_ptr<Nginx> start(const std::filesystem::path& root, const std::string& location_extra = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<NginxLogLine> access_log() const;
  // The access log once it holds at least `lines` lines (nginx writes a line
  // after the answer has gone out), or as it is after two seconds.
  std::vector<NginxLogLine> access_log(std::size_t lines) const;
  // Kills the process at once (SIGKILL) and waits for it.
  void kill();

 private:
  Nginx() = default;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The nginx program, or nothing when it is not installed.
std::optional<std::filesystem::path> nginx_program();

}  // namespace taleno::testing
