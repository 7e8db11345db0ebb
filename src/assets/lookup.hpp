// Path look-up over any sorted table of entries (the embedded one in
// production; small hand-made ones in tests).
#pragma once

#include <span>
#include <string_view>

#include "assets/asset_table.hpp"

namespace taleno::assets {

// The entry with exactly this path in `table` (sorted by path), or null.
const Entry* find_in(std::span<const Entry> table, std::string_view path);

// The entry serving `path`: as given (empty or "/" meaning the start page,
// a leading "/" added when missing), + ".html", + "/index.html", then the
// start page. Null only when the table has no start page.
const Entry* resolve_in(std::span<const Entry> table, std::string_view path);

}  // namespace taleno::assets
