// The embedded front end served on the custom scheme ("taleno://localhost/").
#pragma once

#include <webkit2/webkit2.h>

#include "main/context.hpp"

namespace taleno::shell {

// Registers the scheme on `web_context`; `context` must outlive it.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace taleno::shell
