/*
 * Text helpers over string views that allocate nothing, except last_component, which copies its
 * result.
 */
#include "mac/text.hpp"

#include <charconv>

namespace taleno {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::uint32_t major_version(std::string_view text) {
  // Text without a dot is read whole: "26" gives 26, and " 14.2 " gives 14.
  std::string_view major = trim_ascii(text.substr(0, text.find('.')));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  if (major.empty()) return 0;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  // Trailing non-digits such as "26a", or a value past 4294967295, give 0 rather than a partial
  // number.
  if (ec != std::errc() || end != major.data() + major.size()) return 0;
  return value;
}


std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty parts from repeated or trailing slashes and "." parts are skipped, so "bin/game.exe/."
    // gives "game.exe".
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // ".." is refused only as the last kept part: "a/../b" still gives "b".
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace taleno
