#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "shell/private_folder.hpp"

namespace taleno::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "taleno_launcher";
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::string_view kConfirm = "ok";
// What a connection beyond those served at once gets before it is closed:
// the launch tries again.
constexpr std::string_view kBusy = "busy";
// The launcher's own folder in the user's cache folder, used without a
// runtime folder.
constexpr const char* kOwnCacheFolder = "taleno-launcher";
constexpr const char* kNotHandedOver = "No se pudo pasar el arranque a la copia en marcha";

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

// Milliseconds left until `deadline` (0 once it passed), as poll takes them.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Sends all of `data` before `deadline`, whether the socket blocks or not.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (Clock::now() >= deadline) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, std::max(1, millis_until(deadline)));
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes its side (or resets), or nothing
// when the deadline passes first (however the bytes trickle in), when it
// keeps silent for `silence` (if given), or when it sends too much.
std::optional<std::string> read_until_end(int fd, Clock::time_point deadline, std::size_t limit,
                                          std::optional<std::chrono::milliseconds> silence = std::nullopt) {
  std::string out;
  char buf[4096];
  auto quiet_until = silence ? Clock::now() + *silence : deadline;
  for (;;) {
    const Clock::time_point until = std::min(deadline, quiet_until);
    if (Clock::now() >= until) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, std::max(1, millis_until(until)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadlines are looked at again
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A peer that closed without reading all that was sent to it ends the
    // stream with a reset instead of an end: what it sent before still counts
    // (a copy that answers "busy" closes with the launch unread).
    if (n < 0 && errno == ECONNRESET) return out;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
    if (silence) quiet_until = Clock::now() + *silence;
  }
}

// JSON text of `value`; bytes that are not UTF-8 are replaced.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The launch as one message the running copy takes whole: the working
// folder and the arguments, from the first, as many as fit in kMaxMessage
// bytes. The running copy reads neither (it only needs to know that it was
// started again), so a long list is cut rather than refused.
std::string launch_message(const SecondLaunch& launch) {
  nlohmann::json msg = {{"args", nlohmann::json::array()}, {"cwd", launch.cwd}};
  if (json_text(msg).size() > kMaxMessage) msg["cwd"] = "";
  std::size_t size = json_text(msg).size();
  for (const std::string& arg : launch.args) {
    const std::size_t more = json_text(arg).size() + (msg["args"].empty() ? 0 : 1);
    if (size + more > kMaxMessage) break;
    msg["args"].push_back(arg);
    size += more;
  }
  return json_text(msg);
}

std::optional<SecondLaunch> parse_launch(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  SecondLaunch launch;
  if (auto it = doc.find("args"); it != doc.end() && it->is_array()) {
    for (const auto& a : *it)
      if (a.is_string()) launch.args.push_back(a.get<std::string>());
  }
  if (auto it = doc.find("cwd"); it != doc.end() && it->is_string()) launch.cwd = it->get<std::string>();
  return launch;
}

void serve_one(const Fd& conn, const SingleInstance::Callback& callback, const SingleInstanceLimits& limits) {
  if (!peer_is_same_user(conn.get())) {
    LOG_WARN(kTarget, "Conexion de otro usuario rechazada");
    return;
  }
  const auto deadline = Clock::now() + limits.serve_deadline;
  std::optional<std::string> text = read_until_end(conn.get(), deadline, kMaxMessage, limits.read_timeout);
  std::optional<SecondLaunch> launch = text ? parse_launch(*text) : std::nullopt;
  if (!launch) {
    LOG_WARN(kTarget, "Arranque de otra copia incompleto, descartado");
    return;
  }
  callback(*launch);
  write_all(conn.get(), kConfirm, deadline);
}

// Accepts for the life of the process. An accept that fails for want of
// descriptors or buffers is tried again after a pause (warned about once):
// ending here would leave the name bound with nobody answering, and every
// later launch would wait and fail. Connections beyond the limit are told
// "busy" and closed at once; a real launch then asks again.
void accept_loop(std::shared_ptr<Fd> socket, std::shared_ptr<const SingleInstance::Callback> serve,
                 SingleInstanceLimits limits) {
  auto serving = std::make_shared<std::atomic<std::size_t>>(0);
  bool warned_error = false, warned_full = false;
  for (;;) {
    const int c = ::accept4(socket->get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (!std::exchange(warned_error, true)) {
        LOG_WARN(kTarget, "La instancia unica no pudo aceptar una conexion ({}); lo intenta de nuevo",
                 os_error_text(err));
      }
      std::this_thread::sleep_for(limits.accept_pause);
      continue;
    }
    Fd conn(c);
    if (serving->load() >= limits.max_connections) {
      if (!std::exchange(warned_full, true)) {
        LOG_WARN(kTarget, "Demasiadas conexiones a la vez con la instancia unica; las que sobran se cierran");
      }
      // A fresh socket's buffer takes the note without waiting.
      (void)::send(conn.get(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    serving->fetch_add(1);
    try {
      std::thread([conn = std::move(conn), serve, serving, limits]() mutable {
        serve_one(conn, *serve, limits);
        // The place is free before the peer sees the end of the connection.
        serving->fetch_sub(1);
        conn.reset();
      }).detach();
    } catch (const std::system_error& e) {
      serving->fetch_sub(1);
      LOG_WARN(kTarget, "Arranque de otra copia sin atender: {}", e.what());
    }
  }
}

// The lock beside the socket, taken without waiting; nothing when another
// copy holds it.
Result<std::optional<Fd>> try_lock(const std::filesystem::path& socket) {
  Fd fd = TRY(open_private_file(SingleInstance::lock_path(socket)));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK || errno == EINTR) return std::optional<Fd>();
    return std::unexpected(Error(last_os_error_text()));
  }
  return std::optional<Fd>(std::move(fd));
}

}  // namespace

std::filesystem::path single_instance_folder(const char* runtime_dir, const std::filesystem::path& cache_dir) {
  if (runtime_dir && *runtime_dir) return runtime_dir;
  return cache_dir / kOwnCacheFolder;
}

std::filesystem::path SingleInstance::socket_path(const std::filesystem::path& runtime_dir,
                                                  const std::string& identifier) {
  return runtime_dir / (identifier + ".sock");
}

std::filesystem::path SingleInstance::lock_path(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  lock += ".lock";
  return lock;
}

Result<bool> SingleInstance::hand_over(const std::filesystem::path& path, const SecondLaunch& launch,
                                       const SingleInstanceLimits& limits) {
  sockaddr_un addr = TRY(address_of(path));
  const std::string text = launch_message(launch);
  const auto deadline = Clock::now() + limits.answer_wait;
  for (;;) {
    // Non-blocking: a copy whose queue of connections is full (it accepts
    // too slowly, or not at all) would hold a blocking connect for ever.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return std::unexpected(Error(last_os_error_text()));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      if (err == ENOENT || err == ECONNREFUSED) return false;
      if (err != EAGAIN && err != EINTR) return std::unexpected(Error(os_error_text(err)));
      if (Clock::now() >= deadline) return std::unexpected(Error("la copia en marcha no acepto la conexion a tiempo"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!peer_is_same_user(fd.get())) {
      return std::unexpected(Error("el socket de la copia en marcha es de otro usuario"));
    }
    // A copy serving as many launches as it takes at once says "busy" and
    // closes, maybe before this write ends: its note is read all the same.
    const bool sent = write_all(fd.get(), text, deadline);
    const int send_errno = errno;
    ::shutdown(fd.get(), SHUT_WR);
    std::optional<std::string> answer = read_until_end(fd.get(), deadline, 64);
    if (answer == kBusy) {
      if (Clock::now() >= deadline) return std::unexpected(Error("la copia en marcha siguio ocupada"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!sent) {
      return std::unexpected(Error("la copia en marcha no recibio el arranque").caused_by(os_error_text(send_errno)));
    }
    if (!answer) return std::unexpected(Error("la copia en marcha no contesto a tiempo"));
    if (*answer != kConfirm) return std::unexpected(Error("la copia en marcha no confirmo el arranque"));
    return true;
  }
}

Result<SingleInstance> SingleInstance::listen(const std::filesystem::path& path, Fd lock, Callback callback,
                                              const SingleInstanceLimits& limits) {
  sockaddr_un addr = TRY(address_of(path));
  auto fd = std::make_shared<Fd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd->valid()) return std::unexpected(Error(last_os_error_text()));
  // Holding the lock, no other copy listens: a name still there is left
  // over from a copy that ended without tidying up.
  ::unlink(path.c_str());
  // Only this user may connect, from the first moment the name exists.
  const mode_t old_mask = ::umask(0177);
  const int rc = ::bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return std::unexpected(Error(os_error_text(bind_errno)));
  ::chmod(path.c_str(), 0600);
  if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(Error(last_os_error_text()));

  auto serve = std::make_shared<const Callback>(std::move(callback));
  std::thread(accept_loop, fd, std::move(serve), limits).detach();
  SingleInstance guard;
  guard.socket_ = std::move(fd);
  guard.lock_ = std::make_shared<Fd>(std::move(lock));
  return guard;
}

Result<bool> claim_single_instance(const std::filesystem::path& path, const SecondLaunch& launch,
                                   SingleInstance::Callback callback, std::optional<SingleInstance>& guard,
                                   const SingleInstanceLimits& limits) {
  TRY(ensure_private_folder(path.parent_path()));
  const auto give_up = Clock::now() + limits.claim_wait;
  for (;;) {
    if (TRY_CTX(SingleInstance::hand_over(path, launch, limits), kNotHandedOver)) return true;
    std::optional<Fd> lock = TRY(try_lock(path));
    if (lock) {
      guard.emplace(TRY(SingleInstance::listen(path, std::move(*lock), std::move(callback), limits)));
      return false;
    }
    // Another copy holds the lock and is about to listen: ask it again.
    if (Clock::now() >= give_up) {
      return std::unexpected(
          Error(kNotHandedOver).caused_by("otra copia tiene el cerrojo de la instancia unica pero no contesta"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace taleno::shell
