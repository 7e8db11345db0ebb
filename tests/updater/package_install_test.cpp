// Unpacking and swapping an update package into a real bundle folder.
#include "updater/package_install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"
#include "support/tmpfs_mount.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using taleno::testing::TarEntry;
using Kind = TarEntry::Kind;
using taleno::testing::bytes;

// Missing parents are created first, so a test can place a file deep under the temp folder in one
// call, e.g. apps/stale/Contents/file.
void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  taleno::testing::write_file(path, content);
}

// Only direct children are listed, so staging or aside folders beside the bundle show up while
// files inside it do not. Sorting lets tests compare against a fixed vector.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh temp folder holding Applications with a 0.6.1 bundle. `before` records
// that bundle so failure cases can check that nothing in it changed.
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    apps = tmp.path() / "Applications";
    bundle = apps / "Taleno Launcher.app";
    fs::create_directories(apps);
    taleno::testing::write_bundle(bundle, "0.6.1");
    // The snapshot is taken after write_bundle, so it covers the marker, the launcher script and
    // the start.html link.
    before = taleno::testing::snapshot(bundle);
  }
  // The new release as `tar` packs it, under the top folder `top`.
  std::string release(const std::string& top) {
    // The package is built in a folder beside Applications, outside the folder being replaced.
    fs::path build = tmp.path() / "build";
    taleno::testing::write_bundle(build / top, "0.7.0");
    // `expected` comes from the build tree before packing. Its keys are relative to the top
    // folder, so it matches the installed bundle whatever `top` is called.
    expected = taleno::testing::snapshot(build / top);
    return taleno::testing::pack_folder(build, top);
  }
  // Every test that uses this targets the fixture's bundle and its launcher path. Only the swap
  // calls vary.
  Result<void> install(const std::string& package, const SwapCalls& calls = {}) {
    return install_package(bytes(package), bundle, bundle / kExe, calls);
  }
  // The launcher path relative to a bundle folder. It is joined to the bundle for install_package
  // and reused by the disk test's bundle row.
  static constexpr const char* kExe = "Contents/MacOS/Taleno-Launcher";
  taleno::testing::TempFolder tmp;
  fs::path apps, bundle;
  std::map<std::string, std::string> before, expected;
};

// What makes a top folder `top` a bundle with a launcher that runs.
std::vector<TarEntry> launcher_in(const std::string& top) {
  // A marker file and an executable launcher. Tests about links or limits append these so the
  // launcher and marker checks pass and only the entries under test decide the outcome.
  return {{top + "/.taleno-launcher-bundle", Kind::file, ""},
          {top + "/Contents/MacOS/Taleno-Launcher", Kind::executable, "#!/bin/sh\necho 0.7.0\n"}};
}
// `a` is taken by value, so the caller's vector is untouched. b's entries follow a's in order, and
// order matters where a link is written before the link it depends on.
std::vector<TarEntry> operator+(std::vector<TarEntry> a, const std::vector<TarEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PackageInstall, ReplacesTheBundleAndLeavesNothingBeside) {
  std::string package = release("Taleno Launcher.app");
  auto installed = install(package);
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
  // `expected` differs from `before` only in version text. This guards against a pass in which
  // nothing was replaced.
  EXPECT_NE(taleno::testing::snapshot(bundle), before);
  // A single name in Applications means no staging or aside folder remained after success.
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
  struct stat st {};
  // stat follows links. This checks the user execute bit survived both the unpacking and the swap.
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/Taleno-Launcher").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(PackageInstall, TopFolderNameOfThePackageDoesNotMatter) {
  // The package's top folder is "Nuevo.app", yet the result must land at the existing bundle's
  // name.
  std::string package = release("Nuevo.app");
  ASSERT_TRUE(install(package));
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
}

TEST_F(PackageInstall, RefusesHostilePackagesAndLeavesTheBundleAsItWas) {
  const std::string outside = (tmp.path() / "outside.txt").string();
  // A valid top folder and a file inside it come first, so each hostile entry is not the package's
  // first entry.
  const TarEntry top{"T.app/", Kind::folder, ""};
  const TarEntry file{"T.app/Contents/file", Kind::file, "new"};
  // Each row pairs a package with a substring its error chain must contain. Substrings are used
  // because the chain may carry more context around it.
  struct Row {
    const char* name;
    std::string package;
    std::string error;
  } rows[] = {
      {"absolute path", taleno::testing::make_tar_gz({top, file, {outside, Kind::file, "x"}}), "absolute path"},
      {"dot dot", taleno::testing::make_tar_gz({top, file, {"T.app/../../outside.txt", Kind::file, "x"}}),
       "leaving its folder"},
      {"symlink to an absolute path", taleno::testing::make_tar_gz({top, file, {"T.app/l", Kind::symlink, outside}}),
       "link leaving its folder"},
      {"symlink climbing out", taleno::testing::make_tar_gz({top, {"T.app/a/l", Kind::symlink, "../../x"}}),
       "link leaving its folder"},
      {"hard link to another tree", taleno::testing::make_tar_gz({top, file, {"T.app/h", Kind::hardlink, "U.app/f"}}),
       "link leaving its folder"},
      {"fifo", taleno::testing::make_tar_gz({top, {"T.app/p", Kind::fifo, ""}}), "unsupported kind"},
      {"two top folders", taleno::testing::make_tar_gz({top, file, {"U.app/f", Kind::file, "x"}}),
       "more than one top-level entry"},
      {"file at the top", taleno::testing::make_tar_gz({{"README", Kind::file, "x"}}), "file outside a folder"},
      {"empty bundle", taleno::testing::make_tar_gz({top}), "no application bundle"},
      {"not an archive", std::string(2000, 'z'), "could not be unpacked"},
      {"cut short", taleno::testing::make_tar_gz({top, {"T.app/big", Kind::file, std::string(300000, 'q')}}).substr(0, 400),
       "could not be unpacked"},
      // The writer fails halfway, after a file was written: the error names the entry as the package does.
      {"a file that cannot be created",
       taleno::testing::make_tar_gz({top, file, {"T.app/Contents/" + std::string(300, 'n'), Kind::file, "x"},
                                     {"T.app/Contents/after", Kind::file, "y"}}),
       "could not be unpacked: T.app/Contents/" + std::string(300, 'n') + ": "},
  };
  // A refused install must leave the bundle as it was, so rows share the fixture bundle without
  // any reset between them.
  for (const Row& r : rows) {
    auto installed = install(r.package);
    ASSERT_FALSE(installed) << r.name;
    EXPECT_NE(installed.error().chain().find(r.error), std::string::npos) << r.name << ": " << installed.error().chain();
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
    // The absolute-path and symlink rows aim at this file, and none of them may create it.
    EXPECT_FALSE(fs::exists(outside)) << r.name;
  }
}

// Each link's text may stay inside on its own while the tree the package
// builds makes it point outside.
TEST_F(PackageInstall, RefusesLinkChainsThatLeaveTheBundleThroughItsOwnLinks) {
  const TarEntry top{"T.app/", Kind::folder, ""};
  const TarEntry folder{"T.app/d/", Kind::folder, ""};
  // Prefixes "T.app/" so each row's paths read relative to the package's top folder. Targets stay
  // as written.
  auto link = [](std::string path, std::string target) { return TarEntry{"T.app/" + path, Kind::symlink, target}; };
  // Worked cases: with a -> ., a/.. is T.app/.., outside the bundle, so b is refused. In "back
  // into a folder", a -> d makes a/.. equal T.app, so b lands at ".". In "through a link to a
  // folder", a/../d/../a resolves through d, T.app, d, T.app and a -> d, so b lands at "d".
  struct Row {
    const char* name;
    std::vector<TarEntry> entries;
    std::string refused;  // the link named in the error, empty when the package installs
    std::string lands{};  // where "b" leads once installed
  } rows[] = {
      {"a -> . then b -> a/..", {top, link("a", "."), link("b", "a/..")}, "T.app/b"},
      {"b made first, dangling", {top, link("b", "a/.."), link("a", ".")}, "T.app/b"},
      {"in a folder", {top, folder, link("d/a", ".."), link("d/b", "a/..")}, "T.app/d/b"},
      {"three links", {top, link("x", "."), link("y", "x/x"), link("z", "y/..")}, "T.app/z"},
      {"through a folder link", {top, folder, link("d/up", "../d"), link("d/out", "up/../..")}, "T.app/d/out"},
      {"a loop", {top, link("p", "q"), link("q", "p")}, "T.app/p"},
      {"back into a folder", {top, folder, link("a", "d"), link("b", "a/..")}, "", "."},
      {"through a link to a folder", {top, folder, link("a", "d"), link("b", "a/../d/../a")}, "", "d"},
  };
  for (const Row& r : rows) {
    // The launcher entries go after the rows' entries, so the links decide whether the package
    // installs.
    auto installed = install(taleno::testing::make_tar_gz(r.entries + launcher_in("T.app")));
    if (r.refused.empty()) {
      ASSERT_TRUE(installed) << r.name << ": " << installed.error().chain();
      // Canonicalizing both sides resolves every link, including any in the temp path, so the
      // relative result is exactly "." or "d".
      EXPECT_EQ(fs::canonical(bundle / "b").lexically_relative(fs::canonical(bundle)), r.lands) << r.name;
      // A successful row replaced the bundle, so it is rewritten at 0.6.1 for the next row's
      // comparison against `before`.
      fs::remove_all(bundle);
      taleno::testing::write_bundle(bundle, "0.6.1");
      continue;
    }
    ASSERT_FALSE(installed) << r.name;
    // The message must match exactly and name the link by its package path. In the dangling row b
    // is named even though a, which makes it leave, comes later in the package.
    EXPECT_EQ(installed.error().chain(), "the update package holds a link leaving its folder: " + r.refused) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
  }
}

TEST_F(PackageInstall, LinksInsideTheBundleAreKept) {
  // The launcher entries come before the "T.app/" folder entry, so the order of a folder's own
  // entry does not affect the install.
  std::string package = taleno::testing::make_tar_gz(launcher_in("T.app") + std::vector<TarEntry>{
      {"T.app/", Kind::folder, ""},
      {"T.app/Versions/A/lib", Kind::file, "code"},
      {"T.app/Versions/Current", Kind::symlink, "A"},
      {"T.app/Versions/A/same", Kind::hardlink, "T.app/Versions/A/lib"},
      {"T.app/top", Kind::symlink, "./Versions/../Versions/Current/lib"},
  });
  auto installed = install(package);
  ASSERT_TRUE(installed) << installed.error().chain();
  auto snap = taleno::testing::snapshot(bundle);
  // Link text is kept as written ("A"), not resolved into a copy of the folder.
  EXPECT_EQ(snap["Versions/Current"], "-> A");
  // The hard link has the content of the entry it names.
  EXPECT_EQ(snap["Versions/A/same"], "code");
  // read_file follows "top": ./Versions/../Versions/Current/lib passes through Current -> A and
  // reaches Versions/A/lib.
  EXPECT_EQ(taleno::testing::read_file(bundle / "top"), "code");
}

TEST_F(PackageInstall, MissingBundleIsAnError) {
  std::string package = release("Taleno Launcher.app");
  // install_package is called directly because the fixture's install always targets the existing
  // bundle.
  auto installed = install_package(bytes(package), apps / "Otro.app", apps / "Otro.app" / kExe);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().chain().find("cannot be replaced"), std::string::npos);
  // A refused target creates nothing beside the real bundle.
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
}

// Swapped in, such a package would leave the restart nothing to execute.
TEST_F(PackageInstall, RefusesAPackageWithoutARunnableLauncherAndChangesNothing) {
  const TarEntry top{"T.app/", Kind::folder, ""};
  const TarEntry marker{"T.app/.taleno-launcher-bundle", Kind::file, ""};
  const TarEntry other{"T.app/Contents/Info.plist", Kind::file, "<plist/>"};
  const std::string script = "#!/bin/sh\necho 0.7.0\n";
  const std::string missing = "El paquete de actualizacion no trae el launcher: falta Contents/MacOS/Taleno-Launcher";
  const std::string not_runnable =
      "El paquete de actualizacion no trae un launcher que se pueda ejecutar: Contents/MacOS/Taleno-Launcher no es un "
      "programa";
  // The launcher may be missing, misnamed, misplaced, not executable, a folder or a link, and the
  // marker may be missing or a folder. Each case expects its exact message. In the link row the
  // link's target is executable, yet the package is still refused.
  struct Row {
    const char* name;
    std::vector<TarEntry> entries;
    std::string error;
  } rows[] = {
      {"no launcher at all", {top, marker, other}, missing},
      {"named otherwise", {top, marker, other, {"T.app/Contents/MacOS/Launcher", Kind::executable, script}}, missing},
      {"in another folder", {top, marker, {"T.app/Taleno-Launcher", Kind::executable, script}}, missing},
      {"without the execute bit", {top, marker, {"T.app/Contents/MacOS/Taleno-Launcher", Kind::file, script}},
       not_runnable},
      {"a folder", {top, marker, {"T.app/Contents/MacOS/Taleno-Launcher/", Kind::folder, ""}}, not_runnable},
      {"a link", {top, marker, {"T.app/Contents/run", Kind::executable, script},
                  {"T.app/Contents/MacOS/Taleno-Launcher", Kind::symlink, "../run"}}, not_runnable},
      {"no bundle marker", {top, {"T.app/Contents/MacOS/Taleno-Launcher", Kind::executable, script}},
       "El paquete de actualizacion no es una carpeta del launcher: no trae el archivo .taleno-launcher-bundle"},
      {"a marker that is a folder",
       {top, {"T.app/.taleno-launcher-bundle/", Kind::folder, ""},
        {"T.app/Contents/MacOS/Taleno-Launcher", Kind::executable, script}},
       "El paquete de actualizacion no es una carpeta del launcher: no trae el archivo .taleno-launcher-bundle"},
  };
  for (const Row& r : rows) {
    // No launcher_in is appended here, because each row supplies its own marker and launcher.
    auto installed = install(taleno::testing::make_tar_gz(r.entries));
    ASSERT_FALSE(installed) << r.name;
    EXPECT_EQ(installed.error().chain(), r.error) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
  }
}

// The swap's calls as a test makes the system answer them: the exchange
// refused with `exchange_errno` (0: made); rename number i (from 0) fails
// with EXDEV when bit i of `failing_renames` is set.
int exchange_errno = 0;
// `renames` counts calls to rename_or_fail during one install. Tests reset it before each install
// so that bit 0 means that install's first rename.
unsigned failing_renames = 0, renames = 0;
// When exchange_errno is 0 this delegates to the real exchange. Otherwise it fails with that errno
// and leaves both folders untouched.
int exchange_or_refuse(const char* a, const char* b) {
  if (exchange_errno == 0) return SwapCalls::exchange_paths(a, b);
  errno = exchange_errno;
  return -1;
}
int rename_or_fail(const char* from, const char* to) {
  // Tests bit `renames`, then counts the call. With 0b10 the first rename runs and the second
  // fails.
  if ((failing_renames >> renames++) & 1u) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

TEST_F(PackageInstall, TheSwapExchangesTheFoldersAndFallsBackToRenamesOnlyWhereTheSystemRefuses) {
  const std::string package = release("Taleno Launcher.app");
  const SwapCalls calls{exchange_or_refuse, rename_or_fail};
  // With ~0u every rename would fail, so "exchanged" succeeding shows the exchange alone did the
  // swap, and the EACCES row shows a refusal other than EINVAL or ENOSYS ends the install without
  // renames. 0b1 fails moving the old bundle aside. 0b10 fails moving the new one in while the
  // third rename, putting the old one back, succeeds.
  struct Row {
    const char* name;
    int exchange_errno;
    unsigned failing_renames;
    std::string error;  // empty: installed
  } rows[] = {
      {"exchanged", 0, ~0u, ""},
      {"no exchange on this file system", EINVAL, 0, ""},
      {"no exchange in this kernel", ENOSYS, 0, ""},
      {"the exchange fails otherwise: no renames", EACCES, ~0u,
       "could not exchange " + bundle.string() + " with the new bundle: Permission denied (os error 13)"},
      {"the old bundle cannot move aside", EINVAL, 0b1, "could not move " + bundle.string() + " aside"},
      {"the new bundle cannot move in, the old one goes back", EINVAL, 0b10,
       "could not move the new bundle to " + bundle.string() + ": Invalid cross-device link (os error 18)"},
  };
  for (const Row& r : rows) {
    exchange_errno = r.exchange_errno;
    failing_renames = r.failing_renames;
    renames = 0;
    auto installed = install(package, calls);
    if (r.error.empty()) {
      ASSERT_TRUE(installed) << r.name << ": " << installed.error().chain();
      EXPECT_EQ(taleno::testing::snapshot(bundle), expected) << r.name;
      // Success replaced the bundle, so it is restored to 0.6.1 for the following rows.
      fs::remove_all(bundle);
      taleno::testing::write_bundle(bundle, "0.6.1");
    } else {
      ASSERT_FALSE(installed) << r.name;
      EXPECT_NE(installed.error().chain().find(r.error), std::string::npos) << r.name << ": " << installed.error().chain();
      EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    }
    // Success or failure, no staging or aside folder may remain beside the bundle.
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
  }
}

// Both renames back fail: nothing is removed, and the error says where each
// launcher is.
TEST_F(PackageInstall, AFailedRollBackKeepsBothFoldersAndNamesThem) {
  const std::string package = release("Taleno Launcher.app");
  exchange_errno = EINVAL;
  // 0b110 lets the first rename move the old bundle aside, then fails both the second (new bundle
  // in) and the third (old bundle back).
  failing_renames = 0b110;
  renames = 0;
  auto installed = install(package, SwapCalls{exchange_or_refuse, rename_or_fail});
  ASSERT_FALSE(installed);
  std::vector<std::string> names = names_in(apps);
  // The bundle's own name is gone, since the old one stayed aside, so exactly the two leftover
  // folders remain.
  ASSERT_EQ(names.size(), 2u) << installed.error().chain();
  const fs::path aside = apps / names[0], staged = apps / names[1];  // ".anterior-" sorts before ".nuevo-"
  EXPECT_TRUE(is_install_leftover(names[0], "Taleno Launcher.app") && names[0].find(".anterior-") != std::string::npos);
  EXPECT_TRUE(is_install_leftover(names[1], "Taleno Launcher.app") && names[1].find(".nuevo-") != std::string::npos);
  EXPECT_EQ(taleno::testing::snapshot(aside), before);
  EXPECT_EQ(taleno::testing::snapshot(staged), expected);
  // The message names both folders so the user can find each launcher.
  EXPECT_EQ(installed.error().chain(), "could not move the new bundle " + staged.string() + " to " + bundle.string() +
                                           " (Invalid cross-device link (os error 18)), nor the old bundle back from " +
                                           aside.string() + ": Invalid cross-device link (os error 18)");
}

// An install killed halfway leaves its folders beside the bundle; the next
// one removes them, and only them: never through a link, never another
// program's, never one an install still holds.
TEST_F(PackageInstall, TheNextInstallRemovesWhatAKilledOneLeft) {
  const fs::path outside = tmp.path() / "outside";
  // The file a leftover-named symlink points to. It must survive the cleanup.
  put(outside / "keep", "ajeno");
  // Stale folders named like an install's leftovers. The next install removes them.
  for (const char* stale : {".Taleno Launcher.app.nuevo-0123abcd", ".Taleno Launcher.app.anterior-89abcdef",
                            ".Taleno Launcher.app.nuevo-00000000"}) {
    put(apps / stale / "Contents" / "file", "a medias");
  }
  // A plain file with a leftover name is removed as well.
  put(apps / ".Taleno Launcher.app.nuevo-0000000f", "un archivo a medias");
  // A symlink with a leftover name stays, and removing nothing through it keeps "keep" intact.
  fs::create_directory_symlink(outside, apps / ".Taleno Launcher.app.nuevo-deadbeef");
  // Each kept name breaks the pattern in one way: another bundle's name, uppercase hex, seven hex
  // digits, or no leading dot.
  const std::vector<std::string> kept{".Otro.app.nuevo-0123abcd", ".Taleno Launcher.app.nuevo-0123ABCD",
                                      ".Taleno Launcher.app.nuevo-0123abc", "Taleno Launcher.app.nuevo-0123abcd"};
  for (const std::string& name : kept) put(apps / name / "f", "de otro");
  // Another install at work holds its folder.
  const fs::path busy = apps / ".Taleno Launcher.app.nuevo-feedf00d";
  fs::create_directories(busy);
  // The exclusive flock on the folder's descriptor marks it as held by a running install, so the
  // cleanup must leave it.
  const int lock = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  auto installed = install(release("Taleno Launcher.app"));
  ::close(lock);
  ASSERT_TRUE(installed) << installed.error().chain();
  std::vector<std::string> want = kept;
  // Expected: the kept names, the symlink, the held folder and the bundle. The three stale folders
  // and the plain file are gone.
  want.insert(want.end(), {".Taleno Launcher.app.nuevo-deadbeef", ".Taleno Launcher.app.nuevo-feedf00d",
                           "Taleno Launcher.app"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(apps), want);
  EXPECT_EQ(taleno::testing::read_file(outside / "keep"), "ajeno");
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
}

// Read from the headers, before anything is written: more entries or more
// unpacked bytes than the limits are refused at the first entry past them.
TEST_F(PackageInstall, PackagesDeclaringMoreThanTheLimitsAreRefusedBeforeAnythingIsWritten) {
  std::vector<TarEntry> many = launcher_in("T.app");
  // With the two launcher_in entries this makes 20,002 entries, past the 20000 limit.
  for (int i = 0; i < 20'000; ++i) many.push_back({"T.app/d/" + std::to_string(i), Kind::file, ""});
  struct Row {
    const char* name;
    std::string package;
    std::string error;
  } rows[] = {
      {"20,002 entries", taleno::testing::make_tar_gz(many),
       "El paquete de la actualizacion trae mas de las 20000 entradas admitidas"},
      {"a file declaring 3 GiB", taleno::testing::tar_gz_declaring("T.app", "datos.bin", std::uint64_t{3} << 30),
       "El paquete de la actualizacion se descomprime en mas de los 2147483648 bytes admitidos"},
  };
  // Each row's error is matched exactly, and neither the bundle nor Applications may change.
  for (const Row& r : rows) {
    auto installed = install(r.package);
    ASSERT_FALSE(installed) << r.name;
    EXPECT_EQ(installed.error().chain(), r.error) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
  }
}

// A package whose files the disk cannot take is refused at once, with the
// figures, and nothing is written: on a 1 MiB tmpfs, a package that unpacks
// to 4 MiB (zeros, so it is small itself), for a bundle folder and for a
// lone executable.
TEST_F(PackageInstall, APackageTheDiskCannotHoldIsRefusedWithTheFiguresBeforeAnyWrite) {
  // A 1 MiB tmpfs is the small disk. When it cannot be mounted the test is skipped with the
  // reason.
  taleno::testing::TmpfsMount disk(tmp.path() / "pequeno", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // 4 MiB of zeros compresses to a small package while unpacking to four times the disk's size.
  const std::string zeros(4 << 20, '\0');
  const std::string script = "#!/bin/sh\necho 0.7.0\n";
  struct Row {
    const char* name;
    fs::path target, exe;
    std::string package;
  } rows[] = {
      {"bundle folder", disk.path() / "Taleno Launcher.app", disk.path() / "Taleno Launcher.app" / kExe,
       taleno::testing::make_tar_gz(launcher_in("T.app") + std::vector<TarEntry>{{"T.app/datos.bin", Kind::file, zeros}})},
      {"lone executable", disk.path() / "Taleno-Launcher", disk.path() / "Taleno-Launcher",
       taleno::testing::make_tar_gz({{"T/Taleno-Launcher", Kind::executable, script + zeros}})},
  };
  for (const Row& r : rows) {
    // Keeping the package under 64 KiB shows the refusal comes from the unpacked size, not from
    // the package bytes.
    ASSERT_LT(r.package.size(), 64u << 10) << r.name;
    fs::remove_all(r.target);
    // Target equal to exe marks the lone-executable row, which starts from a plain script file
    // rather than a bundle.
    if (r.target == r.exe) {
      put(r.exe, "#!/bin/sh\necho 0.6.1\n");
    } else {
      taleno::testing::write_bundle(r.target, "0.6.1");
    }
    // A lone file has no tree to snapshot, so its content goes into a one-entry map and both rows
    // compare the same way.
    const auto old = fs::is_directory(r.target) ? taleno::testing::snapshot(r.target)
                                                : std::map<std::string, std::string>{{"", taleno::testing::read_file(r.exe)}};
    auto installed = install_package(bytes(r.package), r.target, r.exe);
    ASSERT_FALSE(installed) << r.name;
    // Only the start, up to the figure's leading "4.", and the ending are checked. The exact
    // figures in between are not matched.
    const std::string head = "No hay espacio suficiente en " + disk.path().string() + ": hacen falta 4.";
    EXPECT_TRUE(installed.error().chain().starts_with(head)) << r.name << ": " << installed.error().chain();
    EXPECT_TRUE(installed.error().chain().ends_with(" libres")) << r.name << ": " << installed.error().chain();
    const auto now = fs::is_directory(r.target) ? taleno::testing::snapshot(r.target)
                                                : std::map<std::string, std::string>{{"", taleno::testing::read_file(r.exe)}};
    EXPECT_EQ(now, old) << r.name;
    // Nothing may be left on the tmpfs beside the target, not even a partial staging folder.
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{r.target.filename().string()}) << r.name;
    fs::remove_all(r.target);
  }
}

}  // namespace
}  // namespace taleno::updater
