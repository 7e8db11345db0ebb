/*
 * Runs a loopback server on its own thread that accepts connections and never answers. A poll loop
 * watches a wake pipe, the listener and every accepted socket. The destructor writes to the pipe
 * so the loop ends, and then closes everything.
 */
#include "support/silent_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace taleno::testing {

SilentServer::SilentServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("SilentServer: cannot listen on 127.0.0.1");
  // bind used port 0, so the port the kernel chose is read back through getsockname.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
}

std::string SilentServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void SilentServer::serve() {
  std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
  for (;;) {
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        fds.push_back({c, POLLIN, 0});
        ++accepted_;
      }
    }
    for (size_t i = 2; i < fds.size();) {
      char buf[4096];
      // A read of zero or an error means the peer closed or failed: the socket is closed and
      // erased, and i stays put because the next element has moved into its slot.
      if (fds[i].revents && read(fds[i].fd, buf, sizeof buf) <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
}

}  // namespace taleno::testing
