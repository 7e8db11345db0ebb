// Patch-server fixtures for update-run tests: THOR patches built with the
// archive package's fixture writer, served with a patch list by a MacWorld's
// HTTP server, and a version-2 GRF archive for a client that needs converting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/mac_world.hpp"

namespace taleno::testing {

struct ServedPatch {
  std::uint64_t index;
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // entry name -> content, merged into data.grf
  bool corrupt = false;  // carries a data.integrity whose checksum does not match
};

// The bytes of a THOR patch (multiple-files mode, merged into "data.grf").
std::string thor_bytes(const ServedPatch& patch);

// Serves "/plist.txt" listing `patches` and each patch under "/parches/NAME".
void serve_patches(MacWorld& world, const std::vector<ServedPatch>& patches);

// A GRF archive of version 0x200 holding these entries.
std::string grf_v2_bytes(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace taleno::testing
