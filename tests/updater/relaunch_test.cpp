#include "updater/relaunch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/net_fixtures.hpp"

namespace taleno::updater {
namespace {

TEST(Relaunch, FindsTheRunningExecutable) {
  auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error().chain();
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  EXPECT_EQ(exe->filename(), "updater_tests");
}

TEST(Relaunch, AProgramThatCannotBeExecutedIsAnError) {
  Error e = exec_launcher("/nonexistent/Taleno-Launcher");
  EXPECT_EQ(e.chain(), "could not execute /nonexistent/Taleno-Launcher: No such file or directory (os error 2)");
}

// The probe, started from `exe`, once `replace` ran on its file: what
// /proc names its image, and the path it finds for itself.
struct Seen {
  std::string proc_exe, found;
};
template <class F>
Seen run_probe(const std::filesystem::path& exe, F replace) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {"pipe failed", ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(exe.c_str(), exe.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  FILE* from = ::fdopen(out[0], "r");
  auto line = [&] {
    char buf[4096];
    std::string text = std::fgets(buf, sizeof buf, from) ? buf : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  Seen seen;
  if (line() == "listo") {  // running from its file: now that file may change
    replace();
    std::error_code ec;
    seen.proc_exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).string();
    (void)!::write(in[1], "\n", 1);
    seen.found = line();
  }
  ::close(in[1]);
  std::fclose(from);
  int status = 0;
  ::waitpid(child, &status, 0);
  return seen;
}

// Replaced while it runs (an update, a reinstall), the executable is still
// found at its path, so that the restart runs the file now there.
TEST(Relaunch, TheExecutableIsFoundAtItsPathAfterItsFileWasReplaced) {
  namespace fs = std::filesystem;
  taleno::testing::TempFolder tmp;
  const fs::path exe = tmp.path() / "Taleno-Launcher";
  fs::copy_file(TALENO_RELAUNCH_PROBE, exe);
  fs::copy_file(TALENO_RELAUNCH_PROBE, tmp.path() / ".nuevo");
  Seen seen = run_probe(exe, [&] { fs::rename(tmp.path() / ".nuevo", exe); });
  EXPECT_EQ(seen.proc_exe, exe.string() + " (deleted)");
  EXPECT_EQ(seen.found, exe.string());

  // A file really named so keeps its name.
  const fs::path odd = tmp.path() / "Taleno-Launcher (deleted)";
  fs::copy_file(TALENO_RELAUNCH_PROBE, odd);
  seen = run_probe(odd, [] {});
  EXPECT_EQ(seen.proc_exe, odd.string());
  EXPECT_EQ(seen.found, odd.string());
}

}  // namespace
}  // namespace taleno::updater
