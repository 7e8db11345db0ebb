#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace taleno::updater {
namespace {

Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Version{};
}

TEST(Version, PrecedenceAgainstTheRunningVersion) {
  struct Row {
    std::string_view a, b;
    int sign;  // a compared with b
  } rows[] = {
      {"0.6.1", "0.6.1", 0},         {"0.6.2", "0.6.1", 1},          {"0.7.0", "0.6.1", 1},
      {"1.0.0", "0.6.1", 1},         {"0.6.0", "0.6.1", -1},         {"0.10.0", "0.9.9", 1},
      {"v0.7.0", "0.7.0", 0},        {"0.7.0-beta.1", "0.6.1", 1},   {"0.7.0-beta.1", "0.7.0", -1},
      {"0.6.1-rc.1", "0.6.1", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"0.6.1+build.5", "0.6.1", 0},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const Row& r : rows) {
    auto c = v(r.a) <=> v(r.b);
    int got = c < 0 ? -1 : (c > 0 ? 1 : 0);
    EXPECT_EQ(got, r.sign) << r.a << " vs " << r.b;
  }
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
  for (std::string_view bad : {"", "0.7", "0.7.0.1", "07.0.0", "0.7.x", "0.7.0-", "0.7.0-01", "0.7.0+",
                               "0.7.0-be ta", "vv0.7.0", " 0.7.0", "18446744073709551616.0.0"}) {
    auto parsed = parse_version(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "invalid version `" + std::string(bad) + "`");
  }
}

}  // namespace
}  // namespace taleno::updater
