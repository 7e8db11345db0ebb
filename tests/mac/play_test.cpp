// Starting the game under Wine: the DXVK copy rules, the arguments Wine
// gets, the working folder, and the failures that start nothing.
#include "mac/play.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "support/mac_archives.hpp"
#include "support/mac_home.hpp"
#include "support/mac_standins.hpp"

namespace fs = std::filesystem;

namespace taleno {
namespace {

using namespace testing;

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_wine_runtime(home_.wine(), record_);
    write_text(home_.client() / "bin/juego.exe", "MZ juego");
    write_text(home_.client() / "setup.exe", "MZ setup");
    write_text(home_.tools() / "d3d9.dll", "dxvk d3d9");
    fs::create_directories(syswow64_);
    config_.graficos = "dxvk";
    config_.wine_debug = "-all";
    config_.play = ProgramConfig{"bin/juego.exe", {"-1", "otra cosa"}, true};
    config_.setup = ProgramConfig{"setup.exe", {}, false};
  }

  fs::path target() const { return syswow64_ / "d3d9.dll"; }

  // home_ comes before the paths built from it because members are initialized in declaration
  // order.
  MacHome home_;
  fs::path record_ = home_.scratch() / "wine-calls";
  fs::path syswow64_ = home_.prefix() / "drive_c/windows/syswow64";
  MacStandIns mac_{home_.scratch() / "mac", MacHost{.apple_silicon = false, .rosetta = true}};
  LauncherConfig config_;
};

// The game reaches Wine as a Z: path with every slash flipped, so /h/cliente/bin/juego.exe becomes
// Z:\h\cliente\bin\juego.exe. play_mac returns once Wine is started, so the test waits for the
// recorded call.
TEST_F(PlayTest, StartsTheGameInTheClientFolderWithItsWindowsPath) {
  auto played = play_mac(config_, config_.play, mac_.programs());
  ASSERT_TRUE(played.has_value()) << played.error().chain();
  auto calls = wait_for_wine_calls(record_, 1);
  ASSERT_EQ(calls.size(), 1u);
  std::string win = "Z:" + home_.client().string() + "/bin/juego.exe";
  std::replace(win.begin(), win.end(), '/', '\\');
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{win, "-1", "otra cosa"}));
  EXPECT_TRUE(win.starts_with("Z:\\"));
  EXPECT_EQ(win.find('/'), std::string::npos);
  EXPECT_EQ(calls[0].cwd, home_.client().string());
  EXPECT_EQ(calls[0].var("WINEPREFIX"), home_.prefix().string());
  EXPECT_EQ(read_text(target()), "dxvk d3d9");
  // exit_on_success is the caller's business: play_mac only starts the game.
  EXPECT_TRUE(read_text(home_.wine_log()).find("juego.exe -1 otra cosa =====") != std::string::npos);
}

// With a desktop size set, Wine runs explorer with /desktop=TalenoRO,WxH and then the program's
// path, instead of running the program directly.
TEST_F(PlayTest, VirtualDesktopAndTheSetupProgram) {
  config_.escritorio_virtual = "1024x768";
  // The DLL is removed first so the test can show that setup recreates it.
  fs::remove(target());
  ASSERT_TRUE(play_mac(config_, config_.setup, mac_.programs()).has_value());
  auto calls = wait_for_wine_calls(record_, 1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 3u);
  EXPECT_EQ(calls[0].args[0], "explorer");
  EXPECT_EQ(calls[0].args[1], "/desktop=TalenoRO,1024x768");
  EXPECT_TRUE(calls[0].args[2].ends_with("\\cliente\\setup.exe"));
  EXPECT_EQ(read_text(target()), "dxvk d3d9");  // setup gets the DXVK copy too
}

// The mtime is set far in the past. If it survives the run, the identical d3d9.dll was not
// rewritten; a target with other content is overwritten.
TEST_F(PlayTest, IdenticalTargetIsNotCopiedAndAStaleOneIsReplaced) {
  write_text(target(), "dxvk d3d9");
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target().c_str(), old_times, 0), 0);
  ASSERT_TRUE(play_mac(config_, config_.play, mac_.programs()).has_value());
  struct stat st;
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  write_text(target(), "wine d3d9 antiguo");
  ASSERT_TRUE(play_mac(config_, config_.play, mac_.programs()).has_value());
  EXPECT_EQ(read_text(target()), "dxvk d3d9");
  // This waits until both runs have recorded their Wine call.
  wait_for_wine_calls(record_, 2);
}

// In integrado mode the DXVK DLL may be missing, and an existing syswow64 copy is left alone. The
// overrides force Wine's builtin d3d9, ddraw and d3dimm and disable mscoree, mshtml and
// winemenubuilder.
TEST_F(PlayTest, IntegradoNeedsNoDxvkAndLeavesAnEarlierCopy) {
  config_.graficos = "integrado";
  fs::remove(home_.tools() / "d3d9.dll");
  write_text(target(), "copia anterior");
  ASSERT_TRUE(play_mac(config_, config_.play, mac_.programs()).has_value());
  auto calls = wait_for_wine_calls(record_, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(read_text(target()), "copia anterior");
  EXPECT_EQ(calls[0].var("WINEDLLOVERRIDES"), "d3d9=b;ddraw=b;d3dimm=b;mscoree=d;mshtml=d;winemenubuilder.exe=d");
}

// Each case breaks one thing and expects an exact message. Wine must never be called in any of
// them.
TEST_F(PlayTest, FailuresStartNothing) {
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  const std::string client = home_.client().string();
  std::vector<Case> cases = {
      {[&] { fs::remove(home_.client() / "bin/juego.exe"); },
       "No encuentro bin/juego.exe en " + client +
           ". Espera a que el launcher termine de descargar el cliente, o pulsa Reparar."},
      {[&] { fs::remove(home_.tools() / "d3d9.dll"); },
       "falta d3d9.dll de DXVK; pulsa Reparar para que el launcher lo baje"},
      {[&] { fs::remove_all(home_.prefix()); },
       "No se pudo copiar d3d9.dll a " + target().string() + ": No such file or directory (os error 2)"},
      {[&] { fs::remove(home_.wine() / "bin/wine"); },
       "falta Wine; espera a que el launcher termine de prepararse, o pulsa Reparar"},
  };
  for (auto& c : cases) {
    // SetUp runs again so each case starts complete: it rewrites the removed files and recreates
    // the syswow64 folder that remove_all deleted.
    SetUp();
    c.arrange();
    auto played = play_mac(config_, config_.play, mac_.programs());
    ASSERT_FALSE(played.has_value()) << c.message;
    EXPECT_EQ(played.error().chain(), c.message);
  }
  EXPECT_TRUE(wine_calls(record_).empty());
}

}  // namespace
}  // namespace taleno
