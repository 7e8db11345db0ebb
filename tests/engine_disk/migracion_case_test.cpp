// The conversion's backup names on a volume that folds letter case (a Mac's
// default volume, here a FUSE passthrough) and on ext4, where names that
// differ in case are different files. Each case runs on both.
#include <gtest/gtest.h>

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

// "DATA.INI" lists DATA.gpf (absent) and data.grf, whose conversion was cut
// at its first rename: data.grf's content waits in data.0x200.bak. On a
// folding volume that is also DATA.gpf's backup name, so it cannot be told
// to be either one's and stays (it used to become DATA.gpf, and data.grf was
// gone); on ext4 DATA.gpf's backup would be another file, and data.grf is
// put back and converted.
void shared_backup_name_in_another_case(const std::filesystem::path& client, bool folds) {
  const auto original = archive_of(0x200, 3);
  write_bytes(client / "data.0x200.bak", original);
  write_text(client / "DATA.INI", "0=DATA.gpf\n1=data.grf\n");
  log::Capture cap;
  conversion_pass(client);
  if (folds) {
    EXPECT_EQ(vask::testing::read_file(client / "data.0x200.bak"), original);
    EXPECT_FALSE(std::filesystem::exists(client / "DATA.gpf"));
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "DATA.0x200.bak").string() +
                                                 " como esta: es el nombre de copia de mas de un archivo de DATA.INI;"
                                                 " no se convierte " + (client / "DATA.gpf").string()));
  } else {
    EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
    EXPECT_EQ(testing::grf_contents(client / "data.grf").size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
    EXPECT_FALSE(std::filesystem::exists(client / "DATA.gpf"));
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

TEST(MigracionCase, ABackupNameSharedInAnotherCaseIsLeftAlone) {
  on_ext4_and_case_folding(shared_backup_name_in_another_case);
}

TEST(MigracionCase, AFileUnderTheBackupNameInAnotherCaseIsNeverDeleted) {
  on_ext4_and_case_folding(unrelated_file_under_the_backup_name);
}

}  // namespace
}  // namespace taleno
