/*
 * Tests parse_version and the ordering of Version values, the fixed message for refused text, and
 * one table checked against both parse_version and the sign_update helper, so the launcher and the
 * signing script accept exactly the same versions. The helper v records a failed parse and returns
 * a default Version, so the loop goes on through the remaining rows.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"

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
    // The three-way result is folded to -1, 0 or 1 so it can be compared with the row's int;
    // "0.10.0" against "0.9.9" gives 1 because parts compare as numbers, not as text.
    auto c = v(r.a) <=> v(r.b);
    int got = c < 0 ? -1 : (c > 0 ? 1 : 0);
    EXPECT_EQ(got, r.sign) << r.a << " vs " << r.b;
  }
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
  // Each string breaks one rule: too few or too many parts, a leading zero, a non-numeric part, an
  // empty pre-release or build, a space, two v's, a leading space, or a major one past the uint64
  // maximum 18446744073709551615.
  for (std::string_view bad : {"", "0.7", "0.7.0.1", "07.0.0", "0.7.x", "0.7.0-", "0.7.0-01", "0.7.0+",
                               "0.7.0-be ta", "vv0.7.0", " 0.7.0", "18446744073709551616.0.0"}) {
    auto parsed = parse_version(bad);
    ASSERT_FALSE(parsed) << bad;
    // The message quotes the input exactly as given, between backticks.
    EXPECT_EQ(parsed.error().message(), "invalid version `" + std::string(bad) + "`");
  }
}

// scripts/sign-update signs exactly the versions the launcher reads (without
// a leading "v", which the feed may add but a signature does not carry):
// one table for both, so that the two rules cannot drift apart.
TEST(Version, SignUpdateSignsExactlyTheVersionsTheLauncherReads) {
  taleno::testing::TempFolder tmp;
  const taleno::testing::SigningKey key = taleno::testing::make_signing_key(tmp.path(), "release");
  const std::filesystem::path package = tmp.path() / "paquete.tar.gz";
  taleno::testing::write_file(package, "paquete");
  // "rc.01" is refused while "+build.01" is read, because the leading-zero ban covers numeric
  // pre-release identifiers only; "rc-1" and "--1" are read, since hyphens are allowed inside
  // identifiers.
  struct Row {
    std::string_view version;
    bool read;  // by the launcher and by the script
  } rows[] = {
      {"0.7.0", true},
      {"0.7.0-01", false},
      {"0.7.0-0", true},
      {"0.7.0-rc.1", true},
      {"0.7.0-rc.01", false},
      {"0.7.0-rc-1", true},
      {"0.7.0--1", true},
      {"0.7.0-a..b", false},
      {"0.7.0-a.", false},
      {"0.7.0-", false},
      {"0.7.0-rc.18446744073709551615", true},
      {"0.7.0-rc.18446744073709551616", false},
      {"0.7.0-beta+exp.sha.5114f85", true},
      {"0.7.0+build.01", true},
      {"0.7.0+a..b", false},
      {"0.7.0+", false},
      {"0.7.0+a+b", false},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"99999999999999999999.0.0", false},
      {"01.0.0", false},
      {"0.7", false},
      {"0.7.0.1", false},
      {"0.7.0-be ta", false},
      {"0.7.0-\xc3\xbc", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse_version(r.version).has_value(), r.read) << r.version;
    bool signed_it = true;
    // sign_update reports a refusal by throwing std::runtime_error; any other exception escapes
    // and fails the test.
    try {
      taleno::testing::sign_update(key.secret_file, package, r.version, "linux-x86_64", "paquete.tar.gz");
    } catch (const std::runtime_error&) {
      signed_it = false;
    }
    EXPECT_EQ(signed_it, r.read) << r.version;
  }
  // The launcher reads one leading "v" of the feed's text; a signature names the version without it.
  EXPECT_TRUE(parse_version("v0.7.0").has_value());
  // "v0.7.0" parses for the launcher, yet signing refuses it, so a signature never carries the
  // "v".
  EXPECT_THROW(taleno::testing::sign_update(key.secret_file, package, "v0.7.0", "linux-x86_64", "paquete.tar.gz"),
               std::runtime_error);
}

}  // namespace
}  // namespace taleno::updater
