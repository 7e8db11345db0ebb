// The deployment's version is the launcher's: the context carries it to the
// page, "check_update" offers only releases above it, and the launcher's
// requests name it in their user agents. Linked with the demo deployment one
// version up, so a version written anywhere else (instead of taken from the
// deployment) shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "deploy/settings.hpp"
#include "main/app_commands.hpp"
#include "main/context.hpp"
#include "site/site_info.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "updater/feed.hpp"

namespace taleno {
namespace {

using nlohmann::json;

// The feed's `platforms` entry for a package signed as `version` with the
// build folder's demo key, as scripts/sign-update prints it.
json signed_entry(const std::filesystem::path& dir, const std::string& version, const std::string& url) {
  const auto package = dir / "paquete.tar.gz", entry = dir / "entry.json";
  std::ofstream(package) << "paquete";
  const std::string command = std::string("'") + TALENO_SIGN_UPDATE + "' '" + TALENO_DEMO_UPDATE_SECRET_KEY + "' '" +
                              package.string() + "' " + version + " " + updater::build_target() + " '" + url +
                              "' </dev/null >'" + entry.string() + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream in(entry);
  return json::parse(in);
}

TEST(DeploymentVersion, IsTheContextsVersionAndTheOneUpdatesMustBeat) {
  ASSERT_EQ(deploy::settings().version, TALENO_DEMO_NEXT_VERSION);
  EXPECT_EQ(run_build_app_context().product.version, TALENO_DEMO_NEXT_VERSION);

  testing::TempFolder tmp;
  testing::HttpServer feed;
  const json settings = {{"endpoints", {feed.url("/latest.json")}}, {"pubkey", deploy::settings().update_pubkey}};
  // offered version -> answer of "check_update"
  const std::vector<std::pair<std::string, json>> cases = {
      {TALENO_DEMO_NEXT_VERSION, nullptr},
      {TALENO_DEMO_VERSION, nullptr},
      {"99.0.0", {{"version", "99.0.0"}, {"notes", nullptr}}},
  };
  for (const auto& [offered, answer] : cases) {
    const json entry = signed_entry(tmp.path(), offered, feed.url("/p.tar.gz"));
    ASSERT_TRUE(entry.is_object()) << offered << ": " << entry.dump();
    feed.on_get("/latest.json", [offered, entry](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"version", offered}, {"platforms", entry}}.dump(), "application/json");
    });
    Result<json> got = commands::check_update_body(settings);
    ASSERT_TRUE(got) << offered << ": " << got.error().chain();
    EXPECT_EQ(*got, answer) << offered;
  }
  for (const auto& seen : feed.requests())
    EXPECT_EQ(seen.headers.find("User-Agent")->second, "TalenoLauncher-Updater/" TALENO_DEMO_NEXT_VERSION);
}

TEST(DeploymentVersion, NamesTheLaunchersOwnRequests) {
  testing::HttpServer site;
  site.on_get("/api/launcher", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"online":true,"players":1,"serverTime":"10:00 CET","news":[]})", "application/json");
  });
  LauncherConfig config;
  config.site_url = site.base_url();
  ASSERT_TRUE(site::site_info(config));
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].headers.find("User-Agent")->second, "TalenoLauncher/" TALENO_DEMO_NEXT_VERSION);
  EXPECT_EQ(deploy::user_agent(), "TalenoLauncher/" TALENO_DEMO_NEXT_VERSION);
}

}  // namespace
}  // namespace taleno
