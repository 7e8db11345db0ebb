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
  // Total time a connection may take to deliver its launch; a slow client
  // is dropped then, and never holds up the others.
  std::chrono::milliseconds serve_deadline{5000};
  // Longest silence of a connection before it loses its place. A launch
  // sends all it has at once, so only a client that sends nothing keeps
  // still this long; dropping it well within `answer_wait` leaves places
  // free for real launches that were told "busy".
  std::chrono::milliseconds read_timeout{1000};
  // How long a second launch may take overall: reaching the running copy
  // (whose queue of connections may be full), sending, and waiting for its
  // "ok", asking again while the copy answers that it is busy.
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

// The folder of the socket and its lock: the user's runtime folder
// (`runtime_dir`, XDG_RUNTIME_DIR, the user's alone) when it is set and not
// empty; otherwise a folder of the launcher's own in the user's cache
// folder `cache_dir`. The cache folder is shared with every other program,
// often group-writable (umask 002) or a link: only the folder the launcher
// owns is checked, not the cache folder itself.
std::filesystem::path single_instance_folder(const char* runtime_dir, const std::filesystem::path& cache_dir);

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
  // is sent again, within the same wait; a copy that does not even take the
  // connection within it is an error too. Texts that are not UTF-8 are sent
  // with their invalid bytes replaced; arguments beyond what one message
  // holds are left out (the running copy does not read them).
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
