/*
 * Validates the updater's settings, finds a trusted newer release across the feed endpoints, and
 * fetches, verifies and installs its package. build rejects bad settings up front and fills the
 * default target and user agent; check makes one HTTP client, asks each endpoint with
 * fetch_manifest and vets an answer with offer_of; download_and_install checks the chosen Update's
 * signed comment again, downloads beside the bundle, verifies the bytes and installs them. The key
 * and running version are parsed again in each call rather than kept.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "http/client.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "updater/package_install.hpp"
#include "updater/release_trust.hpp"
#include "updater/version.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;

http::Schemes schemes_of(const UpdaterSettings& settings) {
  return settings.loopback_http ? http::Schemes::https_and_loopback_http : http::Schemes::https_only;
}

// The client's overall limit passed: said with the limit, over the client's error.
Error past_deadline(const http::HttpError& e, const std::string& endpoint, std::chrono::milliseconds deadline) {
  // Only a plain overall timeout gets the deadline wording; stalled and too-slow transfers keep
  // the client's own error. A 30000 ms deadline prints as "30 s".
  if (!e.timed_out || e.stalled || e.too_slow) return http::to_error(e);
  return Error(fmt::format("el feed de actualizaciones {} no termino de responder en {} s", endpoint,
                           static_cast<double>(deadline.count()) / 1000.0))
      .caused_by(http::to_error(e));
}

// The manifest of one endpoint, or nothing for a 204 answer.
Result<std::optional<Manifest>> fetch_manifest(const http::Client& client, const std::string& endpoint) {
  const std::chrono::milliseconds deadline = client.options().timeout.value_or(std::chrono::milliseconds(0));
  auto sent = client.get(endpoint, {{"Accept", "application/json"}});
  if (!sent) return std::unexpected(past_deadline(sent.error(), endpoint, deadline));
  http::Transfer transfer = std::move(*sent);
  int status = transfer.status();
  // 204 is tested before the 2xx range because it lies inside it and means no update.
  if (status == 204) return std::optional<Manifest>{};
  if (status < 200 || status > 299)
    return std::unexpected(Error(fmt::format("the update feed {} answered status {}", endpoint, status)));
  // At most kMaxManifestSize (1 MiB) is read; a failed read is reported the same way as a failed
  // request.
  auto read = transfer.read_all(kMaxManifestSize);
  if (!read) return std::unexpected(past_deadline(read.error(), endpoint, deadline));
  const std::string body = std::move(*read);
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected(Error(fmt::format("the update feed {} answered an unusable manifest", endpoint))
                                            .caused_by(manifest.error()));
  return std::optional<Manifest>{std::move(*manifest)};
}

}  // namespace

Result<Updater> Updater::build(UpdaterSettings settings, UpdaterTarget target) {
  if (settings.endpoints.empty()) return std::unexpected(Error("the updater has no endpoints"));
  for (const std::string& e : settings.endpoints) {
    if (!http::check_address(e, schemes_of(settings)))
      return std::unexpected(Error(fmt::format("the update endpoint `{}` is not an HTTPS address", e)));
  }
  // Parsed here only to fail early; the values are discarded and parsed again where they are used.
  TRY_CTX(parse_public_key(settings.pubkey), "the updater's public key is unusable");
  TRY_CTX(parse_version(target.current_version), "the running version is unusable");
  if (target.target.empty()) target.target = build_target();
  // For version 0.6.2 the agent becomes "TalenoLauncher-Updater/0.6.2".
  if (target.user_agent.empty()) target.user_agent = "TalenoLauncher-Updater/" + target.current_version;
  return Updater(std::move(settings), std::move(target));
}

Result<std::optional<Update>> Updater::check() const {
  http::ClientOptions options;
  options.user_agent = target_.user_agent;
  options.trust = http::Trust::system;
  options.schemes = schemes_of(settings_);
  options.stall_timeout = target_.stall_limit;
  options.timeout = target_.feed_deadline;
  // One client serves every endpoint, with system certificate trust and the feed deadline as its
  // overall timeout.
  http::Client client = TRY(http::Client::create(std::move(options)));
  const Version current = TRY(parse_version(target_.current_version));
  const PublicKey key = TRY(parse_public_key(settings_.pubkey));

  // What an endpoint offers, when it offers something usable.
  auto offer_of = [&](const Manifest& manifest, const std::string& endpoint) -> Result<Update> {
    PackageRef package = TRY_CTX(manifest.package_for(target_.target),
                                 fmt::format("the update feed {} offers nothing for this platform", endpoint));
    if (auto allowed = http::check_address(package.url, schemes_of(settings_)); !allowed)
      return std::unexpected(Error(fmt::format("the update feed {} offers its package at an address that is not HTTPS", endpoint))
                                 .caused_by(http::to_error(allowed.error())));
    // The signature's comment must name this manifest's version text and this target and rank
    // above current, on top of the manifest's own version test.
    TRY(verify_release(package.signature, key, manifest.version_text, target_.target, current));
    return Update{manifest.version_text, manifest.notes, manifest.pub_date, target_.target, std::move(package.url),
                  std::move(package.signature)};
  };

  // When no endpoint serves, an offer refused tells more than an endpoint that did not answer.
  std::optional<Error> last_error, last_refusal;
  for (const std::string& endpoint : settings_.endpoints) {
    auto fetched = fetch_manifest(client, endpoint);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    // A 204, or a version not above current, ends the check at once with no update; later
    // endpoints are not asked.
    if (!*fetched) return std::optional<Update>{};
    const Manifest& manifest = **fetched;
    if (!(manifest.version > current)) return std::optional<Update>{};
    auto offer = offer_of(manifest, endpoint);
    if (!offer) {
      last_refusal = offer.error();
      continue;
    }
    return std::optional<Update>{std::move(*offer)};
  }
  // Reaching here, every endpoint failed or was refused, and because build refuses an empty list
  // at least one of the two errors is set; a refusal is preferred.
  return std::unexpected(Error("could not fetch a valid release manifest from the update feed")
                             .caused_by(last_refusal ? *last_refusal : *last_error));
}

Result<void> Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) const {
  if (target_.bundle.empty()) return std::unexpected(Error("no se sabe donde esta instalado el launcher"));
  // A folder the player cannot replace is said before anything else.
  TRY(check_can_install(target_.bundle));
  // Whatever handed over `update`, nothing is fetched for a release the key did not name.
  const Version current = TRY(parse_version(target_.current_version));
  const PublicKey key = TRY(parse_public_key(settings_.pubkey));
  const Signature signature = TRY(verify_release(update.signature, key, update.version, target_.target, current));

  // The package lands on the disk of the bundle's folder, beside the staging folder.
  fs::path folder = target_.bundle.parent_path();
  // A bundle given as a bare relative name has an empty parent, so the current folder is used.
  if (folder.empty()) folder = ".";
  DownloadOptions options{target_.user_agent,   target_.stall_limit,  target_.max_package_size,
                          settings_.loopback_http, target_.lowest_rate, target_.lowest_rate_window};
  PackageFile package = TRY(download_package(update.url, folder, options, on_chunk, on_finish));
  // bytes comes from package's map(), so package stays in scope until install_package returns;
  // verification and install read the same bytes.
  std::span<const std::uint8_t> bytes = TRY(package.map());
  TRY(verify_signed_data(bytes, signature, key));
  TRY(install_package(bytes, target_.bundle, target_.executable));
  return {};
}

}  // namespace taleno::updater
