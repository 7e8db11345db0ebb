/*
 * Runs a real nginx as a child process. start writes a configuration into a fresh temporary
 * folder, spawns nginx and probes the port until it accepts a connection or the child exits, and
 * it tries a new port up to five times. kill and the destructor stop the child. access_log reads
 * back the custom log format that config writes.
 */
#include "support/nginx.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/free_port.hpp"

extern char** environ;

namespace taleno::testing {
namespace {

// A single TCP connect to loopback; success means something is listening on the port.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config(const std::filesystem::path& dir, const std::filesystem::path& root, int port,
                   const std::string& location_extra) {
  const std::string d = dir.string();
  std::ostringstream c;
  // With daemon and master_process off, the spawned pid is the process that serves, so waitpid and
  // kill reach it directly. The five log_format fields are in the order access_log reads them.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
    << "events { worker_connections 64; }\n"
    << "http {\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format taleno '$request_method $uri $http_range $status $body_bytes_sent';\n"
    << "  access_log " << d << "/access.log taleno;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  sendfile on;\n"
    << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string() << ";\n"
    << "    location / { " << location_extra << " }\n  }\n}\n";
  return c.str();
}

}  // namespace

std::optional<std::filesystem::path> nginx_program() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (::access(p, X_OK) == 0) return std::filesystem::path(p);
  return std::nullopt;
}

std::unique_ptr<Nginx> Nginx::start(const std::filesystem::path& root, const std::string& location_extra) {
  const auto program = nginx_program();
  if (!program) return nullptr;
  std::string tmpl = (std::filesystem::temp_directory_path() / "taleno-nginx-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return nullptr;
  std::unique_ptr<Nginx> n(new Nginx());
  n->dir_ = tmpl;
  std::filesystem::create_directories(n->dir_ / "tmp");

  // The port may be taken between the pick and nginx's bind: try a few.
  for (int tries = 0; tries < 5; ++tries) {
    // Each try picks a new port and rewrites the configuration before nginx is spawned.
    n->port_ = pick_free_port();
    {
      std::ofstream out(n->dir_ / "nginx.conf");
      out << config(n->dir_, std::filesystem::absolute(root), n->port_, location_extra);
    }
    // The -e option sets the error log before the configuration is read, so startup errors also
    // land in the folder.
    const std::string prefix = n->dir_.string() + "/", conf = (n->dir_ / "nginx.conf").string(),
                      err = (n->dir_ / "error.log").string(), prog = program->string();
    const char* argv[] = {prog.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr};
    if (::posix_spawn(&n->pid_, prog.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      n->pid_ = -1;
      return nullptr;
    }
    // Up to 500 probes 10 ms apart, which is about five seconds per try.
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      // The child has exited, for example because its bind failed, so this try is given up and the
      // next one uses another port.
      if (::waitpid(n->pid_, &status, WNOHANG) == n->pid_) {
        n->pid_ = -1;
        break;
      }
      if (accepts(n->port_)) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that is still running but never accepted is killed before the next try.
    if (n->pid_ > 0) n->kill();
  }
  // After five failed tries, n is released here and its destructor removes the temporary folder.
  return nullptr;
}

Nginx::~Nginx() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Nginx::kill() {
  // Because pid_ is reset to -1, calling kill again, as the destructor does, does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Nginx::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<NginxLogLine> Nginx::access_log() const {
  std::vector<NginxLogLine> out;
  std::ifstream in(dir_ / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    NginxLogLine l;
    // A line that does not yield all five fields is skipped.
    if (words >> l.method >> l.path >> l.range >> l.status >> l.bytes_sent) out.push_back(std::move(l));
  }
  return out;
}

std::vector<NginxLogLine> Nginx::access_log(std::size_t lines) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto log = access_log();
    // Returns at the deadline even when lines are still missing, so the caller has to check the
    // size.
    if (log.size() >= lines || std::chrono::steady_clock::now() >= deadline) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace taleno::testing
