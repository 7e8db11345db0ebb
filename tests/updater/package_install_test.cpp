// Unpacking and swapping an update package into a real bundle folder.
#include "updater/package_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using taleno::testing::TarEntry;
using Kind = TarEntry::Kind;
using taleno::testing::bytes;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    apps = tmp.path() / "Applications";
    bundle = apps / "Taleno Launcher.app";
    fs::create_directories(apps);
    taleno::testing::write_bundle(bundle, "0.6.1");
    before = taleno::testing::snapshot(bundle);
  }
  // The new release as `tar` packs it, under the top folder `top`.
  std::string release(const std::string& top) {
    fs::path build = tmp.path() / "build";
    taleno::testing::write_bundle(build / top, "0.7.0");
    expected = taleno::testing::snapshot(build / top);
    return taleno::testing::pack_folder(build, top);
  }
  taleno::testing::TempFolder tmp;
  fs::path apps, bundle;
  std::map<std::string, std::string> before, expected;
};

TEST_F(PackageInstall, ReplacesTheBundleAndLeavesNothingBeside) {
  std::string package = release("Taleno Launcher.app");
  auto installed = install_package(bytes(package), bundle);
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
  EXPECT_NE(taleno::testing::snapshot(bundle), before);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
  struct stat st {};
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/Taleno-Launcher").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(PackageInstall, TopFolderNameOfThePackageDoesNotMatter) {
  std::string package = release("Nuevo.app");
  ASSERT_TRUE(install_package(bytes(package), bundle));
  EXPECT_EQ(taleno::testing::snapshot(bundle), expected);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
}

TEST_F(PackageInstall, RefusesHostilePackagesAndLeavesTheBundleAsItWas) {
  const std::string outside = (tmp.path() / "outside.txt").string();
  const TarEntry top{"T.app/", Kind::folder, ""};
  const TarEntry file{"T.app/Contents/file", Kind::file, "new"};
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
  for (const Row& r : rows) {
    auto installed = install_package(bytes(r.package), bundle);
    ASSERT_FALSE(installed) << r.name;
    EXPECT_NE(installed.error().chain().find(r.error), std::string::npos) << r.name << ": " << installed.error().chain();
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
    EXPECT_FALSE(fs::exists(outside)) << r.name;
  }
}

// Each link's text may stay inside on its own while the tree the package
// builds makes it point outside.
TEST_F(PackageInstall, RefusesLinkChainsThatLeaveTheBundleThroughItsOwnLinks) {
  const TarEntry top{"T.app/", Kind::folder, ""};
  const TarEntry folder{"T.app/d/", Kind::folder, ""};
  auto link = [](std::string path, std::string target) { return TarEntry{"T.app/" + path, Kind::symlink, target}; };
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
    auto installed = install_package(bytes(taleno::testing::make_tar_gz(r.entries)), bundle);
    if (r.refused.empty()) {
      ASSERT_TRUE(installed) << r.name << ": " << installed.error().chain();
      EXPECT_EQ(fs::canonical(bundle / "b").lexically_relative(fs::canonical(bundle)), r.lands) << r.name;
      fs::remove_all(bundle);
      taleno::testing::write_bundle(bundle, "0.6.1");
      continue;
    }
    ASSERT_FALSE(installed) << r.name;
    EXPECT_EQ(installed.error().chain(), "the update package holds a link leaving its folder: " + r.refused) << r.name;
    EXPECT_EQ(taleno::testing::snapshot(bundle), before) << r.name;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"}) << r.name;
  }
}

TEST_F(PackageInstall, LinksInsideTheBundleAreKept) {
  std::string package = taleno::testing::make_tar_gz({
      {"T.app/", Kind::folder, ""},
      {"T.app/Versions/A/lib", Kind::file, "code"},
      {"T.app/Versions/Current", Kind::symlink, "A"},
      {"T.app/Versions/A/same", Kind::hardlink, "T.app/Versions/A/lib"},
      {"T.app/top", Kind::symlink, "./Versions/../Versions/Current/lib"},
  });
  auto installed = install_package(bytes(package), bundle);
  ASSERT_TRUE(installed) << installed.error().chain();
  auto snap = taleno::testing::snapshot(bundle);
  EXPECT_EQ(snap["Versions/Current"], "-> A");
  EXPECT_EQ(snap["Versions/A/same"], "code");
  EXPECT_EQ(taleno::testing::read_file(bundle / "top"), "code");
}

TEST_F(PackageInstall, MissingBundleIsAnError) {
  std::string package = release("Taleno Launcher.app");
  auto installed = install_package(bytes(package), apps / "Otro.app");
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().chain().find("cannot be replaced"), std::string::npos);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Taleno Launcher.app"});
}

}  // namespace
}  // namespace taleno::updater
