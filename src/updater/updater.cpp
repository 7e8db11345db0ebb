#include "updater/updater.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "updater/package_install.hpp"
#include "updater/version.hpp"

namespace taleno::updater {
namespace {

// The manifest of one endpoint, or nothing for a 204 answer.
Result<std::optional<Manifest>> fetch_manifest(const http::Client& client, const std::string& endpoint) {
  http::Transfer transfer = TRY(client.get(endpoint, {{"Accept", "application/json"}}));
  int status = transfer.status();
  if (status == 204) return std::optional<Manifest>{};
  if (status < 200 || status > 299)
    return std::unexpected(Error(fmt::format("the update feed {} answered status {}", endpoint, status)));
  std::string body = TRY(transfer.read_all());
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected(Error(fmt::format("the update feed {} answered an unusable manifest", endpoint))
                                            .caused_by(manifest.error()));
  return std::optional<Manifest>{std::move(*manifest)};
}

}  // namespace

Result<Updater> Updater::build(UpdaterSettings settings, UpdaterTarget target) {
  if (settings.endpoints.empty()) return std::unexpected(Error("the updater has no endpoints"));
  for (const std::string& e : settings.endpoints) {
    if (!e.starts_with("https://") && !e.starts_with("http://"))
      return std::unexpected(Error(fmt::format("the update endpoint `{}` is not an http(s) address", e)));
  }
  TRY_CTX(parse_public_key(settings.pubkey), "the updater's public key is unusable");
  TRY_CTX(parse_version(target.current_version), "the running version is unusable");
  if (target.target.empty()) target.target = build_target();
  return Updater(std::move(settings), std::move(target));
}

Result<std::optional<Update>> Updater::check() const {
  http::ClientOptions options;
  options.user_agent = target_.user_agent;
  options.trust = http::Trust::system;
  options.stall_timeout = target_.stall_limit;
  http::Client client = TRY(http::Client::create(std::move(options)));

  std::optional<Error> last_error;
  std::optional<Manifest> manifest;
  bool answered = false;
  for (const std::string& endpoint : settings_.endpoints) {
    auto fetched = fetch_manifest(client, endpoint);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    manifest = std::move(*fetched);
    answered = true;
    break;
  }
  if (!answered)
    return std::unexpected(Error("could not fetch a valid release manifest from the update feed").caused_by(*last_error));
  if (!manifest) return std::optional<Update>{};

  Version current = TRY(parse_version(target_.current_version));
  if (!(manifest->version > current)) return std::optional<Update>{};
  PackageRef package = TRY(manifest->package_for(target_.target));
  return std::optional<Update>{Update{manifest->version_text, manifest->notes, manifest->pub_date, target_.target,
                                      std::move(package.url), std::move(package.signature)}};
}

Result<void> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) const {
  TRY(check_can_install(target_.bundle));
  DownloadOptions options{target_.user_agent, target_.stall_limit};
  std::vector<std::uint8_t> package = TRY(download_package(update.url, options, on_chunk, on_finish));
  TRY(verify_update_signature(package, update.signature, settings_.pubkey));
  TRY(install_package(package, target_.bundle, target_.executable));
  return {};
}

}  // namespace taleno::updater
