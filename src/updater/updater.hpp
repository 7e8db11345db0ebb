// The self-updater: checks the update feed, downloads a newer release with
// progress callbacks, verifies its minisign signature and installs it in
// place of the running application bundle.
//
//   UpdaterSettings settings{{endpoint_site, endpoint_release}, pubkey};
//   UpdaterTarget target{.bundle = running_bundle()};
//   Updater u = TRY(Updater::build(settings, target));
//   std::optional<Update> up = TRY(u.check());
//   if (up) TRY(u.download_and_install(*up, on_chunk, on_finish));
//
// Endpoints are tried in order: the first one that answers 2xx with a
// manifest that fits is used (204, or a version not above
// `current_version`, means "no update"). A manifest fits when it has a
// package for this build's platform at an HTTPS address, whose signature's
// trusted comment names that version and platform (release_trust.hpp);
// otherwise the next endpoint is asked, and when none fits the check fails
// with the last endpoint's error.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "deploy/settings.hpp"
#include "updater/download.hpp"

namespace taleno::updater {

// What the application context says about the feed.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;                  // base64 text of a minisign public-key file
  // Plain HTTP to a loopback address is accepted besides HTTPS, for the
  // endpoints, the package and every redirect (a deployment setting: the
  // demo and test deployments; never the product).
  bool loopback_http = false;
};

inline constexpr std::chrono::seconds kDefaultFeedDeadline{30};

// What the running application says about itself.
struct UpdaterTarget {
  std::string current_version{deploy::settings().version};
  std::string target;                  // empty: build_target()
  std::filesystem::path bundle;        // the installed application bundle to replace
  std::filesystem::path executable;    // the running executable, inside `bundle` (or `bundle` itself)
  std::string user_agent;              // empty: "TalenoLauncher-Updater/{current_version}"
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
  // Longest a manifest may take, from the start of the connection to its
  // last byte, at each endpoint: a feed that trickles cannot hold the check.
  std::chrono::milliseconds feed_deadline{kDefaultFeedDeadline};
  // Lowest rate of the package download (DownloadOptions).
  std::uint64_t lowest_rate = kDefaultLowestRate;
  std::chrono::seconds lowest_rate_window = kDefaultLowestRateWindow;
  // Largest package downloaded; the download is kept in a file beside the bundle.
  std::uint64_t max_package_size = kDefaultMaxPackageSize;
};

// Largest manifest read from an endpoint.
inline constexpr std::uint64_t kMaxManifestSize = 1024 * 1024;

struct Update {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails when there is no endpoint, an endpoint is not an HTTPS address
  // (or a loopback HTTP one, when allowed), the public key does not parse, or
  // the running version is not a version.
  static Result<Updater> build(UpdaterSettings settings, UpdaterTarget target);

  Result<std::optional<Update>> check() const;

  // Refuses a bundle this user cannot replace (check_can_install) and checks
  // the signature's trusted comment again (both before any request),
  // downloads the package into a file (callbacks as download_package),
  // verifies it against the public key, then installs it (install_package).
  // Nothing is installed unless the signature matches.
  Result<void> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                    const FinishCallback& on_finish) const;

  const UpdaterTarget& target() const { return target_; }

 private:
  Updater(UpdaterSettings settings, UpdaterTarget target) : settings_(std::move(settings)), target_(std::move(target)) {}
  UpdaterSettings settings_;
  UpdaterTarget target_;
};

}  // namespace taleno::updater
