// The product's update settings are usable by the self-updater.
#include <gtest/gtest.h>

#include "deploy/settings.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace taleno::updater {
namespace {

TEST(ProductUpdateSettings, PublicKeyAndEndpointsBuildAnUpdater) {
  const auto& s = deploy::settings();
  EXPECT_EQ(s.update_pubkey.size(), 152u);
  auto key = parse_public_key(s.update_pubkey);
  ASSERT_TRUE(key) << key.error().chain();
  EXPECT_TRUE(s.update_endpoint_site.starts_with("https://"));
  EXPECT_TRUE(s.update_endpoint_site.ends_with("/actualizador/latest.json"));
  EXPECT_TRUE(s.update_endpoint_release.starts_with("https://"));
  EXPECT_TRUE(s.update_endpoint_release.ends_with("/releases/latest/download/latest.json"));
  // Only the demo deployments speak plain HTTP to a feed on this machine.
  EXPECT_FALSE(s.update_loopback_http);
  auto built = Updater::build({{std::string(s.update_endpoint_site), std::string(s.update_endpoint_release)},
                               std::string(s.update_pubkey)},
                              {});
  EXPECT_TRUE(built) << built.error().chain();
}

}  // namespace
}  // namespace taleno::updater
