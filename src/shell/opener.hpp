// Opens a URL in the user's browser: "xdg-open" with the URL as its one
// argument, found on PATH, never through a shell, not waited for.
#pragma once

#include <string>

#include "core/error.hpp"

namespace taleno::shell {

Result<void> open_url(const std::string& url);

}  // namespace taleno::shell
