// The application context, the page's grants and the apply guard.
#include <gtest/gtest.h>

#include <sodium.h>

#include <future>
#include <set>
#include <thread>

#include "assets/asset_table.hpp"
#include "core/apply_guard.hpp"
#include "main/context.hpp"

namespace taleno {
namespace {

TEST(Context, ProductWindowAndUpdater) {
  AppContext ctx = run_build_app_context();
  EXPECT_EQ(ctx.product.product_name, "Taleno Launcher");
  EXPECT_EQ(ctx.product.main_binary_name, "Taleno-Launcher");
  EXPECT_EQ(ctx.product.version, "0.6.1");
  // Only the identifier's length is checked: 20 characters.
  EXPECT_EQ(ctx.product.identifier.size(), 20u);
  EXPECT_EQ(ctx.product.description, "Actualizador y launcher de TalenoRO");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Taleno RO");
  EXPECT_EQ(w.width, 1050.0);
  EXPECT_EQ(w.height, 690.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  // The updater has two endpoints, each checked only by its suffix.
  const auto& up = ctx.plugins["updater"];
  ASSERT_EQ(up["endpoints"].size(), 2u);
  EXPECT_TRUE(up["endpoints"][0].get<std::string>().ends_with("/actualizador/latest.json"));
  EXPECT_TRUE(up["endpoints"][1].get<std::string>().ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(up["windows"]["installMode"], "quiet");
  EXPECT_EQ(ctx.default_window_icon.width, 32);
  // 32 × 32 pixels × 4 bytes per RGBA pixel gives 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

TEST(Context, PolicyCarriesTheDigestOfTheEmbeddedScript) {
  AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.policy.csp,
            "default-src 'self'; img-src 'self' asset: data:; media-src 'self' asset:; style-src 'self' "
            "'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
  // The header inserts the script digest after 'self' in script-src, followed by a semicolon.
  const std::string header = ctx.policy.header();
  EXPECT_NE(header.find("script-src 'self' " + ctx.policy.script_digest + ";"), std::string::npos) << header;

  // The digest is of the script exactly as embedded.
  std::optional<std::string> script = assets::read(assets::script_path());
  ASSERT_TRUE(script);
  // SHA-256 of the embedded bytes, in base64 with the standard alphabet and padding. 32 bytes
  // encode to 44 characters, so a 64-byte buffer holds them with the terminator.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->data()), script->size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The digest is quoted and prefixed with "sha256-".
  EXPECT_EQ(ctx.policy.script_digest, std::string("'sha256-") + b64 + "'");
}

TEST(Grants, NinetyNineOperationsForTheWindowMain) {
  Grants g = main_window_grants();
  EXPECT_EQ(g.operations.size(), 99u);
  // A set of the same size shows that no operation is listed twice.
  EXPECT_EQ(std::set<std::string>(g.operations.begin(), g.operations.end()).size(), 99u);
  EXPECT_EQ(g.opener_urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  for (const char* op : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                         "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                         "plugin:dialog|open", "plugin:opener|open_url", "plugin:app|version",
                         "plugin:event|listen"}) {
    // Each allowed operation passes for window main with the second argument true.
    EXPECT_TRUE(g.check("main", true, op)) << op;
  }
  for (const char* op : {"plugin:window|show", "plugin:window|hide", "plugin:window|maximize",
                         "plugin:window|unminimize", "plugin:window|set_focus", "plugin:window|set_position",
                         "plugin:window|set_size", "plugin:dialog|save", "plugin:dialog|message",
                         "plugin:opener|open_path", "plugin:updater|check"}) {
    // Operations close to the allowed ones are refused with a message naming the operation and the
    // window.
    Result<void> r = g.check("main", true, op);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().chain(), std::string(op) + " not allowed on window main");
  }
  // Another window label, or the second argument false, refuses even an allowed operation.
  EXPECT_FALSE(g.check("otra", true, "plugin:window|minimize"));
  EXPECT_FALSE(g.check("main", false, "plugin:window|minimize"));
}

TEST(Grants, OpenerPatterns) {
  Grants g = main_window_grants();
  for (const char* url : {"https://talenoro.test/noticias", "http://198.51.100.27/mvp", "mailto:gm@talenoro.test",
                          "tel:+34600000000"}) {
    EXPECT_TRUE(g.check_open_url(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.test/", "HTTPS://x.test",
                          "https:/x", "/home/u/x.thor", ""}) {
    Result<void> r = g.check_open_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().chain(), std::string("Not allowed to open url ") + url);
  }
  // '*' matches any run of characters, including none, and the whole text must be consumed.
  EXPECT_TRUE(matches_pattern("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(matches_pattern("a*b*c", "aXXbYY"));
  EXPECT_TRUE(matches_pattern("*", ""));
}

TEST(ApplyGuard, ExitWaitsForAWriteInProgressAndRefusesNewOnes) {
  ApplyGuard guard;
  // enter() gives a token, and active() counts it while it lives.
  std::optional<ApplyGuard::Token> token = guard.enter();
  ASSERT_TRUE(token);
  EXPECT_EQ(guard.active(), 1);
  // close_and_wait runs on another thread because it blocks while the token lives.
  auto closed = std::async(std::launch::async, [&] { guard.close_and_wait(); });
  // Still waiting after 100 ms shows that the close is held back.
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(guard.enter());  // closing: no new write may start
  // Releasing the token lets the close finish.
  token.reset();
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(guard.active(), 0);
}

// What a finished write leaves to a background thread (syncing the new
// archive, deleting the old one) holds the exit back too, and is granted
// while closing, as its write has already happened.
TEST(ApplyGuard, ExitAndTheNextWriteWaitForTheFollowUpsOfAWrite) {
  ApplyGuard guard;
  std::optional<ApplyGuard::Token> write = guard.enter();
  ASSERT_TRUE(write);
  // Follow-up tokens are not counted by active(), which drops to 0 once the write is released.
  std::optional<ApplyGuard::Token> follow_up = guard.enter_follow_up();
  write.reset();
  EXPECT_EQ(guard.active(), 0);
  // wait_follow_ups holds the next write until every follow-up token is released.
  auto next_write = std::async(std::launch::async, [&] { guard.wait_follow_ups(); });
  auto closed = std::async(std::launch::async, [&] { guard.close_and_wait(); });
  EXPECT_EQ(next_write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // A follow-up is granted even while closing.
  std::optional<ApplyGuard::Token> late = guard.enter_follow_up();  // closing: still granted
  follow_up.reset();
  late.reset();
  // Both waits end only when both follow-up tokens are gone.
  EXPECT_EQ(next_write.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ApplyGuard, ClosingAnIdleGuardReturnsAtOnce) {
  ApplyGuard guard;
  // With no token held, closing returns at once and the guard stays closed.
  guard.close_and_wait();
  EXPECT_FALSE(guard.enter());
}

}  // namespace
}  // namespace taleno
