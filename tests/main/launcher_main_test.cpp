// The start-up sequence through a fake shell platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "main/launcher_main.hpp"
#include "support/mac_home.hpp"

namespace taleno {
namespace {

// engine_error decides whether web_engine_version fails, build_app keeps the context and spec for
// inspection, and run_app returns 7 so a test can tell that launcher_main passed the loop's code
// through.
class FakePlatform : public ShellPlatform {
 public:
  Result<std::string> web_engine_version() override {
    if (engine_error) return std::unexpected(Error(*engine_error));
    return std::string("2.50.6");
  }
  void show_message_dialog(const MessageDialog& d) override { dialogs.push_back(d); }
  Result<void> build_app(AppContext c, AppSpec s) override {
    context = std::move(c);
    spec = std::move(s);
    built = true;
    return {};
  }
  int run_app() override { return 7; }

  std::optional<std::string> engine_error;
  std::vector<MessageDialog> dialogs;
  bool built = false;
  AppContext context;
  AppSpec spec;
};

// TearDown clears TALENO_LOG and re-reads the environment, so a log level set by one test does not
// carry into the next.
class LauncherMain : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("TALENO_LOG");
    log::init_from_env();
  }
  testing::MacHome home;
};

// When the engine check fails, launcher_main shows exactly one error dialog, logs the reason at
// error level and returns 0 without building the app.
TEST_F(LauncherMain, MissingWebEngineShowsTheNoticeAndEndsWithZero) {
  log::Capture capture;
  FakePlatform shell;
  shell.engine_error = "falta WebKitWebProcess";
  EXPECT_EQ(launcher_main(shell), 0);
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].title, "Falta un componente de Windows");
  EXPECT_EQ(shell.dialogs[0].level, MessageLevel::error);
  EXPECT_EQ(shell.dialogs[0].button, "OK");
  EXPECT_NE(shell.dialogs[0].text.find("WebKitGTK"), std::string::npos);
  EXPECT_TRUE(capture.has(spdlog::level::err, "WebView2 no disponible: falta WebKitWebProcess"));
  EXPECT_FALSE(shell.built);
  // No configuration was loaded, so no client folder was made.
  EXPECT_FALSE(std::filesystem::exists(home.client()));
}

// A normal start returns run_app's value, logs the engine version and patch server, creates the
// client folder and builds the app with a state holding the loaded config, no run in progress and
// all six callbacks set.
TEST_F(LauncherMain, StartsInOrderAndRunsTheLoop) {
  log::Capture capture;
  FakePlatform shell;
  EXPECT_EQ(launcher_main(shell), 7);
  EXPECT_TRUE(shell.dialogs.empty());
  EXPECT_TRUE(capture.has(spdlog::level::info, "WebView2 2.50.6"));
  // load_config is called again under the same home, so it should give the config the start-up
  // loaded.
  const LauncherConfig expected = load_config();
  EXPECT_TRUE(capture.has(spdlog::level::info, "Servidor de parches: " + expected.plist_url));
  EXPECT_TRUE(std::filesystem::exists(home.client()));
  ASSERT_TRUE(shell.built);
  ASSERT_TRUE(shell.spec.state);
  EXPECT_EQ(shell.spec.state->config, expected);
  EXPECT_FALSE(shell.spec.state->actualizacion_en_marcha.load());
  EXPECT_TRUE(shell.spec.invoke && shell.spec.window_event && shell.spec.setup && shell.spec.run_event &&
              shell.spec.second_instance && shell.spec.exit_barrier);
  // at(0) throws if the context declares no window, which fails the test.
  EXPECT_EQ(shell.context.windows.at(0).label, "main");
}

// With TALENO_LOG=warn the info records are dropped, but the error record for a missing engine
// still gets through.
TEST_F(LauncherMain, FilterWarnDropsTheInfoRecordsButNotTheEngineError) {
  setenv("TALENO_LOG", "warn", 1);
  {
    log::Capture capture;
    FakePlatform shell;
    launcher_main(shell);
    EXPECT_FALSE(capture.contains("WebView2 2.50.6"));
    EXPECT_FALSE(capture.contains("Servidor de parches"));
  }
  log::Capture capture;
  FakePlatform broken;
  broken.engine_error = "sin motor";
  launcher_main(broken);
  EXPECT_TRUE(capture.has(spdlog::level::err, "WebView2 no disponible: sin motor"));
}

}  // namespace
}  // namespace taleno
