// The archive way reaches the client folder as the loose-file way does:
// below the folder's descriptor, never through a link out of it, never onto
// the launcher's own files or onto anything but a regular file, and with
// every error naming the file and what was done to it. On this machine's
// file system and on a case-insensitive one, by rebuild and in place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include <vask/grf.hpp>

#include "carpeta/backup_removal.hpp"
#include "config/launcher_config.hpp"
#include "fault_points.hpp"
#include "patcher/apply.hpp"
#include "support/case_folding_folder.hpp"
#include "support/disk_fixtures.hpp"
#include "support/unprivileged.hpp"

namespace taleno {
namespace {

using testing::files_below;
using testing::write_bytes;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::ThorPatch;
using Contents = std::map<std::string, std::string>;

enum class Volume { ext4, case_folding };
struct Way {
  Volume volume;
  bool in_place;
};
void PrintTo(const Way& w, std::ostream* os) {
  *os << (w.volume == Volume::ext4 ? "ext4" : "case-folding") << (w.in_place ? "/in-place" : "/rebuild");
}

class ArchiveWay : public ::testing::TestWithParam<Way> {
 protected:
  vask::testing::TempDir root;
  std::optional<testing::CaseFoldingFolder> folded;
  std::filesystem::path client = root / "cliente", patch = root / "p.thor";
  // Elsewhere on the same volume: where the links lead.
  std::filesystem::path outside = root / "fuera";
  LauncherConfig config = embedded_config();

  void SetUp() override {
    if (GetParam().volume == Volume::case_folding) {
      if (auto why = testing::CaseFoldingFolder::unavailable()) GTEST_SKIP() << *why;
      folded.emplace();
      ASSERT_TRUE(folded->mounted()) << folded->error();
      client = folded->path() / "cliente";
      outside = folded->path() / "fuera";
    }
    config.in_place = GetParam().in_place;
    config.create_grf = true;
    std::filesystem::create_directories(client);
    std::filesystem::create_directories(outside);
  }
  void TearDown() override { wait_for_backup_removals(); }

  static std::vector<std::uint8_t> grf(const Contents& files) {
    GrfSpec spec;
    spec.version = 0x300;
    for (const auto& [n, content] : files) spec.files.push_back(GrfFile::zlib(n, content));
    return vask::testing::grf_archive(spec);
  }
  void write_patch(const std::string& target) {
    ThorPatch p;
    p.target_grf_name = target;
    p.files = {{"a.txt", "A"}};
    write_bytes(patch, vask::testing::thor_multiple_files(p));
  }
  Result<void> apply(const std::string& target) {
    write_patch(target);
    auto r = apply_thor_patch(patch, config, client);
    wait_for_backup_removals();
    return r;
  }
  std::string chain(const Result<void>& r) const { return r ? std::string("aplicado") : r.error().chain(); }
};

// A link already in the client folder, to a folder elsewhere or to an
// archive elsewhere: the archive there is never read into a rebuild, written
// in place, given a journal or a backup, and no archive is created there.
TEST_P(ArchiveWay, NoLinkCarriesTheArchiveWayOutOfTheFolder) {
  const auto victim = grf({{"ajeno", "de otro"}});
  write_bytes(outside / "victim.grf", victim);
  std::filesystem::create_directory_symlink(outside, client / "lnk");
  std::filesystem::create_symlink(outside / "victim.grf", client / "enlace.grf");
  const auto outside_before = files_below(outside);
  const auto client_before = files_below(client);
  struct Case {
    const char* target;
    std::string error;
  };
  const std::string way_out = "No se sigue el enlace " + (client / "lnk").string() +
                              ": puede llevar fuera de la carpeta del cliente";
  for (const Case& c : {Case{"lnk/victim.grf", way_out}, Case{"lnk/new.grf", way_out},
                        Case{"enlace.grf", (client / "enlace.grf").string() + " es un enlace y no un archivo: no se toca"}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(chain(apply(c.target)), c.error);
    EXPECT_EQ(files_below(outside), outside_before);
    EXPECT_EQ(files_below(client), client_before);
    EXPECT_FALSE(std::filesystem::exists(client / "lnk/victim.grf.journal"));
    EXPECT_FALSE(std::filesystem::exists(client / "lnk/victim.grf.rebuild.bak"));
  }
}

// The launcher's own files are never taken for an archive: not the lock
// (once "re-created" as an archive), not the override file (an archive
// created in its place), in any letter case.
TEST_P(ArchiveWay, TheLaunchersOwnFilesAreNoTarget) {
  write_bytes(client / "Taleno-Launcher.lock", {});
  for (const char* target : {"Taleno-Launcher.lock", "taleno-launcher.toml", "TALENO-LAUNCHER.TOML", "Taleno-Launcher.dat",
                             ".taleno-0001.thor.part"}) {
    SCOPED_TRACE(target);
    const auto before = files_below(client);
    EXPECT_EQ(chain(apply(target)),
              (client / target).string() + " es un archivo del launcher: un parche no lo escribe ni lo borra");
    EXPECT_EQ(files_below(client), before);
  }
}

// A target that is not a regular file (the client's "data" folder, once
// renamed to "data.rebuild.bak" and left so by a kill) is refused before
// anything is touched, naming it.
TEST_P(ArchiveWay, ATargetThatIsNoRegularFileIsRefusedUntouched) {
  std::filesystem::create_directories(client / "data" / "sprite");
  write_bytes(client / "data" / "sprite" / "a.spr", {1, 2, 3});
  struct Case {
    const char* target;
    const char* kind;
  };
  std::vector<Case> cases = {{"data", "una carpeta"}, {"data/sprite", "una carpeta"}};
  if (::mkfifo((client / "tuberia.grf").c_str(), 0644) == 0) cases.push_back({"tuberia.grf", "un archivo especial"});
  const auto before = files_below(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(chain(apply(c.target)),
              (client / c.target).string() + " es " + c.kind + " y no un archivo: no se toca");
    EXPECT_EQ(files_below(client), before);
    EXPECT_TRUE(std::filesystem::is_directory(client / "data" / "sprite"));
  }
}

// A name whose journal ("{name}.journal") or backup ("{name}.rebuild.bak")
// name is longer than the folder allows: the error says which file could
// not be made, and the archive is as it was.
TEST_P(ArchiveWay, ANameTooLongForItsJournalOrBackupIsNamed) {
  const std::string name = std::string(247, 'a') + ".grf";  // 251 bytes; its journal's 259
  const auto old = grf({{"viejo", "0"}});
  write_bytes(client / name, old);
  const std::string archive = (client / name).string();
  EXPECT_EQ(chain(apply(name)),
            GetParam().in_place
                ? "No se pudo crear el diario " + archive + ".journal: File name too long (os error 36)"
                : "No se pudo renombrar " + archive + " a " + archive + ".rebuild.bak: File name too long (os error 36)");
  EXPECT_EQ(files_below(client), (Contents{{name, std::string(old.begin(), old.end())}}));
}

// A folder the player cannot write into: the error names the archive and
// what could not be done to it.
TEST_P(ArchiveWay, AFolderThatCannotBeWrittenIsNamed) {
  if (GetParam().volume == Volume::case_folding) GTEST_SKIP() << "the FUSE folder answers for its mounting user only";
  const auto old = grf({{"viejo", "0"}});
  write_bytes(client / "data.grf", old);
  write_patch("data.grf");
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(client, std::filesystem::perms(0755));
  std::filesystem::permissions(patch, std::filesystem::perms(0644));
  std::filesystem::permissions(client / "data.grf", std::filesystem::perms(0644));
  const std::string text = testing::run_unprivileged([&] { return chain(apply_thor_patch(patch, config, client)); });
  const std::string archive = (client / "data.grf").string();
  EXPECT_EQ(text, GetParam().in_place
                      ? "No se pudo abrir " + archive + " para escribir: Permission denied (os error 13)"
                      : "No se pudo renombrar " + archive + " a " + archive +
                            ".rebuild.bak: Permission denied (os error 13)");
  EXPECT_EQ(files_below(client), (Contents{{"data.grf", std::string(old.begin(), old.end())}}));
}

// A full disk at any write of the apply, the creation of a missing archive
// included: whatever call fails, the error names a file of the client folder
// and what was being done to it, never a bare system error.
TEST_P(ArchiveWay, EveryFullDiskErrorNamesTheFile) {
  if (GetParam().volume == Volume::case_folding) GTEST_SKIP() << "traced on this machine's file system";
  const std::filesystem::path error_file = root / "error.txt";
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "created" : "present");
    std::size_t failing_runs = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE(n);
      std::filesystem::remove_all(client);
      std::filesystem::create_directories(client);
      if (!missing) write_bytes(client / "data.grf", grf({{"viejo", "0"}, {"otro", "1"}}));
      write_patch("data.grf");
      std::filesystem::remove(error_file);
      const auto end = vask::testing::run_failing_at({n, ENOSPC, vask::testing::FaultSpan::once, client}, [&] {
        auto r = apply_thor_patch(patch, config, client);
        wait_for_backup_removals();
        std::ofstream(error_file) << chain(r);
        return r ? 0 : 1;
      });
      if (end.failed == 0) break;
      if (end.exit_status == 0) continue;  // the sync of the backup's removal, after the apply
      ++failing_runs;
      std::ifstream in(error_file);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(end.first_failed);
      EXPECT_TRUE(text.starts_with("No se pudo ") || text.starts_with("No hay espacio")) << text;
      // A file of the client folder, or the client folder itself where its
      // sync failed.
      const bool names_file = text.find(client.string() + "/") != std::string::npos;
      const bool names_folder = text.find("la carpeta " + client.string() + ":") != std::string::npos;
      EXPECT_TRUE(names_file || names_folder) << text;
      EXPECT_NE(text.find("No space left on device (os error 28)"), std::string::npos) << text;
    }
    EXPECT_GT(failing_runs, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ArchiveWay,
                         ::testing::Values(Way{Volume::ext4, false}, Way{Volume::ext4, true},
                                           Way{Volume::case_folding, false}, Way{Volume::case_folding, true}));

}  // namespace
}  // namespace taleno
