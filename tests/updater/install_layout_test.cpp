// The self-update on Linux installs only what it owns: a bundle folder the
// install marked as the launcher's, or else the launcher's executable file
// alone. Whatever lies beside them must survive byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "release_fixture.hpp"
#include "support/net_fixtures.hpp"
#include "updater/package_install.hpp"
#include "updater/relaunch.hpp"

namespace taleno::updater {
namespace {

namespace fs = std::filesystem;
using taleno::testing::TarEntry;
using Kind = TarEntry::Kind;

constexpr const char* kMarker = ".taleno-launcher-bundle";
using taleno::testing::bytes;

void write_executable(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  taleno::testing::write_file(path, content);
  ::chmod(path.c_str(), 0755);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Everything in `dir` except `mine`, with contents.
std::map<std::string, std::string> others(const fs::path& dir, const std::string& mine) {
  auto all = taleno::testing::snapshot(dir);
  std::erase_if(all, [&](const auto& kv) { return kv.first == mine || kv.first.starts_with(mine + "/"); });
  return all;
}

// A folder of programs and data that are not the launcher's.
void write_neighbours(const fs::path& dir) {
  write_executable(dir / "otra-herramienta", "#!/bin/sh\necho otra\n");
  taleno::testing::write_file(dir / "notas.txt", "no tocar");
  fs::create_directories(dir / "sub");
  taleno::testing::write_file(dir / "sub" / "dato", std::string(5000, 'd'));
  fs::create_symlink("otra-herramienta", dir / "enlace");
}

// A release as `tar` packs it: the launcher's folder with the marker, the
// executable and more.
std::string release(const fs::path& build, const std::string& exe_name, std::string_view version) {
  const fs::path top = build / "taleno-launcher";
  write_executable(top / exe_name, "#!/bin/sh\necho " + std::string(version) + "\n");
  taleno::testing::write_file(top / kMarker, "");
  taleno::testing::write_file(top / "LEEME", "nuevo");
  return taleno::testing::pack_folder(build, "taleno-launcher");
}

TEST(BundleOf, TellsAMarkedFolderFromALoneExecutable) {
  taleno::testing::TempFolder tmp;
  const fs::path marked = tmp.path() / "lib" / "taleno-launcher";
  write_executable(marked / "Taleno-Launcher", "x");
  taleno::testing::write_file(marked / kMarker, "");
  const fs::path bin = tmp.path() / "bin";
  write_executable(bin / "Taleno-Launcher", "x");
  const fs::path marker_folder = tmp.path() / "raro";
  write_executable(marker_folder / "Taleno-Launcher", "x");
  fs::create_directories(marker_folder / kMarker);  // a folder of that name is no marker

  // A folder shaped as a macOS application is a bundle on macOS alone:
  // elsewhere it is some folder that may hold other things.
  const fs::path app = tmp.path() / "Taleno Launcher.app";
  write_executable(app / "Contents" / "MacOS" / "Taleno-Launcher", "x");
  const fs::path marked_app = tmp.path() / "Marcado.app";
  write_executable(marked_app / "Contents" / "MacOS" / "Taleno-Launcher", "x");
  taleno::testing::write_file(marked_app / "Contents" / "MacOS" / kMarker, "");
  struct Row {
    fs::path executable, bundle;
  } rows[] = {
#if defined(__APPLE__)
      {app / "Contents" / "MacOS" / "Taleno-Launcher", app},
      {marked_app / "Contents" / "MacOS" / "Taleno-Launcher", marked_app},
#else
      {app / "Contents" / "MacOS" / "Taleno-Launcher", app / "Contents" / "MacOS" / "Taleno-Launcher"},
      {marked_app / "Contents" / "MacOS" / "Taleno-Launcher", marked_app / "Contents" / "MacOS"},
#endif
      {marked / "Taleno-Launcher", marked},
      {bin / "Taleno-Launcher", bin / "Taleno-Launcher"},
      {marker_folder / "Taleno-Launcher", marker_folder / "Taleno-Launcher"},
      {tmp.path() / "x" / "Contents" / "MacOS" / "Taleno-Launcher", tmp.path() / "x" / "Contents" / "MacOS" / "Taleno-Launcher"},
  };
  for (const Row& r : rows) EXPECT_EQ(bundle_of(r.executable), r.bundle) << r.executable;
}

TEST(InstallLayout, AMarkedBundleFolderIsReplacedAndItsNeighboursKept) {
  taleno::testing::TempFolder tmp;
  const fs::path lib = tmp.path() / "lib";
  const fs::path exe = lib / "taleno-launcher" / "Taleno-Launcher";
  write_executable(exe, "#!/bin/sh\necho 0.6.1\n");
  taleno::testing::write_file(exe.parent_path() / kMarker, "");
  taleno::testing::write_file(exe.parent_path() / "viejo", "solo en la version anterior");
  write_neighbours(lib);
  const auto neighbours = others(lib, "taleno-launcher");

  const std::string package = release(tmp.path() / "build", "Taleno-Launcher", "0.7.0");
  auto installed = install_package(bytes(package), bundle_of(exe), exe);
  ASSERT_TRUE(installed) << installed.error().chain();

  EXPECT_EQ(taleno::testing::snapshot(exe.parent_path()),
            (std::map<std::string, std::string>{
                {kMarker, ""}, {"LEEME", "nuevo"}, {"Taleno-Launcher", "#!/bin/sh\necho 0.7.0\n"}}));
  EXPECT_EQ(others(lib, "taleno-launcher"), neighbours);
  EXPECT_EQ(mode_of(exe), 0755u);
}

TEST(InstallLayout, ALoneExecutableIsTheOnlyFileReplaced) {
  taleno::testing::TempFolder tmp;
  const fs::path bin = tmp.path() / "home" / ".local" / "bin";
  const fs::path exe = bin / "Taleno-Launcher";
  write_executable(exe, "#!/bin/sh\necho 0.6.1\n");
  ::chmod(exe.c_str(), 0700);
  write_neighbours(bin);
  const auto neighbours = others(bin, "Taleno-Launcher");

  const std::string package = release(tmp.path() / "build", "Taleno-Launcher", "0.7.0");
  auto installed = install_package(bytes(package), bundle_of(exe), exe);
  ASSERT_TRUE(installed) << installed.error().chain();

  EXPECT_EQ(taleno::testing::read_file(exe), "#!/bin/sh\necho 0.7.0\n");
  EXPECT_EQ(mode_of(exe), 0755u);
  EXPECT_EQ(others(bin, "Taleno-Launcher"), neighbours);
}

// Bytes gzip cannot shrink, so that half of a package ends inside them.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string cut_in_half(const std::string& package) { return package.substr(0, package.size() / 2); }

// Every failure leaves the old executable and its folder as they were, and
// no temporary file behind.
TEST(InstallLayout, AFailedInstallOfALoneExecutableChangesNothing) {
  const std::string long_name(245, 'L');  // room for the name, none for ".{name}.nuevo-XXXXXXXX"
  const TarEntry top{"t/", Kind::folder, ""};
  const TarEntry exe_entry{"t/Taleno-Launcher", Kind::file, "nuevo"};
  struct Row {
    const char* name;
    std::string exe_name;
    std::string package;
    std::string error;
  } rows[] = {
      {"no executable of that name", "Taleno-Launcher",
       taleno::testing::make_tar_gz({top, {"t/otro", Kind::file, "x"}, {"t/sub/Taleno-Launcher", Kind::file, "x"}}),
       "the update package holds no file Taleno-Launcher in its folder"},
      {"the executable is a link", "Taleno-Launcher",
       taleno::testing::make_tar_gz({top, {"t/Taleno-Launcher", Kind::symlink, "otro"}}),
       "the update package's Taleno-Launcher is not a plain file"},
      {"the executable is a folder", "Taleno-Launcher",
       taleno::testing::make_tar_gz({top, {"t/Taleno-Launcher/", Kind::folder, ""}}),
       "the update package's Taleno-Launcher is not a plain file"},
      {"broken after the executable", "Taleno-Launcher", cut_in_half(taleno::testing::make_tar_gz(
                                                             {top, exe_entry, {"t/grande", Kind::file, noise(100000)}})),
       "could not be unpacked"},
      {"two top folders", "Taleno-Launcher", taleno::testing::make_tar_gz({top, exe_entry, {"u/f", Kind::file, "x"}}),
       "more than one top-level entry"},
      {"no room for the temporary name", long_name,
       taleno::testing::make_tar_gz({top, {"t/" + long_name, Kind::file, "nuevo"}}), "could not create"},
  };
  for (const Row& r : rows) {
    taleno::testing::TempFolder tmp;
    const fs::path bin = tmp.path() / "bin";
    write_executable(bin / r.exe_name, "viejo");
    write_neighbours(bin);
    const auto before = taleno::testing::snapshot(bin);

    auto installed = install_package(bytes(r.package), bundle_of(bin / r.exe_name), bin / r.exe_name);
    ASSERT_FALSE(installed) << r.name;
    EXPECT_NE(installed.error().chain().find(r.error), std::string::npos) << r.name << ": " << installed.error().chain();
    EXPECT_EQ(taleno::testing::snapshot(bin), before) << r.name;
    EXPECT_EQ(mode_of(bin / r.exe_name), 0755u) << r.name;
  }
}

// The swap itself fails where the system cannot exchange two folders: the
// bundle's name leaves room for the staging folder's name but not for the
// name the old bundle is moved aside to. Where it can, no such name is
// needed and the same bundle is replaced.
TEST(InstallLayout, AFailingSwapLeavesTheOldBundle) {
  taleno::testing::TempFolder tmp;
  const fs::path lib = tmp.path() / "lib";
  const fs::path bundle = lib / std::string(238, 'B');
  write_executable(bundle / "Taleno-Launcher", "#!/bin/sh\necho 0.6.1\n");
  taleno::testing::write_file(bundle / kMarker, "");
  write_neighbours(lib);
  const auto before = taleno::testing::snapshot(lib);

  const std::string package = release(tmp.path() / "build", "Taleno-Launcher", "0.7.0");
  SwapCalls no_exchange;
  no_exchange.exchange = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  auto installed = install_package(bytes(package), bundle_of(bundle / "Taleno-Launcher"), bundle / "Taleno-Launcher",
                                   no_exchange);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().chain().find("could not move " + bundle.string() + " aside"), std::string::npos)
      << installed.error().chain();
  EXPECT_EQ(taleno::testing::snapshot(lib), before);

  installed = install_package(bytes(package), bundle_of(bundle / "Taleno-Launcher"), bundle / "Taleno-Launcher");
  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_EQ(taleno::testing::read_file(bundle / "Taleno-Launcher"), "#!/bin/sh\necho 0.7.0\n");
}

}  // namespace
}  // namespace taleno::updater
