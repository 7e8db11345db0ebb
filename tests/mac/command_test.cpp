// External commands of the game runtime: run_command's errors, the Apple
// silicon and Rosetta probes, and the small text rules they rely on.
#include "mac/command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "mac/apple_silicon.hpp"
#include "mac/receta.hpp"
#include "mac/text.hpp"
#include "support/mac_home.hpp"
#include "support/mac_standins.hpp"

namespace fs = std::filesystem;

namespace taleno {
namespace {

using testing::MacHost;
using testing::MacStandIns;
using testing::MacHome;
using testing::write_script;

// run_command turns each way a program can end into one error chain that starts from the given
// action. A start failure adds the OS error text, a nonzero exit adds the exit status, and a
// signal adds its number and name. A zero exit gives a value.
TEST(RunCommand, ReportsStartFailureExitStatusAndSignal) {
  MacHome home;
  auto missing = run_command(Command(home.scratch() / "no-existe"), "descomprimir Wine");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(), "No se pudo descomprimir Wine: No such file or directory (os error 2)");

  write_script(home.scratch() / "falla", "exit 1\n");
  auto failed = run_command(Command(home.scratch() / "falla"), "descomprimir Wine");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().chain(), "No se pudo descomprimir Wine (exit status: 1)");
  // The exit-status failure is a single error with no cause behind it.
  EXPECT_EQ(failed.error().cause(), nullptr);

  // kill -KILL $$ makes the shell kill itself, so the program ends by signal 9 rather than by
  // exiting.
  write_script(home.scratch() / "muere", "kill -KILL $$\n");
  auto killed = run_command(Command(home.scratch() / "muere"), "crear el prefijo de Wine");
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().chain(), "No se pudo crear el prefijo de Wine (signal: 9 (SIGKILL))");

  write_script(home.scratch() / "bien", "exit 0\n");
  EXPECT_TRUE(run_command(Command(home.scratch() / "bien"), "x").has_value());
}

// cat reads until end of input, so run_command must close the piped stdin it was given; otherwise
// cat never ends and the call hangs.
TEST(RunCommand, ClosesAPipedStdinSoTheProgramCanEnd) {
  Command cat("/bin/cat");
  cat.std_in(Stdio::piped()).std_out(Stdio::null());
  EXPECT_TRUE(run_command(cat, "leer").has_value());
}

// wait_for_wineserver runs the runtime's bin/wineserver with -w and WINEPREFIX set, and returns
// nothing. A missing runtime or a nonzero exit (3 here) therefore changes nothing for the caller.
TEST(WaitForWineserver, RunsWineserverWithThePrefixOnlyAndNeverFails) {
  MacHome home;
  wait_for_wineserver();  // no runtime at all: nothing happens
  fs::path wine = home.wine();
  write_script(wine / "bin/wineserver", "printf '%s|%s|%s\\n' \"$*\" \"$WINEPREFIX\" \"${WINELOADER-unset}\" > " +
                                            (home.scratch() / "ws").string() + "\nexit 3\n");
  ::setenv("WINELOADER", "heredado", 1);
  // A WINELOADER inherited from the test's environment arrives untouched, because the call sets
  // the prefix without clearing other variables.
  wait_for_wineserver();
  ::unsetenv("WINELOADER");
  std::ifstream in(home.scratch() / "ws");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "-w|" + home.prefix().string() + "|heredado");
}

// After trimming, the sysctl output must be exactly 1. A 0, no output or a second line gives
// false, and the exit status is ignored.
TEST(AppleSilicon, SysctlOutputDecides) {
  MacHome home;
  struct Case {
    std::string body;
    bool expected;
  } cases[] = {
      {"echo 1\n", true},
      {"printf '  1 \\n'\n", true},
      {"echo 0\n", false},
      {"exit 0\n", false},
      {"echo 1; echo 1\n", false},
      {"echo 1; exit 1\n", true},  // the exit status is not looked at
  };
  for (const auto& c : cases) {
    write_script(home.scratch() / "sysctl", c.body);
    SystemPrograms p = SystemPrograms::host();
    p.sysctl = home.scratch() / "sysctl";
    EXPECT_EQ(is_apple_silicon(p), c.expected) << c.body;
  }
  // A sysctl that cannot start gives false, not an error.
  SystemPrograms none = SystemPrograms::host();
  none.sysctl = home.scratch() / "no-existe";
  EXPECT_FALSE(is_apple_silicon(none));
}

TEST(AppleSilicon, ThisHostIsNotAppleSilicon) {
  // The host table's sysctl knows no hw.optional.arm64 here.
  EXPECT_FALSE(is_apple_silicon());
}

TEST(Rosetta, ProbeAndInstallerThroughTheirPrograms) {
  MacHome home;
  MacStandIns missing(home.scratch() / "a", MacHost{.rosetta = false, .rosetta_install_works = true});
  EXPECT_FALSE(rosetta_installed(missing.programs()));
  EXPECT_TRUE(install_rosetta(missing.programs()));
  EXPECT_TRUE(rosetta_installed(missing.programs()));
  auto calls = missing.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "arch -x86_64 /usr/bin/true");
  EXPECT_EQ(calls[1], "osascript -e " + std::string(kRosettaScript));
  EXPECT_EQ(kRosettaScript.size(), 109u);

  // When the installer is refused, install_rosetta reports false and the probe still fails.
  MacStandIns refused(home.scratch() / "b", MacHost{.rosetta = false, .rosetta_install_works = false});
  EXPECT_FALSE(install_rosetta(refused.programs()));
  EXPECT_FALSE(rosetta_installed(refused.programs()));

  // With arch and osascript missing, both calls return false instead of failing.
  SystemPrograms none = SystemPrograms::host();
  none.osascript = home.scratch() / "no-existe";
  none.arch = home.scratch() / "no-existe";
  EXPECT_FALSE(install_rosetta(none));
  EXPECT_FALSE(rosetta_installed(none));
}

// major_version reads the number before the first dot into a uint32 and accepts leading spaces, a
// space before the dot and one plus sign. Letters, empty text, a minus sign, two plus signs, a
// space between digits or any value above 4294967295 all yield 0.
TEST(Text, MajorVersion) {
  struct Case {
    const char* text;
    std::uint32_t major;
  } cases[] = {
      {"26.0\n", 26}, {"15.6.1\n", 15}, {"26", 26},      {" 27 .1", 27}, {"+26.1", 26}, {"abc", 0},
      {"", 0},        {"-26", 0},       {"++26", 0},      {"4294967295", 4294967295u}, {"4294967296", 0},
      {"2 6", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(major_version(c.text), c.major) << c.text;
}

// Trailing slashes and "." parts are ignored. A root, an empty path, "./" and a last part of ".."
// give no name.
TEST(Text, LastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"bin/juego.exe", "juego.exe"}, {"juego.exe", "juego.exe"}, {"/tmp/parche.thor", "parche.thor"},
      {"carpeta/", "carpeta"},         {"a/./", "a"},               {"/", std::nullopt},
      {"a/..", std::nullopt},          {"", std::nullopt},          {"./", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.name) << c.path;
}

// receta keys its single value by the program's file name alone, so bin/juego.exe becomes
// juego.exe. reg_add_args turns the value into reg add arguments ending in /f, which overwrites
// without asking.
TEST(Receta, KeyNamesOnlyTheProgramFile) {
  auto values = receta("bin/juego.exe");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].key, "HKCU\\Software\\Wine\\AppDefaults\\juego.exe\\Mac Driver");
  EXPECT_EQ(reg_add_args(values[0]),
            (std::vector<std::string>{"reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\juego.exe\\Mac Driver", "/v",
                                      "EditMenu", "/t", "REG_SZ", "/d", "disabled", "/f"}));
  // A name of ".." goes into the key unchanged.
  EXPECT_EQ(receta("..")[0].key, "HKCU\\Software\\Wine\\AppDefaults\\..\\Mac Driver");
}

}  // namespace
}  // namespace taleno
