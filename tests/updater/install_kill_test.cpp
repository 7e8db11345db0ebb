// An install ended by SIGKILL at each of its changes to the file system in
// turn (every create, write, sync, rename and unlink), or on a disk that
// refuses each of its writes in turn (ENOSPC, EIO): the launcher's path always
// holds a whole launcher, the old one or the new one, that runs; a failed
// install says so, and one that reports success leaves the new one; the
// next install completes and leaves nothing behind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fault_points.hpp"
#include "kill_points.hpp"
#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"
#include "updater/package_file.hpp"
#include "updater/package_install.hpp"
#include "updater/relaunch.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using taleno::testing::bytes;

std::string script(std::string_view version) { return "#!/bin/sh\necho " + std::string(version) + "\n"; }

void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  taleno::testing::write_file(path, content);
}

void write_executable(const fs::path& path, const std::string& content) {
  put(path, content);
  fs::permissions(path, fs::perms(0755));
}

// What the program at `exe` prints, or what went wrong.
std::string run(const fs::path& exe) {
  FILE* out = ::popen(("'" + exe.string() + "' 2>&1").c_str(), "r");
  if (!out) return "popen failed";
  std::string text;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = ::pclose(out);
  return status == 0 ? text : text + " (exit status " + std::to_string(status) + ")";
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One installed launcher and the package that updates it.
struct Layout {
  const char* name;
  fs::path parent, exe;
  bool folder;  // a bundle folder, or a lone executable among other files
  std::string package;

  fs::path target() const { return folder ? exe.parent_path() : exe; }
  // What the launcher's place holds: the whole bundle, or the one file.
  std::map<std::string, std::string> launcher() const {
    if (!fs::exists(target())) return {{target().string(), "<nothing>"}};
    if (folder) return taleno::testing::snapshot(target());
    return {{exe.filename().string(), taleno::testing::read_file(exe)}};
  }
  void write_old() const {
    fs::remove_all(parent);
    write_executable(exe, script("0.6.1"));
    put(parent / "vecino.txt", "de otro programa");
    if (folder) {
      put(target() / kBundleMarker, "");
      put(target() / "ui" / "index.html", "<html>0.6.1</html>");
      put(target() / "viejo.txt", "solo en la version anterior");
    }
  }
};

std::string new_package(const fs::path& build) {
  const fs::path top = build / "taleno-launcher";
  write_executable(top / "Taleno-Launcher", script("0.7.0"));
  put(top / kBundleMarker, "");
  put(top / "ui" / "index.html", "<html>0.7.0</html>");
  put(top / "ui" / "app.js", "nuevo");
  return taleno::testing::pack_folder(build, "taleno-launcher");
}

// A bundle folder in root/lib, and a lone executable among other files in root/bin.
std::vector<Layout> layouts_in(const fs::path& root, const std::string& package) {
  return {{"bundle folder", root / "lib", root / "lib" / "taleno-launcher" / "Taleno-Launcher", true, package},
          {"lone executable", root / "bin", root / "bin" / "Taleno-Launcher", false, package}};
}

bool is_rename(long nr) {
#ifdef SYS_rename
  if (nr == SYS_rename) return true;
#endif
  return nr == SYS_renameat || nr == SYS_renameat2;
}

TEST(InstallKilled, TheLauncherIsWholeAndRunsAfterAKillAtEachStep) {
  taleno::testing::TempFolder tmp;
  const std::string package = new_package(tmp.path() / "build");
  const std::vector<Layout> layouts = layouts_in(tmp.path(), package);
  for (const Layout& l : layouts) {
    l.write_old();
    const auto old_launcher = l.launcher();
    ASSERT_TRUE(install_package(bytes(l.package), l.target(), l.exe)) << l.name;
    const auto new_launcher = l.launcher();
    const auto names_after = names_in(l.parent);
    ASSERT_NE(old_launcher, new_launcher) << l.name;

    std::vector<vask::testing::ChildEnd> steps;  // the change each kill stopped
    for (std::size_t n = 0;; ++n) {
      ASSERT_LT(n, 500u) << l.name << ": the install never finished";
      l.write_old();
      const vask::testing::ChildEnd end =
          vask::testing::run_killed_at(n, [&] { return install_package(bytes(l.package), l.target(), l.exe) ? 0 : 1; });
      if (end.finished) {
        EXPECT_EQ(end.exit_status, 0) << l.name;
        EXPECT_EQ(l.launcher(), new_launcher) << l.name;
        break;
      }
      steps.push_back(end);
      const auto left = l.launcher();
      EXPECT_TRUE(left == old_launcher || left == new_launcher) << l.name << ", killed at change " << n;
      const std::string printed = run(l.exe);
      EXPECT_TRUE(printed == "0.6.1\n" || printed == "0.7.0\n")
          << l.name << ", killed at change " << n << " (system call " << end.syscall << "): " << printed;
      EXPECT_EQ(taleno::testing::read_file(l.parent / "vecino.txt"), "de otro programa") << l.name;

      // The next install clears what the killed one left and completes.
      auto again = install_package(bytes(l.package), l.target(), l.exe);
      ASSERT_TRUE(again) << l.name << ", after a kill at change " << n << ": " << again.error().chain();
      EXPECT_EQ(l.launcher(), new_launcher) << l.name << ", after a kill at change " << n;
      EXPECT_EQ(names_in(l.parent), names_after) << l.name << ", after a kill at change " << n;
    }

    // The order of the changes: what is swapped in is on the disk first,
    // the swap is one rename (an exchange for a folder), and the folder that
    // names the launcher is synced after it.
    const auto swap = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return is_rename(s.syscall); });
    ASSERT_NE(swap, steps.end()) << l.name;
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const auto& s) { return is_rename(s.syscall); }), 1)
        << l.name;
    const auto syncs_before = std::count_if(steps.begin(), swap, [](const auto& s) { return s.syscall == SYS_fsync; });
    const auto syncs_after = std::count_if(swap, steps.end(), [](const auto& s) { return s.syscall == SYS_fsync; });
    if (l.folder) {
      EXPECT_EQ(swap->syscall, SYS_renameat2) << l.name;
      EXPECT_EQ(swap->args[4], static_cast<std::uint64_t>(RENAME_EXCHANGE)) << l.name;
      // Each file (marker, executable, two pages) and folder (ui, the staged root).
      EXPECT_EQ(syncs_before, 6) << l.name;
    } else {
      EXPECT_EQ(syncs_before, 1) << l.name;
    }
    EXPECT_EQ(syncs_after, 1) << l.name;
  }
}

// The package as the download leaves it: written into a file in the
// launcher's folder, on the disk that takes the update, and read back.
int install_from_disk(const Layout& l) {
  auto file = PackageFile::create(l.parent);
  if (!file || !file->append(l.package)) return 1;
  auto mapped = file->map();
  return mapped && install_package(*mapped, l.target(), l.exe) ? 0 : 1;
}

TEST(InstallOnAFullDisk, EachRefusedWriteLeavesAWholeLauncherAndSuccessMeansTheNewOne) {
  taleno::testing::TempFolder tmp;
  const std::string package = new_package(tmp.path() / "build");
  const std::vector<Layout> layouts = layouts_in(tmp.path(), package);
  using vask::testing::FaultSpan;
  for (const Layout& l : layouts) {
    l.write_old();
    const auto old_launcher = l.launcher();
    ASSERT_EQ(install_from_disk(l), 0) << l.name;
    const auto new_launcher = l.launcher();
    const auto names_after = names_in(l.parent);
    // A disk that refuses one write, and one that stays full (or failing) from then on.
    for (const auto& [span, error] : {std::pair{FaultSpan::once, ENOSPC}, std::pair{FaultSpan::from_then_on, ENOSPC},
                                      std::pair{FaultSpan::once, EIO}}) {
      for (std::size_t n = 0;; ++n) {
        const std::string trial = std::string(l.name) + (span == FaultSpan::once ? ", once" : ", from then on") +
                                  (error == EIO ? ", EIO" : ", ENOSPC") + ", write " + std::to_string(n);
        ASSERT_LT(n, 500u) << trial << ": the install never finished";
        l.write_old();
        const auto names_before = names_in(l.parent);
        const vask::testing::FaultEnd end =
            vask::testing::run_failing_at({n, error, span, l.parent}, [&] { return install_from_disk(l); });
        if (end.failed == 0) {
          EXPECT_EQ(end.exit_status, 0) << trial;
          break;
        }
        const auto left = l.launcher();
        if (end.exit_status == 0) {
          EXPECT_EQ(left, new_launcher) << trial << " (" << end.first_failed << ") reported success";
        } else {
          EXPECT_TRUE(left == old_launcher || left == new_launcher) << trial << " (" << end.first_failed << ")";
          // Nothing of a failed install stays: no staging folder, no temporary file.
          if (left == old_launcher) {
            EXPECT_EQ(names_in(l.parent), names_before) << trial << " (" << end.first_failed << ")";
          }
        }
        const std::string printed = run(l.exe);
        EXPECT_TRUE(printed == (left == new_launcher ? "0.7.0\n" : "0.6.1\n"))
            << trial << " (" << end.first_failed << "): " << printed;
        EXPECT_EQ(taleno::testing::read_file(l.parent / "vecino.txt"), "de otro programa") << trial;

        ASSERT_EQ(install_from_disk(l), 0) << trial << ": the next install failed";
        EXPECT_EQ(l.launcher(), new_launcher) << trial;
        EXPECT_EQ(names_in(l.parent), names_after) << trial;
      }
    }
  }
}

}  // namespace
}  // namespace taleno::updater
