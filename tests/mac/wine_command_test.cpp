// The Wine command: its environment, checked from what the stand-in Wine
// recorded, the sidecar probe, and the log with its header and size rule.
#include "mac/wine_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>


#include "core/log.hpp"
#include "mac/command.hpp"
#include "support/mac_archives.hpp"
#include "support/mac_home.hpp"
#include "support/mac_standins.hpp"

namespace fs = std::filesystem;

namespace taleno {
namespace {

using namespace testing;

// Sets or unsets a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// The baseline each test starts from: DXVK graphics, Wine debug channels off and x87 support on.
// Each test changes one field to see its effect.
LauncherConfig base_config() {
  LauncherConfig c;
  c.graficos = "dxvk";
  c.wine_debug = "-all";
  c.x87 = true;
  return c;
}

class WineCommandTest : public ::testing::Test {
 protected:
  // Each test gets a fresh Wine runtime in the fixture home. Its programs append every invocation
  // to record_, which run() then reads back.
  void SetUp() override { write_wine_runtime(home_.wine(), record_); }

  // Builds and runs the command; gives what the stand-in Wine recorded.
  WineCall run(const LauncherConfig& config, const SystemPrograms& programs,
               std::vector<std::string> args = {"juego.exe"}) {
    auto cmd = wine_command(config, args, programs);
    EXPECT_TRUE(cmd.has_value()) << cmd.error().chain();
    // Returning an empty call instead of dereferencing a failed result lets the remaining checks
    // fail readably rather than crash.
    if (!cmd) return {};
    auto st = cmd->status();
    EXPECT_TRUE(st && st->success());
    auto calls = wine_calls(record_);
    EXPECT_FALSE(calls.empty());
    // The record builds up over every run in a test, so back() is the call this run made.
    return calls.empty() ? WineCall{} : calls.back();
  }

  MacHome home_;
  // Declared after home_, and members are initialised in declaration order, so the home already
  // exists when this path is built.
  fs::path record_ = home_.scratch() / "wine-calls";
  // An Intel host with Rosetta, on which the command only queries sysctl.
  MacStandIns intel_{home_.scratch() / "intel", MacHost{.apple_silicon = false, .rosetta = true}};
};

TEST_F(WineCommandTest, EnvironmentFollowsTheTableInOrder) {
  // Inherited values are set so the test can see which ones are prefixed, which pass through and
  // which are removed.
  ScopedEnv dyld("DYLD_LIBRARY_PATH", "/opt/lib");
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv sidecar("X87_SIDECAR_PATH", "/heredado");
  ScopedEnv rosetta("ROSETTA_X87_PATH", "/heredado");
  auto call = run(base_config(), intel_.programs(), {"wineboot", "--init"});

  const std::string wine = home_.wine().string();
  EXPECT_EQ(call.args, (std::vector<std::string>{"wineboot", "--init"}));
  EXPECT_EQ(call.var("WINEPREFIX"), home_.prefix().string());
  EXPECT_EQ(call.var("WINELOADER"), wine + "/bin/wine");
  EXPECT_EQ(call.var("WINESERVER"), wine + "/bin/wineserver");
  EXPECT_EQ(call.var("WINEDEBUG"), "-all");
  // Wine's external libraries come first and the inherited value follows after a colon; PATH below
  // is built the same way with Wine's bin.
  EXPECT_EQ(call.var("DYLD_LIBRARY_PATH"), wine + "/lib/external:/opt/lib");
  EXPECT_EQ(call.var("PATH"), wine + "/bin:/usr/bin:/bin");
  // With dxvk, d3d9 is loaded native first, then builtin (n,b); the other entries are the same in
  // every mode.
  EXPECT_EQ(call.var("WINEDLLOVERRIDES"), "d3d9=n,b;ddraw=b;d3dimm=b;mscoree=d;mshtml=d;winemenubuilder.exe=d");
  // These two are set only for dxvk; the integrado test shows both absent.
  EXPECT_EQ(call.var("DXVK_ASYNC"), "1");
  EXPECT_EQ(call.var("MVK_CONFIG_SYNCHRONOUS_QUEUE_SUBMITS"), "1");
  // Intel: no probe, and the inherited sidecar variables are gone.
  EXPECT_EQ(call.var("X87_SIDECAR_PATH"), std::nullopt);
  EXPECT_EQ(call.var("ROSETTA_X87_PATH"), std::nullopt);
  // Only sysctl ran, so the host check stopped before sw_vers.
  EXPECT_EQ(intel_.programs_run(), std::vector<std::string>{"sysctl"});
  // The Wine process itself made the prefix.
  EXPECT_TRUE(fs::exists(home_.prefix() / "system.reg"));
}

TEST_F(WineCommandTest, IntegradoIsMatchedExactly) {
  LauncherConfig c = base_config();
  // Only the exact lowercase value selects integrated mode: d3d9 becomes builtin only and the dxvk
  // variables are dropped.
  c.graficos = "integrado";
  auto call = run(c, intel_.programs());
  EXPECT_EQ(call.var("WINEDLLOVERRIDES"), "d3d9=b;ddraw=b;d3dimm=b;mscoree=d;mshtml=d;winemenubuilder.exe=d");
  EXPECT_EQ(call.var("DXVK_ASYNC"), std::nullopt);
  EXPECT_EQ(call.var("MVK_CONFIG_SYNCHRONOUS_QUEUE_SUBMITS"), std::nullopt);

  // Capitalised, the value no longer matches, so the result falls back to the dxvk settings.
  c.graficos = "Integrado";
  call = run(c, intel_.programs());
  EXPECT_EQ(call.var("WINEDLLOVERRIDES"), "d3d9=n,b;ddraw=b;d3dimm=b;mscoree=d;mshtml=d;winemenubuilder.exe=d");
  EXPECT_EQ(call.var("DXVK_ASYNC"), "1");
}

TEST_F(WineCommandTest, EntornoComesLastAndWins) {
  LauncherConfig c = base_config();
  // Entries are applied after the command's own variables and in list order. So WINEDEBUG is
  // overridden, and for the duplicated key the last value, b, wins.
  c.entorno = {{"WINEDEBUG", "+relay"}, {"TALENO_EXTRA", "a"}, {"TALENO_EXTRA", "b"}};
  auto call = run(c, intel_.programs());
  EXPECT_EQ(call.var("WINEDEBUG"), "+relay");
  EXPECT_EQ(call.var("TALENO_EXTRA"), "b");
}

TEST_F(WineCommandTest, UnsetOrEmptyInheritedPaths) {
  const std::string wine = home_.wine().string();
  {
    // An unset PATH falls back to a fixed default list after Wine's bin. An unset
    // DYLD_LIBRARY_PATH adds nothing after the external libraries.
    ScopedEnv dyld("DYLD_LIBRARY_PATH", std::nullopt);
    ScopedEnv path("PATH", std::nullopt);
    auto call = run(base_config(), intel_.programs());
    EXPECT_EQ(call.var("DYLD_LIBRARY_PATH"), wine + "/lib/external");
    EXPECT_EQ(call.var("PATH"), wine + "/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
  {
    // Empty values are treated differently: DYLD_LIBRARY_PATH drops the separator, while PATH
    // keeps it, giving Wine's bin followed by a bare colon.
    ScopedEnv dyld("DYLD_LIBRARY_PATH", "");
    ScopedEnv path("PATH", "");
    auto call = run(base_config(), intel_.programs());
    EXPECT_EQ(call.var("DYLD_LIBRARY_PATH"), wine + "/lib/external");
    EXPECT_EQ(call.var("PATH"), wine + "/bin:");
  }
  {
    ScopedEnv path("PATH", "/usr/bin:\xff");  // not UTF-8: counts as unset
    auto call = run(base_config(), intel_.programs());
    EXPECT_EQ(call.var("PATH"), wine + "/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  }
}

TEST_F(WineCommandTest, SidecarProbeOnAppleSilicon) {
  // Each row gives the reported macOS version, the probe script's exit status, the x87 setting,
  // whether the sidecar is exported, the host programs queried, and whether the rejection warning
  // is logged.
  struct Case {
    std::string version;
    std::optional<int> probe_status;  // nothing: no sidecar downloaded
    bool x87;
    bool accepted;
    std::vector<std::string> programs;
    bool warned;
  } cases[] = {
      {"26.0", 0, true, true, {"sysctl", "sw_vers"}, false},
      {"26", 0, true, true, {"sysctl", "sw_vers"}, false},
      {"26.1", 3, true, false, {"sysctl", "sw_vers"}, true},
      {"26.0", std::nullopt, true, false, {"sysctl", "sw_vers"}, false},
      {"15.6.1", 0, true, false, {"sysctl", "sw_vers"}, false},
      {"no es un numero", 0, true, false, {"sysctl", "sw_vers"}, false},
      {"26.0", 0, false, false, {}, false},
  };
  // Tracing the rows: 26.0 and 26 with exit 0 export the sidecar. 26.1 with exit 3 is refused and
  // warned. With no file, nothing is exported and nothing warned. 15.6.1 and a non-number are
  // refused with no warning although the probe would exit 0. With x87 off, no host program is
  // queried at all.
  const fs::path sidecar = home_.tools() / "x87sidecar";
  int n = 0;
  for (const auto& c : cases) {
    // A separate directory per row keeps each host's record of programs run apart from earlier
    // rows.
    MacStandIns mac(home_.scratch() / ("arm" + std::to_string(n++)),
                    MacHost{.apple_silicon = true, .rosetta = true, .macos_version = c.version});
    // Removed first so a row without a probe status has no sidecar left from the previous row.
    fs::remove(sidecar);
    if (c.probe_status) {
      write_text(sidecar, sidecar_script(*c.probe_status));
      ::chmod(sidecar.c_str(), 0755);
    }
    LauncherConfig config = base_config();
    config.x87 = c.x87;
    // Set in every row to show that the inherited value is either replaced by the real path or
    // removed, never passed on.
    ScopedEnv inherited("X87_SIDECAR_PATH", "/heredado");
    // Captures log messages for this row only, so the warning is checked row by row.
    log::Capture capture;
    auto call = run(config, mac.programs());
    EXPECT_EQ(call.var("X87_SIDECAR_PATH"), c.accepted ? std::optional(sidecar.string()) : std::nullopt) << c.version;
    EXPECT_EQ(mac.programs_run(), c.programs) << c.version;
    EXPECT_EQ(capture.has(spdlog::level::warn, "x87sidecar no reconoce la Rosetta de este Mac; se juega sin el"),
              c.warned)
        << c.version;
  }
}

TEST_F(WineCommandTest, LogGetsHeaderThenBothStreams) {
  auto call = run(base_config(), intel_.programs(), {"wineboot", "--init"});
  (void)call;
  std::string log = read_text(home_.wine_log());
  // The log holds the header and then the command's stdout and stderr, in that order. Whatever
  // lies between the head and the tail must be the start time in decimal seconds.
  const std::string head = "\n===== ";
  const std::string tail = " \xc2\xb7 wineboot --init =====\nwine salida wineboot\nwine error wineboot\n";
  ASSERT_TRUE(log.starts_with(head) && log.ends_with(tail)) << log;
  // The head is 7 characters, and the tail is cut from the end; what remains must be non-empty and
  // made only of digits.
  const std::string secs = log.substr(head.size(), log.size() - head.size() - tail.size());
  EXPECT_FALSE(secs.empty());
  EXPECT_EQ(secs.find_first_not_of("0123456789"), std::string::npos) << secs;
  struct stat st;
  ASSERT_EQ(::stat(home_.wine_log().c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the log must be 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // With zero seconds, the arguments are joined by single spaces without quoting, so "b c" appears
  // as is.
  EXPECT_EQ(wine_log_header(0, {"a", "b c"}), "\n===== 0 \xc2\xb7 a b c =====\n");
}

TEST_F(WineCommandTest, LogIsEmptiedOnlyPastTwentyMebibytes) {
  // Exactly at the limit, the log is kept and the header appended. One byte over, the log is
  // emptied before the header is written.
  for (std::uint64_t size : {kWineLogLimit, kWineLogLimit + 1}) {
    write_text(home_.wine_log(), std::string(size, 'x'));
    // The command is built but never run, so the header is written when the command is built.
    auto cmd = wine_command(base_config(), {"x"}, intel_.programs());
    ASSERT_TRUE(cmd.has_value());
    std::uint64_t after = fs::file_size(home_.wine_log());
    std::uint64_t header = wine_log_header(0, {"x"}).size() + 9;  // ten-digit seconds instead of "0"
    if (size == kWineLogLimit)
      EXPECT_EQ(after, size + header);
    else
      EXPECT_EQ(after, header);
  }
}

TEST_F(WineCommandTest, FailuresGiveNoCommand) {
  LauncherConfig c = base_config();
  // Without the wine binary, building the command fails with a message that tells the user to wait
  // or repair.
  fs::remove(home_.wine() / "bin/wine");
  auto no_wine = wine_command(c, {"x"}, intel_.programs());
  ASSERT_FALSE(no_wine.has_value());
  EXPECT_EQ(no_wine.error().chain(), "falta Wine; espera a que el launcher termine de prepararse, o pulsa Reparar");

  // Restores the runtime so that the next failure comes from the log alone.
  write_wine_runtime(home_.wine(), record_);
  fs::create_directories(home_.wine_log());  // a folder where the log should be
  auto no_log = wine_command(c, {"x"}, intel_.programs());
  ASSERT_FALSE(no_log.has_value());
  EXPECT_EQ(no_log.error().chain(), "No se pudo abrir " + home_.wine_log().string() + ": Is a directory (os error 21)");

  // The log path is still a directory here, yet the HOME error is the one reported.
  ScopedEnv no_home("HOME", std::nullopt);
  auto unset = wine_command(c, {"x"}, intel_.programs());
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().chain(), "No esta definida la variable HOME");
}

}  // namespace
}  // namespace taleno
