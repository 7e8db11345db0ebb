// The conversion's backup names on a volume that folds letter case (a Mac's
// default volume, here a FUSE passthrough) and on ext4, where names that
// differ in case are different files. Each case runs on both; the one cut
// for real kills a conversion process (convert_probe) under strace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <vask/grf.hpp>

#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/status.hpp"
#include "carpeta/backup_removal.hpp"
#include "support/case_folding_folder.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

using testing::grf_version;
using testing::write_bytes;
using testing::write_text;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::TempDir;

vask::testing::Bytes archive_of(std::uint32_t version, int entries) {
  GrfSpec spec;
  spec.version = version;
  for (int i = 0; i < entries; ++i)
    spec.files.push_back(GrfFile::zlib("data\\archivo" + std::to_string(i) + ".txt", std::string(20, 'a' + i)));
  return vask::testing::grf_archive(spec);
}

void conversion_pass(const std::filesystem::path& client) {
  testing::RecordingApp app;
  convert_grf_archives(client, converting_events(app));
  wait_for_backup_removals();
}

// The conversion of data.grf cut at its first rename: its content waits in
// data.0x200.bak. "DATA.INI" lists DATA.gpf (absent) too, whose backup name
// opens that file on a folding volume; it is stored under data.grf's backup
// name, though, so it is data.grf's: put back and converted (it used to stay
// for good, with data.grf gone). Only a name both archives spell alike
// (data.gpf) leaves the file undecided, on every volume.
void backup_names_equal_when_folded(const std::filesystem::path& client, bool folds) {
  const auto original = archive_of(0x200, 3);
  struct Listing {
    const char* ini;
    bool restored;
  };
  for (const Listing& l : {Listing{"0=DATA.gpf\n1=data.grf\n", true}, Listing{"0=data.gpf\n1=data.grf\n", false}}) {
    SCOPED_TRACE(l.ini);
    write_bytes(client / "data.0x200.bak", original);
    write_text(client / "DATA.INI", l.ini);
    log::Capture cap;
    conversion_pass(client);
    EXPECT_FALSE(std::filesystem::exists(client / "DATA.gpf"));
    if (l.restored) {
      EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
      EXPECT_EQ(testing::grf_contents(client / "data.grf").size(), 3u);
      EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
    } else {
      EXPECT_EQ(vask::testing::read_file(client / "data.0x200.bak"), original);
      EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
    }
    // DATA.gpf's name opens the file only where names fold, and it is not its copy.
    EXPECT_EQ(cap.has(spdlog::level::warn, "Se deja " + (client / "data.0x200.bak").string() +
                                               " como esta: no es la copia de " + (client / "DATA.gpf").string() +
                                               " (su nombre no es el de la copia)"),
              folds && l.restored);
    std::filesystem::remove(client / "data.grf");
    std::filesystem::remove(client / "data.0x200.bak");
  }
}

// Runs one conversion of `archive` in a process of its own, killed (SIGKILL)
// as it enters its second rename: the archive is already set aside as its
// backup, the converted one waits in "{stem}.nuevo". False without strace.
bool convert_killed_after_the_first_rename(const std::filesystem::path& archive) {
  if (::access("/usr/bin/strace", X_OK) != 0) return false;
  // LeakSanitizer, in a sanitized build, cannot run under ptrace.
  const std::string command = "/usr/bin/strace -f -qq -o /dev/null -E ASAN_OPTIONS=detect_leaks=0"
                              " -e trace=rename,renameat,renameat2"
                              " -e inject=rename,renameat,renameat2:signal=KILL:when=2 '" TALENO_CONVERT_PROBE "' '" +
                              archive.string() + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  return true;
}

// The same cut for real, with "DATA.INI" listing DATA.gpf (absent) and
// data.grf: every later run finds data.grf converted with its entries, and
// nothing of the conversion left.
void conversion_killed_after_its_first_rename(const std::filesystem::path& client, bool) {
  write_bytes(client / "data.grf", archive_of(0x200, 3));
  const auto contents = testing::grf_contents(client / "data.grf");
  write_text(client / "DATA.INI", "0=DATA.gpf\n1=data.grf\n");
  if (!convert_killed_after_the_first_rename(client / "data.grf"))
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  ASSERT_FALSE(std::filesystem::exists(client / "data.grf"));
  ASSERT_TRUE(std::filesystem::exists(client / "data.0x200.bak"));
  ASSERT_TRUE(std::filesystem::exists(client / "data.nuevo"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    conversion_pass(client);
    EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
    EXPECT_EQ(testing::grf_contents(client / "data.grf"), contents);
    for (const char* gone : {"data.0x200.bak", "data.nuevo", "DATA.gpf"})
      EXPECT_FALSE(std::filesystem::exists(client / gone)) << gone;
  }
}

// A file of the player's whose name equals DATA.GRF's backup name in another
// case: on a folding volume the conversion's backup name opens it, yet it is
// no copy the conversion made. It is never deleted or renamed over: the
// conversion of a version-2 DATA.GRF is refused, naming it, and a converted
// DATA.GRF leaves it as it is. On ext4 it is simply another file.
void unrelated_file_under_the_backup_name(const std::filesystem::path& client, bool folds) {
  for (std::uint32_t version : {0x200u, 0x300u}) {
    SCOPED_TRACE(version);
    write_bytes(client / "DATA.GRF", archive_of(version, 2));
    write_text(client / "data.0x200.bak", "notas del jugador");
    write_text(client / "DATA.INI", "0=DATA.GRF\n");
    log::Capture cap;
    testing::RecordingApp app;
    convert_grf_archives(client, converting_events(app));
    wait_for_backup_removals();
    EXPECT_EQ(vask::testing::read_file(client / "data.0x200.bak"), vask::testing::to_bytes("notas del jugador"));
    const bool converted = !folds || version == 0x300;
    EXPECT_EQ(grf_version(client / "DATA.GRF").first, converted ? 3u : 2u);
    EXPECT_EQ(testing::grf_contents(client / "DATA.GRF").size(), 2u);
    if (folds && version == 0x200) {
      EXPECT_TRUE(cap.has(spdlog::level::err, "No pude convertir DATA.GRF: No se convierte " +
                                                  (client / "DATA.GRF").string() + ": ya existe " +
                                                  (client / "data.0x200.bak").string() +
                                                  ", que no es una copia de esta conversion"));
    }
    if (folds && version == 0x300) {
      EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.0x200.bak").string() +
                                                   " como esta: no es la copia de " + (client / "DATA.GRF").string() +
                                                   " (su nombre no es el de la copia)"));
    }
    std::filesystem::remove(client / "DATA.GRF");
    std::filesystem::remove(client / "data.0x200.bak");
  }
}

// The scenario on ext4, then on a folder that folds letter case.
void on_ext4_and_case_folding(void (*scenario)(const std::filesystem::path& client, bool folds)) {
  {
    SCOPED_TRACE("ext4");
    TempDir dir;
    scenario(dir.path(), false);
  }
  SCOPED_TRACE("case-folding folder");
  TALENO_CASE_FOLDING_FOLDER(folder);
  scenario(folder.path(), true);
}

TEST(MigracionCase, ABackupIsTheArchivesWhoseBackupNameItIsStoredUnder) {
  on_ext4_and_case_folding(backup_names_equal_when_folded);
}

TEST(MigracionCase, AConversionKilledAfterItsFirstRenameIsFinishedByTheNextRun) {
  on_ext4_and_case_folding(conversion_killed_after_its_first_rename);
}

TEST(MigracionCase, AFileUnderTheBackupNameInAnotherCaseIsNeverDeleted) {
  on_ext4_and_case_folding(unrelated_file_under_the_backup_name);
}

}  // namespace
}  // namespace taleno
