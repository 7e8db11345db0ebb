// The manual patch: one file chosen by the player, applied under the client
// lock, leaving the state file alone.
#include "actualizacion/manual.hpp"

#include <gtest/gtest.h>

#include "cache/client_lock.hpp"
#include "core/log.hpp"
#include "support/disk_home.hpp"
#include "support/mac_events.hpp"
#include "support/mac_home.hpp"
#include "support/mac_patches.hpp"
#include "support/recording_app.hpp"

#include <vask/grf.hpp>

namespace fs = std::filesystem;

namespace taleno {
namespace {

using namespace testing;

class ManualPatch : public ::testing::Test {
 protected:
  // In-place apply, integrity check, GRF creation and version 3 are the settings these
  // expectations rely on.
  void SetUp() override {
    config_.default_grf_name = "data.grf";
    config_.in_place = true;
    config_.check_integrity = true;
    config_.create_grf = true;
    config_.grf_version = 3;
    // The state file has index 7 and an extra key, so any rewrite by the manual patch would show
    // as a difference.
    write_text(home_.client() / "Taleno-Launcher.dat", "{ \"last_patch_index\" : 7, \"otra\": 1 }");
  }

  // Sets the busy flag as a caller would, then checks that the task clears it on every path.
  void run(const std::string& path) {
    app_.state().actualizacion_en_marcha = true;
    manual_patch_task(app_, config_, path);
    EXPECT_FALSE(app_.state().actualizacion_en_marcha.load());
  }

  MacHome home_;
  LauncherConfig config_;
  RecordingApp app_;
};

TEST_F(ManualPatch, AppliesTheFileAndLeavesTheStateFileAlone) {
  const std::string state_before = read_text(home_.client() / "Taleno-Launcher.dat");
  const fs::path file = home_.scratch() / "mi parche.thor";
  // The name contains a space, and the events and log repeat it verbatim as the display name.
  write_text(file, thor_bytes({0, "", {{"data\\manual.txt", "hecho a mano"}}}));
  log::Capture capture;
  run(file.string());

  // The events are installing 0 of 1, then patchApplied with the file's own name, then upToDate.
  EXPECT_EQ(app_.payloads("patcher://status"),
            (std::vector<std::string>{R"({"kind":"installing","done":0,"total":1})",
                                      R"({"kind":"patchApplied","file":"mi parche.thor"})", R"({"kind":"upToDate"})"}));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Parche manual aplicado: mi parche.thor"));
  EXPECT_EQ(read_text(home_.client() / "Taleno-Launcher.dat"), state_before);
  auto grf = vask::open_archive(home_.client() / "data.grf");
  ASSERT_TRUE(grf.has_value());
  EXPECT_NE(vask::find_grf_entry(*grf, "data\\manual.txt"), nullptr);
  // The player's file is not deleted after it is applied.
  EXPECT_TRUE(fs::exists(file));
  // Taking the lock here succeeds only if the task released it.
  EXPECT_TRUE(lock_client().has_value());  // released
}

TEST_F(ManualPatch, CorruptFileIsReportedAndKept) {
  const fs::path file = home_.scratch() / "roto.thor";
  // The trailing true builds a patch that the integrity check rejects.
  write_text(file, thor_bytes({0, "", {{"data\\manual.txt", "x"}}, true}));
  log::Capture capture;
  run(file.string());
  const std::string message = "El parche roto.thor esta corrupto (los checksums no cuadran)";
  EXPECT_EQ(status_tokens(app_), (std::vector<std::string>{"installing", "failed"}));
  EXPECT_EQ(statuses(app_).back()["message"], message);
  EXPECT_TRUE(capture.has(spdlog::level::err, message));
  // The corrupt file the player chose is kept.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(lock_client().has_value());
}

TEST_F(ManualPatch, RefusedAtOnceWhileTheLockIsHeld) {
  // The test itself holds the lock, so the task must fail before installing: one failed event and
  // no data.grf.
  auto held = lock_client();
  ASSERT_TRUE(held.has_value());
  const fs::path file = home_.scratch() / "p.thor";
  write_text(file, thor_bytes({0, "", {{"data\\manual.txt", "x"}}}));
  run(file.string());
  EXPECT_EQ(app_.payloads("patcher://status"),
            std::vector<std::string>{R"({"kind":"failed","message":"Ya hay otra copia del launcher actualizando: hay )"
                                     R"(otro proceso aplicando parches sobre este cliente"})"});
  EXPECT_FALSE(fs::exists(home_.client() / "data.grf"));
}

TEST_F(ManualPatch, DisplayNameAndAPathWithoutOne) {
  EXPECT_EQ(manual_patch_display_name("/tmp/parches/0042.thor"), "0042.thor");
  EXPECT_EQ(manual_patch_display_name("0042.thor"), "0042.thor");
  // Paths with no file name, such as "/" or one ending in "..", fall back to the whole path.
  EXPECT_EQ(manual_patch_display_name("/"), "/");
  EXPECT_EQ(manual_patch_display_name("/tmp/parches/.."), "/tmp/parches/..");

  // Without the integrity check the apply's own message names the patch.
  config_.check_integrity = false;
  // The scratch folder's parent is a folder, not a patch, and its path ends in "..", so the
  // failure shows the full path.
  const std::string dir = (home_.scratch() / "..").string();
  run(dir);
  auto all = statuses(app_);
  // The statuses are installing, then failed.
  ASSERT_EQ(all.size(), 2u);
  const std::string message = all.back()["message"];
  EXPECT_TRUE(message.starts_with("No se pudo aplicar " + dir + ": ")) << message;
}

}  // namespace
}  // namespace taleno
