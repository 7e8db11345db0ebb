// The update feed: a JSON manifest ("latest.json") served by each endpoint.
//
//   {"version": "0.7.0", "notes": "...", "pub_date": "...",
//    "platforms": {"darwin-x86_64": {"url": "...", "signature": "..."}, ...}}
// or, for a feed with one package, "url" and "signature" at the top.
// `version` is required; `notes` and `pub_date` may be missing or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "updater/version.hpp"

namespace taleno::updater {

struct PackageRef {
  std::string url;
  std::string signature;  // base64 text of the package's minisign signature file
};

struct Manifest {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PackageRef> package;               // top-level url and signature
  std::vector<std::pair<std::string, PackageRef>> platforms;  // target -> package

  // The package for `target`: its platforms entry, else the top-level one.
  Result<PackageRef> package_for(std::string_view target) const;
};

Result<Manifest> parse_manifest(std::string_view body);

// The target name of this build: "darwin-x86_64" for the macOS build (it
// runs as x86_64, also under Rosetta), else "{os}-{arch}" of the host build.
std::string build_target();

}  // namespace taleno::updater
