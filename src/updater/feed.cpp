/*
 * Parses the update manifest with nlohmann::json in non-throwing mode into a Manifest, turning
 * each malformed field into an Error that names it. When a non-null `platforms` object is present
 * it fills the per-target list and the top-level url and signature are not read; otherwise those
 * top-level fields become the single package. package_for looks a target up in that list before
 * falling back to the single package, and build_target gives the name this build looks up.
 */
#include "updater/feed.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace taleno::updater {
namespace {

using json = nlohmann::json;

// A missing key and a null value both mean absent; any other non-string type is an error rather
// than a silent absence.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(Error(fmt::format("the manifest's `{}` is not a string", key)));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<PackageRef> package_ref(const json& object, std::string_view where) {
  if (!object.is_object()) return std::unexpected(Error(fmt::format("the manifest's {} is not an object", where)));
  auto url = TRY(optional_string(object, "url"));
  auto signature = TRY(optional_string(object, "signature"));
  if (!url || !signature)
    return std::unexpected(Error(fmt::format("the manifest's {} lacks `url` or `signature`", where)));
  return PackageRef{std::move(*url), std::move(*signature)};
}

}  // namespace

// A linear search in manifest order, so the first entry with this name wins. When `platforms` was
// given, `package` stays empty, so an unlisted target falls through to the error.
Result<PackageRef> Manifest::package_for(std::string_view target) const {
  for (const auto& [name, ref] : platforms)
    if (name == target) return ref;
  if (package) return *package;
  return std::unexpected(
      Error(fmt::format("the platform `{}` was not found in the manifest's `platforms` object", target)));
}

Result<Manifest> parse_manifest(std::string_view body) {
  // With exceptions off, invalid JSON gives a discarded value instead of throwing.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(Error("the manifest is not valid JSON"));
  if (!doc.is_object()) return std::unexpected(Error("the manifest is not a JSON object"));

  Manifest m;
  auto version = TRY(optional_string(doc, "version"));
  if (!version) return std::unexpected(Error("the manifest has no `version`"));
  m.version_text = *version;
  // version_text keeps the string exactly as written, while version holds the parsed form used for
  // comparison.
  m.version = TRY(parse_version(*version));
  m.notes = TRY(optional_string(doc, "notes"));
  m.pub_date = TRY(optional_string(doc, "pub_date"));

  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(Error("the manifest's `platforms` is not an object"));
    for (const auto& [target, value] : it->items())
      m.platforms.emplace_back(target, TRY(package_ref(value, fmt::format("platform `{}`", target))));
  } else {
    m.package = TRY(package_ref(doc, "top level"));
  }
  return m;
}

std::string build_target() {
#if defined(__APPLE__)
  return "darwin-x86_64";
#else
#if defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "-x86_64";
#elif defined(__aarch64__)
  return os + "-aarch64";
#elif defined(__i386__)
  return os + "-i686";
#else
  return os + "-unknown";
#endif
#endif
}

}  // namespace taleno::updater
