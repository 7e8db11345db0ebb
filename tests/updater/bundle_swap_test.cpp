// The bundle's swap and clean-up as a player without rights meets them, the
// bundle a cut-off swap left aside, and the launcher's executable format.
#include "updater/bundle_swap.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"
#include "support/unprivileged.hpp"
#include "updater/package_install.hpp"
#include "updater/program_format.hpp"
#include "updater/self_update.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using Kind = taleno::testing::TarEntry::Kind;
using taleno::testing::bytes;
using taleno::testing::put_file;
using taleno::testing::sorted_names;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The change time of what `st` describes.
timespec changed(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

constexpr const char* kName = "Taleno Launcher.app";
constexpr const char* kExe = "Contents/MacOS/Taleno-Launcher";

class BundleSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    apps = tmp.path() / "Applications";
    bundle = apps / kName;
    fs::create_directories(apps);
    taleno::testing::write_bundle(bundle, "0.6.1");
    before = taleno::testing::snapshot(bundle);
    fs::path build = tmp.path() / "build";
    taleno::testing::write_bundle(build / kName, "0.7.0");
    expected = taleno::testing::snapshot(build / kName);
    package = taleno::testing::pack_folder(build, kName);
  }
  Result<void> install(const SwapCalls& calls = {}) {
    return install_package(bytes(package), bundle, bundle / kExe, calls);
  }
  taleno::testing::TempFolder tmp;
  fs::path apps, bundle;
  std::map<std::string, std::string> before, expected;
  std::string package;
};

// Where the system refuses the exchange, a swap whose new bundle cannot move
// in and whose old one cannot move back leaves only the folder moved aside
// and the staged one. The next install puts the old bundle back and installs.
int refuse_exchange(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
unsigned renames = 0;
int rename_only_the_first(const char* from, const char* to) {
  if (renames++ > 0) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

TEST_F(BundleSwap, TheNextInstallPutsBackTheBundleACutOffSwapLeftAside) {
  renames = 0;
  ASSERT_FALSE(install(SwapCalls{refuse_exchange, rename_only_the_first}));
  std::vector<std::string> left = sorted_names(apps);
  ASSERT_EQ(left.size(), 2u) << joined(left);
  ASSERT_NE(left[0].find(".anterior-"), std::string::npos) << joined(left);

  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
  EXPECT_EQ(sorted_names(apps), std::vector<std::string>{kName});
}

// Start-up (the page's check) and the clean-up put a lone bundle left aside
// back, the newest when there are several; never one an install holds, never
// a link, never where a bundle is.
TEST_F(BundleSwap, ALoneBundleLeftAsideGoesBackAtTheStartUpCheck) {
  const fs::path older = apps / ".Taleno Launcher.app.anterior-00000001";
  const fs::path newer = apps / ".Taleno Launcher.app.anterior-00000002";
  const fs::path staged = apps / ".Taleno Launcher.app.nuevo-00000002";
  struct Row {
    const char* name;
    std::function<void()> put_back;
  };
  SelfUpdateOptions startup;
  startup.settings.endpoints = {"https://talenoro.invalid/latest.json"};
  startup.settings.pubkey = "no es una clave";  // the check itself fails; the bundle goes back first
  startup.target.bundle = bundle;
  const std::vector<Row> rows = {
      {"the start-up check", [&] { (void)check_update(startup); }},
      {"the start-up check, running from the folder aside",
       [&] {
         SelfUpdateOptions o = startup;
         o.target.bundle = newer;
         (void)check_update(o);
       }},
      {"the clean-up of an install", [&] { remove_stale_installs(apps, kName); }},
  };
  for (const Row& r : rows) {
    fs::create_directories(older / "Contents");
    put_file(staged / "Contents/file", "a medias");
    // The newest is told by its change time: the bundle is moved aside once
    // the file system's clock has passed the older folder's.
    struct stat first {};
    ASSERT_EQ(::lstat(older.c_str(), &first), 0);
    for (struct stat probe {}; ::lstat(apps.c_str(), &probe) == 0;) {
      const timespec now = changed(probe), then = changed(first);
      if (now.tv_sec > then.tv_sec || (now.tv_sec == then.tv_sec && now.tv_nsec > then.tv_nsec)) break;
      ::chmod(apps.c_str(), 0755);  // a change of the folder's own inode moves its change time
    }
    fs::rename(bundle, newer);
    r.put_back();
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    fs::remove_all(older);
    fs::remove_all(staged);
    EXPECT_EQ(sorted_names(apps), std::vector<std::string>{kName}) << r.name;
  }

  // Held by an install at work, a link, or a bundle in place: left alone.
  fs::rename(bundle, newer);
  const int lock = ::open(newer.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  restore_moved_aside(bundle);
  ::close(lock);
  EXPECT_FALSE(fs::exists(bundle));
  fs::rename(newer, tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", newer);
  restore_moved_aside(bundle);
  EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
  fs::remove(newer);
  fs::rename(tmp.path() / "elsewhere", bundle);
  fs::create_directories(older / "Contents");
  restore_moved_aside(bundle);
  EXPECT_EQ(taleno::testing::snapshot(bundle), before);
  EXPECT_TRUE(fs::exists(older));
}

// What a package unpacked may hold folders its owner cannot read or empty
// (0500, 0000); a player who is not root still gets every such copy removed,
// and nothing a link inside them names is touched.
TEST_F(BundleSwap, CopiesWithFoldersOfModes0500And0000AreRemovedForAPlayerWhoIsNotRoot) {
  const fs::path home = tmp.path() / "player";
  fs::create_directories(home);
  ::chmod(tmp.path().c_str(), 0755);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  const std::string left = taleno::testing::run_unprivileged([&]() -> std::string {
    const fs::path parent = home / "Applications";
    const fs::path outside = home / "ajeno";
    fs::create_directories(outside / "sub");
    put_file(outside / "sub/keep", "ajeno");
    ::chmod((outside / "sub").c_str(), 0500);
    // Deepest first, so that every folder can be filled before its mode is set.
    auto hostile = [&](const fs::path& root) {
      for (const char* folder : {"a/b/c", "a/d", "e"}) fs::create_directories(root / folder);
      put_file(root / "a/b/c/f", "x");
      put_file(root / "a/d/f", "x");
      put_file(root / "e/f", "x");
      fs::create_directory_symlink(outside / "sub", root / "a/enlace");
      for (auto [folder, mode] : {std::pair{"a/b/c", 0000}, {"a/b", 0500}, {"a/d", 0000}, {"a", 0500}, {"e", 0}})
        ::chmod((root / folder).c_str(), static_cast<mode_t>(mode));
      ::chmod(root.c_str(), 0500);
    };
    fs::create_directories(parent / kName);
    for (const char* stale : {".Taleno Launcher.app.nuevo-0123abcd", ".Taleno Launcher.app.anterior-89abcdef"})
      hostile(parent / stale);
    remove_stale_installs(parent, kName);
    // A staging folder whose unpack left such folders goes with it.
    {
      auto staging = StagingFolder::create(parent, kName);
      if (!staging) return staging.error().chain();
      hostile(staging->path());
    }
    std::string out = joined(sorted_names(parent));
    ::chmod((outside / "sub").c_str(), 0700);
    out += " | " + taleno::testing::read_file(outside / "sub/keep");
    return out;
  });
  EXPECT_EQ(left, std::string(kName) + " | ajeno");
}

// An empty file, or NUL bytes, with the execute bit is no launcher: the
// executable must begin as this platform's programs do, or with "#!".
TEST_F(BundleSwap, TheLauncherMustBeginAsAProgramOfThisPlatform) {
#if defined(__APPLE__)
  const bool elf = false, macho = true;
#else
  const bool elf = true, macho = false;
#endif
  struct Row {
    const char* name;
    std::string start;
    bool runs;
  };
  const std::vector<Row> rows = {
      {"empty", "", false},
      {"NUL bytes", std::string(30, '\0'), false},
      {"text", "echo 0.7.0\n", false},
      {"an ELF header cut short", "\x7f" "EL", false},
      {"a lone '#'", "#", false},
      {"ELF", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(56, '\0'), elf},
      {"Mach-O 64-bit", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8), macho},
      {"Mach-O 32-bit, big-endian", "\xfe\xed\xfa\xce", macho},
      {"Mach-O fat", "\xca\xfe\xba\xbe", macho},
      {"Mach-O fat 64-bit", "\xca\xfe\xba\xbf", macho},
      {"script", "#!/bin/sh\necho 0.7.0\n", true},
  };
  const fs::path lone = apps / "Taleno-Launcher";
  for (const Row& r : rows) {
    EXPECT_EQ(starts_as_program(r.start), r.runs) << r.name;
    const std::string bundled = taleno::testing::make_tar_gz({{"T.app/", Kind::folder, ""},
                                                              {"T.app/.taleno-launcher-bundle", Kind::file, ""},
                                                              {std::string("T.app/") + kExe, Kind::executable, r.start}});
    const std::string alone = taleno::testing::make_tar_gz(
        {{"T/", Kind::folder, ""}, {"T/Taleno-Launcher", Kind::executable, r.start}});
    taleno::testing::write_file(lone, "#!/bin/sh\necho 0.6.1\n");
    ::chmod(lone.c_str(), 0755);
    auto into_bundle = install_package(bytes(bundled), bundle, bundle / kExe);
    auto into_file = install_package(bytes(alone), lone, lone);
    if (r.runs) {
      EXPECT_TRUE(into_bundle) << r.name << ": " << into_bundle.error().chain();
      EXPECT_TRUE(into_file) << r.name << ": " << into_file.error().chain();
      EXPECT_EQ(taleno::testing::read_file(bundle / kExe), r.start) << r.name;
      EXPECT_EQ(taleno::testing::read_file(lone), r.start) << r.name;
      fs::remove_all(bundle);
      taleno::testing::write_bundle(bundle, "0.6.1");
    } else {
      ASSERT_FALSE(into_bundle) << r.name;
      EXPECT_TRUE(into_bundle.error().chain().starts_with(
          std::string("El paquete de actualizacion no trae un launcher que se pueda ejecutar: ") + kExe +
          " no es un programa: no empieza como un programa"))
          << r.name << ": " << into_bundle.error().chain();
      ASSERT_FALSE(into_file) << r.name;
      EXPECT_EQ(into_file.error().chain(),
                "El paquete de actualizacion no trae un launcher que se pueda ejecutar: Taleno-Launcher no es un programa")
          << r.name;
      EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
      EXPECT_EQ(taleno::testing::read_file(lone), "#!/bin/sh\necho 0.6.1\n") << r.name;
    }
    std::vector<std::string> want{kName, "Taleno-Launcher"};
    EXPECT_EQ(sorted_names(apps), want) << r.name;
  }
}

}  // namespace
}  // namespace taleno::updater
