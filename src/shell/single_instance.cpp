#include "shell/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace taleno::shell {

namespace {

constexpr const char* kTarget = "taleno_launcher";
constexpr std::size_t kMaxMessage = 64 * 1024;

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(Error(fmt::format("la ruta del socket es demasiado larga: {}", text)));
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void serve_one(Fd conn, const SingleInstance::Callback& callback) {
  if (!peer_is_same_user(conn.get())) {
    LOG_WARN(kTarget, "Conexion de otro usuario rechazada");
    return;
  }
  timeval tv{5, 0};
  setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string text = read_to_end(conn.get());
  auto doc = nlohmann::json::parse(text, nullptr, false);
  SecondLaunch launch;
  if (doc.is_object()) {
    if (auto it = doc.find("args"); it != doc.end() && it->is_array()) {
      for (const auto& a : *it)
        if (a.is_string()) launch.args.push_back(a.get<std::string>());
    }
    if (auto it = doc.find("cwd"); it != doc.end() && it->is_string()) launch.cwd = it->get<std::string>();
  }
  callback(launch);
  write_all(conn.get(), "ok");
}

}  // namespace

std::filesystem::path SingleInstance::socket_path(const std::filesystem::path& runtime_dir,
                                                  const std::string& identifier) {
  return runtime_dir / (identifier + ".sock");
}

Result<bool> SingleInstance::hand_over(const std::filesystem::path& path, const SecondLaunch& launch) {
  sockaddr_un addr = TRY(address_of(path));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(Error(last_os_error_text()));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return std::unexpected(Error(last_os_error_text()));
  }
  if (!peer_is_same_user(fd.get())) {
    return std::unexpected(Error("el socket de la copia en marcha es de otro usuario"));
  }
  nlohmann::json msg = {{"args", launch.args}, {"cwd", launch.cwd}};
  if (!write_all(fd.get(), msg.dump())) return std::unexpected(Error(last_os_error_text()));
  ::shutdown(fd.get(), SHUT_WR);
  timeval tv{5, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)read_to_end(fd.get());
  return true;
}

Result<SingleInstance> SingleInstance::listen(const std::filesystem::path& path, Callback callback) {
  sockaddr_un addr = TRY(address_of(path));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto fd = std::make_shared<Fd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return std::unexpected(Error(last_os_error_text()));
  // Only this user may connect, from the first moment the name exists.
  const mode_t old_mask = ::umask(0177);
  int rc = ::bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EADDRINUSE) {
    // A socket nobody listens on any more: a copy that ended without tidying up.
    ::unlink(path.c_str());
    rc = ::bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  const int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return std::unexpected(Error(os_error_text(bind_errno)));
  ::chmod(path.c_str(), 0600);
  if (::listen(fd->get(), 8) != 0) return std::unexpected(Error(last_os_error_text()));

  (void)spawn_task([fd, callback = std::move(callback)] {
    for (;;) {
      int c = ::accept4(fd->get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      serve_one(Fd(c), callback);
    }
  });
  SingleInstance guard;
  guard.socket_ = std::move(fd);
  return guard;
}

Result<bool> claim_single_instance(const std::filesystem::path& path, const SecondLaunch& launch,
                                   SingleInstance::Callback callback, std::optional<SingleInstance>& guard) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TRY(SingleInstance::hand_over(path, launch))) return true;
    Result<SingleInstance> listening = SingleInstance::listen(path, callback);
    if (listening) {
      guard.emplace(std::move(*listening));
      return false;
    }
    // Another copy may have bound the name between our two steps: ask again.
    if (attempt == 2) return std::unexpected(listening.error());
  }
  return false;
}

}  // namespace taleno::shell
