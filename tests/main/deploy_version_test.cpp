// The deployment's version is the launcher's: the context carries it to the
// page, and "check_update" offers only releases above it. Linked with the
// demo deployment one version up, so a version written anywhere else
// (instead of taken from the deployment) shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "deploy/settings.hpp"
#include "main/app_commands.hpp"
#include "main/context.hpp"
#include "support/http_server.hpp"

namespace taleno {
namespace {

using nlohmann::json;

TEST(DeploymentVersion, IsTheContextsVersionAndTheOneUpdatesMustBeat) {
  ASSERT_EQ(deploy::settings().version, TALENO_DEMO_NEXT_VERSION);
  EXPECT_EQ(run_build_app_context().product.version, TALENO_DEMO_NEXT_VERSION);

  testing::HttpServer feed;
  const json settings = {{"endpoints", {feed.url("/latest.json")}}, {"pubkey", deploy::settings().update_pubkey}};
  // offered version -> answer of "check_update"
  const std::vector<std::pair<std::string, json>> cases = {
      {TALENO_DEMO_NEXT_VERSION, nullptr},
      {TALENO_DEMO_VERSION, nullptr},
      {"99.0.0", {{"version", "99.0.0"}, {"notes", nullptr}}},
  };
  for (const auto& [offered, answer] : cases) {
    feed.on_get("/latest.json", [offered](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"version", offered}, {"url", "http://127.0.0.1:9/p.tar.gz"}, {"signature", "c2ln"}}.dump(),
                      "application/json");
    });
    Result<json> got = commands::check_update_body(settings);
    ASSERT_TRUE(got) << offered << ": " << got.error().chain();
    EXPECT_EQ(*got, answer) << offered;
  }
}

}  // namespace
}  // namespace taleno
