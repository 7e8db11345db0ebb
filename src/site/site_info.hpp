// Body of the "site_info" command: fetches the game site's status document
// and answers it, read against its schema, as compact JSON.
//
//   Result<std::string> site_info(const LauncherConfig& config, const SiteOptions& options = {});
//
// Only `config.site_url` is used. Every call builds its own HTTP client and
// keeps nothing afterwards; nothing is logged. Errors, as their chains read:
//   - the HTTP client cannot be built: the client's error alone;
//   - no answer head: "No se pudo pedir {address}" over the client's error;
//   - status 400-599: the client's status error alone;
//   - the body cannot be read (also: larger than `max_body`), or does not fit the schema:
//     "El sitio respondio algo que no es el JSON esperado" over the client's
//     error (for a bad document, its decoding error over the JSON reader's text).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/launcher_config.hpp"
#include "core/error.hpp"
#include "deploy/settings.hpp"

namespace taleno::site {

struct SiteOptions {
  // Bounds the whole exchange, from connecting to the last body byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(6)};
  std::string user_agent = deploy::user_agent();
  // Longest document read: a larger one, announced or received, is refused
  // as a body that could not be read.
  std::uint64_t max_body = 1024 * 1024;
};

// `site_url` without all its trailing "/", followed by "/api/launcher".
std::string site_address(std::string_view site_url);

Result<std::string> site_info(const LauncherConfig& config, const SiteOptions& options = {});

}  // namespace taleno::site
