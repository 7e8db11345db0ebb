// At most one running copy per user: a Unix socket named after the bundle
// identifier in the user's runtime folder (mode 0600). A second launch
// connects, hands over its arguments and working folder, and ends; the
// running copy accepts only peers of its own user (SO_PEERCRED).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"

namespace taleno::shell {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  using Callback = std::function<void(const SecondLaunch&)>;

  // The socket path for `identifier` in `runtime_dir`.
  static std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, const std::string& identifier);

  // Hands `launch` to a running copy listening on `path`. True when one took
  // it (this launch must then end), false when no copy is running.
  static Result<bool> hand_over(const std::filesystem::path& path, const SecondLaunch& launch);

  // Becomes the running copy: binds `path` (a stale socket is replaced) and
  // calls `callback` on a runtime task for every later launch.
  static Result<SingleInstance> listen(const std::filesystem::path& path, Callback callback);

  SingleInstance(SingleInstance&&) = default;
  SingleInstance& operator=(SingleInstance&&) = default;

 private:
  SingleInstance() = default;
  std::shared_ptr<Fd> socket_;
};

// Either hands over to a running copy (true) or becomes it (`guard` set).
Result<bool> claim_single_instance(const std::filesystem::path& path, const SecondLaunch& launch,
                                   SingleInstance::Callback callback, std::optional<SingleInstance>& guard);

}  // namespace taleno::shell
