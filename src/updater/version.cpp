/*
 * Parses semantic version text and orders versions by precedence. parse_version peels off the
 * build part after the first '+', then the pre-release after the first '-', and requires exactly
 * three numeric core parts; operator<=> compares the core numbers, then the pre-release lists
 * through compare_identifier, and ignores the build.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace taleno::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits only, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused, and from_chars fails on values beyond 64 bits, so "01" and
  // "18446744073709551616" are both rejected.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(sep, start);
    // Empty parts are kept: "1..2" gives three parts and "" gives one empty part, which the
    // callers reject.
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a);
  bool bn = all_digits(b);
  if (an && bn) {
    // Length can decide only because parsed numeric identifiers carry no leading zeros: "11" ranks
    // above "9" by length 2 against 1.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a <=> b;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre.empty() || other.pre.empty()) {
    if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
    // 1.0.0 ranks above 1.0.0-rc.1 because only one side has a pre-release.
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
    if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return pre.size() <=> other.pre.size();
}

Result<Version> parse_version(std::string_view text) {
  auto invalid = [&] { return std::unexpected(Error(fmt::format("invalid version `{}`", text))); };
  std::string_view s = text;
  if (s.starts_with('v')) s.remove_prefix(1);

  Version v;
  // The build is split off first so that a '-' inside it, as in "1.2.3+exp-7", is not taken as a
  // pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view build = s.substr(plus + 1);
    for (std::string_view id : split(build, '.'))
      if (!valid_identifier(id)) return invalid();
    v.build = std::string(build);
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      std::uint64_t ignored;
      if (!valid_identifier(id) || (all_digits(id) && !parse_number(id, ignored))) return invalid();
      v.pre.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return invalid();
  return v;
}

}  // namespace taleno::updater
