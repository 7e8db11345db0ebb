// At most one running copy per user: a Unix socket named after the bundle
// identifier in the user's runtime folder (mode 0600), and beside it a lock
// file that the running copy holds (flock) for its whole life. A launch
// first asks the socket; when nobody answers it takes the lock, and only
// the holder of the lock may replace the socket's name and listen on it, so
// two launches at the same moment cannot both become the running copy. A
// second launch hands over its arguments and working folder, waits for the
// running copy's "ok", and ends; the running copy accepts only peers of its
// own user (SO_PEERCRED) and serves every connection on its own thread, a
// bounded number at once. The folder and the lock are used only when they
// belong to this user alone (private_folder.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"

namespace taleno::shell {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

struct SingleInstanceLimits {
  // Total time a connection may take to deliver its launch; a silent or
  // slow client is dropped then, and never holds up the others.
  std::chrono::milliseconds serve_deadline{5000};
  // How long a second launch waits for the running copy's "ok", asking
  // again while the copy answers that it is busy.
  std::chrono::milliseconds answer_wait{5000};
  // How long a launch keeps asking while another copy holds the lock but
  // does not answer yet (it is between taking the lock and listening).
  std::chrono::milliseconds claim_wait{10000};
  // At most this many connections are served at once; one beyond them is
  // told "busy" and closed straight away, so a flood of idle clients uses
  // up neither threads nor descriptors.
  std::size_t max_connections = 16;
  // After an accept that failed for want of resources (descriptors,
  // buffers), the listener waits this long and accepts again.
  std::chrono::milliseconds accept_pause{100};
};

class SingleInstance {
 public:
  using Callback = std::function<void(const SecondLaunch&)>;

  // The socket path for `identifier` in `runtime_dir`.
  static std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, const std::string& identifier);
  // The lock file beside the socket.
  static std::filesystem::path lock_path(const std::filesystem::path& socket);

  // Hands `launch` to a running copy listening on `path`. True when it
  // confirmed the launch (this launch must then end), false when no copy is
  // listening, an error when one was reached but did not confirm. A copy
  // serving as many launches as it takes at once answers "busy": the launch
  // is sent again, within the same wait. Texts that are not UTF-8 are sent
  // with their invalid bytes replaced.
  static Result<bool> hand_over(const std::filesystem::path& path, const SecondLaunch& launch,
                                const SingleInstanceLimits& limits = {});

  // Becomes the running copy; the caller holds the lock (`lock`, kept for
  // the life of the guard). Binds `path`, replacing a name left behind by a
  // copy that died, and calls `callback` on a thread of its own for every
  // later launch.
  static Result<SingleInstance> listen(const std::filesystem::path& path, Fd lock, Callback callback,
                                       const SingleInstanceLimits& limits = {});

  SingleInstance(SingleInstance&&) = default;
  SingleInstance& operator=(SingleInstance&&) = default;

 private:
  SingleInstance() = default;
  std::shared_ptr<Fd> socket_;
  std::shared_ptr<Fd> lock_;
};

// Either hands over to a running copy (true) or becomes it (`guard` set).
// The folder of `path` is checked first (created when missing): one that is
// not this user's alone is an error that names it.
Result<bool> claim_single_instance(const std::filesystem::path& path, const SecondLaunch& launch,
                                   SingleInstance::Callback callback, std::optional<SingleInstance>& guard,
                                   const SingleInstanceLimits& limits = {});

}  // namespace taleno::shell
