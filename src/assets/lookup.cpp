/*
 * Binary search over a path-sorted table, plus the fallback chain that maps a request path to the
 * entry serving it.
 */
#include "assets/lookup.hpp"

#include <algorithm>
#include <string>

namespace taleno::assets {

const Entry* find_in(std::span<const Entry> table, std::string_view path) {
  // lower_bound needs the table sorted by path. It yields the first entry not below `path`, which
  // is a match only when its path is equal.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

const Entry* resolve_in(std::span<const Entry> table, std::string_view path) {
  std::string wanted;
  if (path.empty() || path == "/") {
    wanted = kStartPage;
  } else {
    if (path.front() != '/') wanted = "/";
    wanted += path;
  }
  // For "about", the candidates are "/about", "/about.html" and "/about/index.html" in that order.
  // When none exists, the start page is returned.
  for (const std::string& candidate : {wanted, wanted + ".html", wanted + "/index.html"}) {
    if (const Entry* e = find_in(table, candidate)) return e;
  }
  return find_in(table, kStartPage);
}

}  // namespace taleno::assets
