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
// manifest that fits is used (204 means "no update"); when none does, the
// check fails with the last endpoint's error. An update is offered only when
// the manifest's version is newer than `current_version`.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "updater/download.hpp"

namespace taleno::updater {

// What the application context says about the feed.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;                  // base64 text of a minisign public-key file
};

// What the running application says about itself.
struct UpdaterTarget {
  std::string current_version = "0.6.1";
  std::string target;                  // empty: build_target()
  std::filesystem::path bundle;        // the installed application bundle to replace
  std::filesystem::path executable;    // the running executable, inside `bundle` (or `bundle` itself)
  std::string user_agent = "TalenoLauncher-Updater/0.6.1";
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
};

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
  // Fails when there is no endpoint, an endpoint is not an http(s) address,
  // the public key does not parse, or the running version is not a version.
  static Result<Updater> build(UpdaterSettings settings, UpdaterTarget target);

  Result<std::optional<Update>> check() const;

  // Refuses a bundle this user cannot replace (check_can_install), then
  // downloads the package (callbacks as download_package), verifies it
  // against the public key and installs it (install_package). Nothing is
  // installed unless the signature matches.
  Result<void> download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                    const FinishCallback& on_finish) const;

  const UpdaterTarget& target() const { return target_; }

 private:
  Updater(UpdaterSettings settings, UpdaterTarget target) : settings_(std::move(settings)), target_(std::move(target)) {}
  UpdaterSettings settings_;
  UpdaterTarget target_;
};

}  // namespace taleno::updater
