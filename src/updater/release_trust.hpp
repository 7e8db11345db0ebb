// What the signature of an update must say before the package is fetched.
//
// The trusted comment of a release's minisign signature names the release:
//   "taleno-launcher {version} {platform}"   e.g. "taleno-launcher 0.6.2 linux-x86_64"
// (scripts/sign-update writes it). The global signature covers that text, so
// whoever serves the feed can neither relabel a signed package with another
// version, nor offer it to another platform, nor replay an older release as
// newer: an update is trusted only when the comment names exactly the
// version the feed offers and this build's platform, and that version ranks
// above the running one. A signature with any other comment (the form used
// before releases were named) is refused. Only the signature and the key
// are needed, so this runs before anything is downloaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace taleno::updater {

struct SignedRelease {
  std::string version;
  std::string platform;
};

// "taleno-launcher {version} {platform}".
std::string release_comment(std::string_view version, std::string_view platform);

// The release a trusted comment names; nothing when it has another form.
std::optional<SignedRelease> parse_release_comment(std::string_view comment);

// The parsed signature of the update `offered` (the feed's version text, one
// leading "v" allowed) for `platform`, once its comment verifies with `key`
// and names that release above `running`. Otherwise "La actualizacion
// {offered} no es fiable" over what did not match.
Result<Signature> verify_release(std::string_view signature, const PublicKey& key, std::string_view offered,
                                 std::string_view platform, const Version& running);

}  // namespace taleno::updater
