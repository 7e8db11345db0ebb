// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence,
// for comparing a release offered by the update feed with the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace taleno::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
  std::string build;             // after "+"; no part in precedence

  // Precedence: numbers first, then a release ranks above its pre-releases,
  // pre-release identifiers compared one by one (numeric ones as numbers and
  // below alphanumeric ones; a shorter list that is a prefix ranks lower).
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Parses a version; one leading "v" is accepted ("v0.7.0").
Result<Version> parse_version(std::string_view text);

}  // namespace taleno::updater
