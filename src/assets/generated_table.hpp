// The table that the build generates from the built front end (see
// ui/tools/asset_pack.cpp): entries sorted by path, and the script's digest.
#pragma once

#include <cstddef>
#include <string_view>

#include "assets/asset_table.hpp"

namespace taleno::assets::generated {

extern const Entry kEntries[];
extern const std::size_t kEntryCount;
extern const std::string_view kScriptPath;
extern const std::string_view kScriptDigest;

}  // namespace taleno::assets::generated
