// The self-updater's waits on the network: the feed check and the package
// download end when the server sends nothing for the stall limit, before the
// answer's head as after it; a feed that trickles ends at the check's
// deadline, a package that trickles below the lowest rate.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "release_fixture.hpp"
#include "support/http_server.hpp"
#include "support/net_fixtures.hpp"
#include "support/silent_server.hpp"
#include "updater/updater.hpp"

namespace taleno::updater {
namespace {

using namespace std::chrono_literals;

// Two routes on one server, each serving 100 bytes: /slow goes quiet partway through the body (the
// feed row expects a body-reading error), and /trickle never goes quiet but takes ten seconds.
class UpdateLimits : public ::testing::Test {
 protected:
  UpdateLimits() {
    stall.stall_after = 3;
    server.on_get("/slow", taleno::testing::file_route(server, std::string(100, 'x'), stall));
    // One byte every 100 ms: never silent for the stall limit, ten seconds in all.
    trickle.piece = 1;
    trickle.piece_delay = 100ms;
    server.on_get("/trickle", taleno::testing::file_route(server, std::string(100, 'x'), trickle));
  }

  // Every call builds a fresh Updater; adjust runs after the defaults, so a test can raise
  // stall_limit or set the other limits before build.
  Updater updater(const std::string& endpoint, const std::function<void(UpdaterTarget&)>& adjust = {}) const {
    UpdaterTarget target;
    target.target = "darwin-x86_64";
    target.bundle = tmp.path() / "Taleno Launcher.app";
    target.current_version = "0.6.1";
    // 200 ms is what the expected messages print as "0.2 s".
    target.stall_limit = 200ms;
    if (adjust) adjust(target);
    return Updater::build({{endpoint}, key.pubkey, /*loopback_http=*/true}, target).value();
  }

  taleno::testing::TempFolder tmp;
  // tmp must be declared above key, because members are initialised in declaration order and key
  // is made inside tmp.path().
  taleno::testing::SigningKey key = taleno::testing::make_signing_key(tmp.path(), "release");
  taleno::testing::SilentServer silent;
  taleno::testing::HttpServer server;
  taleno::testing::FileFaults stall, trickle;
  // These URLs come after silent and server for the same reason: above them, they would be read
  // from servers not yet constructed.
  const std::string quiet = silent.url("/latest.json"), slow = server.url("/slow"), trickling = server.url("/trickle");
};

TEST_F(UpdateLimits, FeedCheckEndsWhenTheFeedStaysSilent) {
  struct Row {
    std::string endpoint, chain;
  };
  // The quiet row fails before the answer's head ("error sending request"), the slow row after it
  // ("reading a body"); both sit under the same manifest prefix.
  for (const Row& row : std::vector<Row>{
           {quiet, "error sending request for url (" + quiet + "): nothing received for 0.2 s"},
           {slow, "error reading a body from connection for url (" + slow + "): nothing received for 0.2 s"}}) {
    auto checked = updater(row.endpoint).check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().chain(), "could not fetch a valid release manifest from the update feed: " + row.chain);
  }
}

TEST_F(UpdateLimits, DownloadEndsWhenTheServerStaysSilent) {
  struct Row {
    std::string url, chain;
  };
  for (const Row& row : std::vector<Row>{
           {quiet, "error sending request for url (" + quiet + "): nothing received for 0.2 s"},
           {slow, "the download of " + slow + " stalled for more than 0.2 s"}}) {
    // The feed endpoint is the silent one in both rows; only the package URL changes.
    Update update{"0.7.0", std::nullopt, std::nullopt, "darwin-x86_64", row.url,
                  taleno::testing::sign_release(key, "paquete", "0.7.0", "darwin-x86_64")};
    bool finished = false;
    auto done = updater(quiet).download_and_install(update, [](std::size_t, std::optional<std::uint64_t>) {},
                                                    [&finished] { finished = true; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().chain(), row.chain);
    // The finished callback must not run when the download fails.
    EXPECT_FALSE(finished);
  }
}

TEST_F(UpdateLimits, FeedThatTricklesEndsAtTheCheckDeadline) {
  auto checked = updater(trickling, [](UpdaterTarget& t) {
                   // At 10 s the stall limit never trips on a byte every 100 ms, so the 1 s feed
                   // deadline ends the check, long before the 10 s body would finish.
                   t.stall_limit = 10s;
                   t.feed_deadline = 1s;
                 }).check();
  ASSERT_FALSE(checked.has_value());
  // Only the start is compared; what follows "error " is the underlying error's own text.
  EXPECT_TRUE(checked.error().chain().starts_with(
      "could not fetch a valid release manifest from the update feed: el feed de actualizaciones " + trickling +
      " no termino de responder en 1 s: error "))
      << checked.error().chain();
}

TEST_F(UpdateLimits, DownloadThatTricklesEndsBelowTheLowestRate) {
  Update update{"0.7.0", std::nullopt, std::nullopt, "darwin-x86_64", trickling,
                taleno::testing::sign_release(key, "paquete", "0.7.0", "darwin-x86_64")};
  bool finished = false;
  auto done = updater(quiet, [](UpdaterTarget& t) {
                t.stall_limit = 10s;
                // The trickle brings about 10 bytes per second, far below 1000, so the first 1 s
                // window ends the download, well inside the 10 s stall limit.
                t.lowest_rate = 1000;
                t.lowest_rate_window = 1s;
              }).download_and_install(update, [](std::size_t, std::optional<std::uint64_t>) {},
                                      [&finished] { finished = true; });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().chain(), "error reading a body from connection for url (" + trickling +
                                      "): llegaron menos de 1000 bytes por segundo durante 1 s");
  EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace taleno::updater
