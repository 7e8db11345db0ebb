// The shell operations the page may call, as data, and the check made
// before every one of them. The launcher's own commands are not listed here:
// they go to the command dispatcher and are not subject to this list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace taleno {

struct Grants {
  // The window the grants apply to ("main"); content must be the embedded page.
  std::string window;
  // Granted operation names ("plugin:window|minimize").
  std::vector<std::string> operations;
  // URL patterns of the opener, "*" matching any run of characters.
  std::vector<std::string> opener_urls;

  // Success when `operation` may run for a page of `window` whose content is
  // (`local`) or is not the embedded front end; otherwise the refusal.
  Result<void> check(std::string_view window_label, bool local, std::string_view operation) const;
  // Success when the opener may open `url`.
  Result<void> check_open_url(std::string_view url) const;
};

// The grants of the window "main".
Grants main_window_grants();

// Glob match where "*" stands for any run of characters (also none).
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace taleno
