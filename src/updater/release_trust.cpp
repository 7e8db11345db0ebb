/*
 * Builds and reads the trusted comment that names a signed release, and refuses an update whose
 * verified signature does not name the offered version, this platform and a version above the
 * running one. verify_release checks the signature first, then parses its comment with
 * parse_release_comment, then compares the named release with the offer, so each refusal carries
 * one reason under a common headline.
 */
#include "updater/release_trust.hpp"

#include <fmt/format.h>

namespace taleno::updater {
namespace {

constexpr std::string_view kProduct = "taleno-launcher";

// Drops one leading 'v' only, so "v0.6.2" from the feed matches a signed "0.6.2"; the signed text
// itself is never stripped, so it must be written without the 'v' to match.
std::string_view without_v(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

// Used only in messages: major 0, minor 6, patch 2, pre {"rc","1"} and build "b" give
// "0.6.2-rc.1+b".
std::string version_text(const Version& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("{} {} {}", kProduct, version, platform);
}

std::optional<SignedRelease> parse_release_comment(std::string_view comment) {
  // Exactly three words, one space apart.
  const std::size_t first = comment.find(' ');
  if (first == std::string_view::npos || comment.substr(0, first) != kProduct) return std::nullopt;
  const std::size_t second = comment.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // For "taleno-launcher 0.6.2 linux-x86_64", first is 15 and second is 21, giving "0.6.2" and
  // "linux-x86_64"; a doubled space leaves version empty, which is refused below.
  std::string_view version = comment.substr(first + 1, second - first - 1);
  std::string_view platform = comment.substr(second + 1);
  if (version.empty() || platform.empty() || platform.find_first_of(" \t") != std::string_view::npos)
    return std::nullopt;
  return SignedRelease{std::string(version), std::string(platform)};
}

Result<Signature> verify_release(std::string_view signature, const PublicKey& key, std::string_view offered,
                                 std::string_view platform, const Version& running) {
  Signature sig = TRY(verify_signature_comment(signature, key));
  auto refused = [&](std::string why) {
    return std::unexpected(Error(fmt::format("La actualizacion {} no es fiable", offered)).caused_by(Error(std::move(why))));
  };
  std::optional<SignedRelease> named = parse_release_comment(sig.trusted_comment);
  if (!named)
    return refused(fmt::format("su firma no dice para que version y plataforma es (comentario firmado \"{}\")",
                               sig.trusted_comment));
  auto signed_version = parse_version(named->version);
  // A signed version that does not parse gets the same refusal as one that is older or equal.
  if (!signed_version || !(*signed_version > running))
    return refused(fmt::format("su firma es de la version {}, que no es posterior a la {} en uso", named->version,
                               version_text(running)));
  if (named->version != without_v(offered))
    return refused(
        fmt::format("su firma es de la version {}, no de la {} que ofrece el feed", named->version, offered));
  if (named->platform != platform)
    return refused(fmt::format("su firma es para la plataforma {}, no para {}", named->platform, platform));
  return sig;
}

}  // namespace taleno::updater
