#include <gtest/gtest.h>

#include <algorithm>

#include <vask/grf.hpp>

#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/status.hpp"
#include "patcher/apply.hpp"
#include "carpeta/backup_removal.hpp"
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

// Builds an archive with `entries` zlib entries plus one stored entry, so it holds entries + 1
// files: archive_of(0x200, 100) gives the 101 entries the byte-for-byte test expects. Entry i
// holds i * 13 % 97 copies of one letter, so entries 0 and 97 are empty, which exercises entries
// with no stored bytes.
GrfSpec archive_of(std::uint32_t version, int entries) {
  GrfSpec spec;
  spec.version = version;
  for (int i = 0; i < entries; ++i)
    spec.files.push_back(GrfFile::zlib("data\\archivo" + std::to_string(i) + ".txt",
                                       std::string(static_cast<size_t>(i * 13 % 97), static_cast<char>('a' + i % 26))));
  spec.files.push_back(GrfFile::stored("data\\crudo.bin", "sin comprimir"));
  // The stored entry's flags are set to 0 explicitly, and the conversion test checks that each
  // entry's flags come through unchanged.
  spec.files.back().flags = 0;
  return spec;
}

TEST(DataIni, ListsNumberedNamesInFileOrder) {
  // Lines with no '=', a non-numeric key or an empty value are dropped: the section header, "2 =
  // ", "x=otro.grf" and the blank line. The empty key of "=rdata.grf" is kept. Names are trimmed,
  // including the trailing \xa0 byte, and the Latin-1 byte in "ca\xf1on" comes back as its UTF-8
  // pair. A duplicate name stays, and both CRLF and a missing final newline end a line.
  auto names = data_ini_names(
      "0=data.grf\r\n1=sdata.grf\n[Data]\n2 = \nx=otro.grf\n=rdata.grf\n \xa0"
      "3 = ca\xf1on.grf\xa0\r\n4=data.grf\n5=sin fin de linea.grf");
  EXPECT_EQ(names, (std::vector<std::string>{"data.grf", "sdata.grf", "rdata.grf", "ca\xc3\xb1on.grf", "data.grf",
                                             "sin fin de linea.grf"}));
}

class Migracion : public ::testing::Test {
 protected:
  TempDir root;
  // Declared after root so that it is initialised from root's path, because members are
  // initialised in declaration order.
  std::filesystem::path client = root / "cliente";
  void SetUp() override { std::filesystem::create_directories(client); }
  // The conversion step of a run, with the background end of its
  // conversions and deletions (sync, then the backup's deletion).
  void conversion_pass(testing::RecordingApp& app) {
    convert_grf_archives(client, converting_events(app));
    wait_for_backup_removals();
  }
};

// Only the names that resolve inside the client to a readable archive of version 0x200 or 0x201
// are returned, in file order and with duplicates. nueva.grf (0x300), the missing falta.grf, the
// name climbing out with "..", and the absolute path to another folder are all dropped without a
// log record.
TEST_F(Migracion, SelectsListedVersionTwoArchivesInsideTheClient) {
  write_bytes(client / "data.grf", vask::testing::grf_archive(archive_of(0x200, 2)));
  write_bytes(client / "sub/v2.grf", vask::testing::grf_archive(archive_of(0x201, 1)));
  write_bytes(client / "nueva.grf", vask::testing::grf_archive(archive_of(0x300, 1)));
  write_bytes(root / "otro/data.grf", vask::testing::grf_archive(archive_of(0x200, 1)));
  // Too short to hold an archive, so reading it fails with a short read; that failure is logged
  // and skipped rather than failing the whole listing.
  write_text(client / "roto.grf", "no es un GRF");
  write_text(client / "DATA.INI", "0=data.grf\n1=nueva.grf\n2=falta.grf\n3=../otro/data.grf\n4=" +
                                      (root / "otro/data.grf").string() + "\n5=roto.grf\n6=sub/v2.grf\n7=data.grf\n");
  log::Capture cap;
  auto list = grfs_to_convert(client);
  ASSERT_TRUE(list);
  // data.grf appears twice because DATA.INI lists it as both 0 and 7; sub/v2.grf sits between the
  // two in file order.
  EXPECT_EQ(*list, (std::vector<std::filesystem::path>{client / "data.grf", client / "sub/v2.grf", client / "data.grf"}));
  auto records = cap.records();
  // The single record is roto.grf's, so the skipped missing, outside and 0x300 names log nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "taleno_launcher::migracion");
  EXPECT_EQ(records[0].message, "No pude inspeccionar " + (client / "roto.grf").string() +
                                    ": io error: failed to fill whole buffer");
}

// A name of DATA.INI that reaches an archive elsewhere through a link (a
// folder link on the way, or the archive's own name a link) is never
// converted there: no ".nuevo" or ".0x200.bak" is made outside, the archive
// outside keeps its bytes, and the archives of the folder are converted.
TEST_F(Migracion, NoLinkCarriesTheConversionOutOfTheFolder) {
  const auto outside = vask::testing::grf_archive(archive_of(0x200, 3));
  write_bytes(root / "fuera/viejo.grf", outside);
  // A folder link inside the client pointing at root/fuera, and on the next line a link whose own
  // name is an archive; both reach the same outside archive.
  std::filesystem::create_directory_symlink(root / "fuera", client / "lnk");
  std::filesystem::create_symlink(root / "fuera/viejo.grf", client / "enlace.grf");
  write_bytes(client / "data.grf", vask::testing::grf_archive(archive_of(0x200, 2)));
  write_text(client / "DATA.INI", "0=lnk/viejo.grf\n1=enlace.grf\n2=data.grf\n");
  log::Capture cap;
  testing::RecordingApp app;
  conversion_pass(app);
  EXPECT_EQ(testing::files_below(root / "fuera"),
            (std::map<std::string, std::string>{{"viejo.grf", std::string(outside.begin(), outside.end())}}));
  // The plain listed archive is still converted even though the two linked names before it are
  // refused.
  EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
  EXPECT_TRUE(cap.has(spdlog::level::warn, "No se convierte " + (client / "lnk/viejo.grf").string() +
                                               ": No se sigue el enlace " + (client / "lnk").string() +
                                               ": puede llevar fuera de la carpeta del cliente"));
  EXPECT_TRUE(cap.has(spdlog::level::warn, "No se convierte " + (client / "enlace.grf").string() + ": " +
                                               (client / "enlace.grf").string() +
                                               " es un enlace y no un archivo: no se toca"));
}

TEST_F(Migracion, WithoutDataIniNothingIsListed) {
  log::Capture cap;
  // A missing DATA.INI is not an error: the list is empty and nothing is logged.
  EXPECT_EQ(grfs_to_convert(client).value(), std::vector<std::filesystem::path>{});
  EXPECT_TRUE(cap.records().empty());
  // A directory in its place makes the read fail, and the error chain names the path and the OS
  // error.
  std::filesystem::create_directory(client / "DATA.INI");
  auto r = grfs_to_convert(client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo leer " + (client / "DATA.INI").string() + ": Is a directory (os error 21)");
}

TEST_F(Migracion, ConvertsAHundredEntriesByteForByte) {
  auto path = client / "data.grf";
  write_bytes(path, vask::testing::grf_archive(archive_of(0x200, 100)));
  // A leftover temporary from an earlier attempt must not stop the conversion, and the checks
  // below show that it is gone afterwards.
  write_text(client / "data.nuevo", "resto de un intento anterior");
  auto before = vask::open_archive(path);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->entries.size(), 101u);

  // The result is the number of entries copied: 100 zlib entries plus the stored one.
  auto copied = convert_grf(path);
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, 101u);
  wait_for_backup_removals();  // the backup goes once the new archive is synced
  EXPECT_FALSE(std::filesystem::exists(client / "data.nuevo"));
  EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
  auto after = vask::open_archive(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version_major, 3u);
  EXPECT_EQ(after->version_minor, 0u);
  EXPECT_EQ(after->file_count, 101);
  std::vector<std::pair<std::uint64_t, std::string>> order_before, order_after;
  for (const auto& [name, old] : before->entries) {
    // Each old entry is looked up by name in the new archive; its sizes and flags must match
    // exactly, since its stored bytes must be identical.
    const vask::GrfEntry* now = vask::find_grf_entry(*after, name);
    ASSERT_NE(now, nullptr) << name;
    EXPECT_EQ(now->compressed_size, old.compressed_size) << name;
    EXPECT_EQ(now->real_size, old.real_size) << name;
    EXPECT_EQ(now->flags, old.flags) << name;
    if (old.real_size == 0) continue;  // an empty entry carries no stored bytes over
    order_before.emplace_back(old.offset, name);
    order_after.emplace_back(now->offset, name);
    auto a = vask::read_stored_bytes(*before, old).value();
    auto b = vask::read_stored_bytes(*after, *now).value();
    // Both buffers are cut to the entry's compressed_size, so only the entry's own bytes are
    // compared.
    a.resize(old.compressed_size);
    b.resize(now->compressed_size);
    EXPECT_EQ(a, b) << name;
  }
  // Copied in their stored order: the entries keep their order in the file.
  std::sort(order_before.begin(), order_before.end());
  // Sorting each list by offset gives the entries' order within the file. Comparing names position
  // by position then checks that the order survived, even where the offsets themselves differ.
  std::sort(order_after.begin(), order_after.end());
  ASSERT_EQ(order_after.size(), order_before.size());
  for (std::size_t i = 0; i < order_before.size(); ++i) EXPECT_EQ(order_after[i].second, order_before[i].second);
  // Converting it again only counts its entries.
  EXPECT_EQ(convert_grf(path).value(), 101u);
}

TEST_F(Migracion, ConversionRunConvertsEachListedArchiveOnce) {
  write_bytes(client / "data.grf", vask::testing::grf_archive(archive_of(0x200, 3)));
  write_text(client / "DATA.INI", "0=data.grf\n1=data.grf\n");
  testing::RecordingApp app;
  log::Capture cap;
  convert_grf_archives(client, converting_events(app));
  // Because it is listed twice, data.grf gets two converting events with total 2, done 0 and then
  // 1. Both log records report 4 entries (3 zlib plus the stored one), because by the second pass
  // the archive is already at 0x300.
  EXPECT_EQ(app.payloads("patcher://status"),
            (std::vector<std::string>{R"({"kind":"converting","file":"data.grf","done":0,"total":2})",
                                      R"({"kind":"converting","file":"data.grf","done":1,"total":2})"}));
  EXPECT_TRUE(cap.has(spdlog::level::info, "2 GRF por convertir a 0x300; hace falta 5 KB libres"));
  auto records = cap.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.message == "data.grf: convertido a 0x300, 4 entradas"; }),
            2);
  EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
}

TEST_F(Migracion, AConversionCutBetweenItsRenamesIsRecoveredAndRedone) {
  // What a process killed between the two renames leaves: the player's
  // archive only as the backup, the finished new one as the temporary file.
  write_bytes(client / "data.0x200.bak", vask::testing::grf_archive(archive_of(0x200, 5)));
  write_bytes(client / "data.nuevo", vask::testing::grf_archive(archive_of(0x300, 5)));
  write_text(client / "DATA.INI", "0=data.grf\n");
  testing::RecordingApp app;
  log::Capture cap;
  conversion_pass(app);
  EXPECT_TRUE(cap.has(spdlog::level::info, "Recuperado " + (client / "data.grf").string() + " desde " +
                                               (client / "data.0x200.bak").string() +
                                               " (una conversion anterior quedo a medias)"));
  EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(3u, 0u));
  EXPECT_EQ(vask::open_archive(client / "data.grf").value().file_count, 6);
  EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
  EXPECT_FALSE(std::filesystem::exists(client / "data.nuevo"));
}

// Killed after its last rename, a conversion leaves the old version-2
// archive beside the converted one: the next pass deletes it.
TEST_F(Migracion, ALeftoverBesideAConvertedArchiveIsDeleted) {
  // data.grf is already at 0x300 beside a version-2 backup of the same stem; `converted` records
  // its bytes so that the test can show the pass leaves them untouched.
  write_bytes(client / "data.grf", vask::testing::grf_archive(archive_of(0x300, 4)));
  write_bytes(client / "data.0x200.bak", vask::testing::grf_archive(archive_of(0x200, 4)));
  write_text(client / "DATA.INI", "0=data.grf\n");
  const auto converted = vask::testing::read_file(client / "data.grf");
  testing::RecordingApp app;
  log::Capture cap;
  conversion_pass(app);
  EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), converted);
  EXPECT_TRUE(app.events().empty());  // nothing to convert
  EXPECT_TRUE(cap.has(spdlog::level::info, "Se borra " + (client / "data.0x200.bak").string() + ": " +
                                               (client / "data.grf").string() +
                                               " ya esta convertido (una conversion anterior no llego a borrarlo)"));
}

// A conversion killed after its second rename left a stale data.0x200.bak; a
// rebuild killed later left data.grf missing and the current archive in
// data.grf.bak. The rebuild's backup is the newer one: the next run must end
// with the current archive plus the patch, never the stale one.
TEST_F(Migracion, AStaleConversionBackupNeverReplacesARebuildsBackup) {
  // The current archive holds 6 zlib entries, the stored one and parche1, 8 in all. The patch
  // below adds parche2, so the 9 entries checked afterwards show the result was built from
  // data.grf.bak and not from the 4-entry stale backup.
  GrfSpec current = archive_of(0x300, 6);
  current.files.push_back(GrfFile::zlib("data\\parche1.txt", "de un parche ya aplicado"));
  write_bytes(client / "data.grf.bak", vask::testing::grf_archive(current));
  write_bytes(client / "data.0x200.bak", vask::testing::grf_archive(archive_of(0x200, 3)));
  write_text(client / "DATA.INI", "0=data.grf\n");
  testing::RecordingApp app;
  log::Capture cap;
  conversion_pass(app);  // the conversion step of the next run
  // The conversion leaves the stale backup in place because the rebuild's backup is newer, so
  // putting data.grf back is left to the apply.
  EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.0x200.bak").string() + " como esta: " +
                                               (client / "data.grf.bak").string() +
                                               ", de una reconstruccion, es mas reciente"));

  // A patch merging one new entry into data.grf; the contents checked below show that the apply
  // first restores data.grf from data.grf.bak.
  testing::write_bytes(root / "p.thor", vask::testing::thor_multiple_files(
                                            vask::testing::ThorPatch{true, "data.grf", {{"data\\parche2.txt", "nuevo"}},
                                                                     std::nullopt}));
  LauncherConfig config = embedded_config();
  ASSERT_TRUE(apply_thor_patch(root / "p.thor", config, client));
  wait_for_backup_removals();
  auto after = testing::grf_contents(client / "data.grf");
  EXPECT_EQ(after.size(), 9u);
  EXPECT_EQ(after.at("data\\parche1.txt"), "de un parche ya aplicado");
  EXPECT_EQ(after.at("data\\parche2.txt"), "nuevo");
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
  // The recovered archive opens as version 3: the stale copy it shadowed
  // goes in the same run, not one run later.
  EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
  EXPECT_TRUE(cap.has(spdlog::level::info, "Se borra " + (client / "data.0x200.bak").string() + ": " +
                                               (client / "data.grf").string() +
                                               " ya esta convertido (una conversion anterior no llego a borrarlo)"));

  // A further pass over the same client must leave the archive's contents as they are and create
  // no backup.
  conversion_pass(app);  // the run after that changes nothing
  EXPECT_FALSE(std::filesystem::exists(client / "data.0x200.bak"));
  EXPECT_EQ(testing::grf_contents(client / "data.grf"), after);
}

// The same under the rebuild backup's current name: the conversion leaves
// both to the rebuild's recovery, which puts the newer archive back.
TEST_F(Migracion, AStaleConversionBackupNeverReplacesTheRebuildsOwnBackup) {
  // Only the rebuild's backup and the stale conversion backup exist, and the check below shows
  // that the conversion recreates data.grf from neither of them.
  write_bytes(client / "data.grf.rebuild.bak", vask::testing::grf_archive(archive_of(0x300, 6)));
  write_bytes(client / "data.0x200.bak", vask::testing::grf_archive(archive_of(0x200, 3)));
  write_text(client / "DATA.INI", "0=data.grf\n");
  testing::RecordingApp app;
  log::Capture cap;
  conversion_pass(app);
  EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.0x200.bak").string() + " como esta: " +
                                               (client / "data.grf.rebuild.bak").string() +
                                               ", de una reconstruccion, es mas reciente"));
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
}

// "DATA.INI" lists data.gpf and data.grf, which share data.0x200.bak: that
// backup is no surer one's than the other's and is left as it is.
TEST_F(Migracion, ABackupNameTwoListedArchivesShareIsLeftAlone) {
  // data.gpf and data.grf both map to the backup name data.0x200.bak, so that name alone does not
  // tell which archive it belongs to.
  write_bytes(client / "data.0x200.bak", vask::testing::grf_archive(archive_of(0x200, 3)));
  const auto backup = vask::testing::read_file(client / "data.0x200.bak");
  // Runs once with data.gpf absent and once with it as a version-2 archive. Both times the
  // backup's bytes, the absent data.grf, the lack of events and the warning naming data.gpf must
  // be the same.
  for (const char* gpf : {"missing", "version 2"}) {
    SCOPED_TRACE(gpf);
    if (std::string_view(gpf) == "version 2")
      write_bytes(client / "data.gpf", vask::testing::grf_archive(archive_of(0x200, 2)));
    write_text(client / "DATA.INI", "0=data.gpf\n1=data.grf\n");
    testing::RecordingApp app;
    log::Capture cap;
    conversion_pass(app);
    EXPECT_EQ(vask::testing::read_file(client / "data.0x200.bak"), backup);
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.0x200.bak").string() +
                                                 " como esta: es el nombre de copia de mas de un archivo de DATA.INI;"
                                                 " no se convierte " +
                                                 (client / "data.gpf").string()));
  }
  // After both rounds data.gpf is still version 2, so the shared backup name blocks its conversion
  // as well.
  EXPECT_EQ(grf_version(client / "data.gpf").first, 2u);
}

TEST_F(Migracion, FirstFailureLeavesTheRestForTheNextRun) {
  for (const char* name : {"a.grf", "b.grf", "c.grf"})
    write_bytes(client / name, vask::testing::grf_archive(archive_of(0x200, 2)));
  // A non-empty directory under a.grf's temporary name makes creating the temporary fail with "Is
  // a directory".
  std::filesystem::create_directories(client / "a.nuevo/ocupado");  // the temporary file cannot be created
  write_text(client / "DATA.INI", "0=a.grf\n1=b.grf\n2=c.grf\n");
  testing::RecordingApp app;
  log::Capture cap;
  convert_grf_archives(client, converting_events(app));
  // Only a.grf's starting event is sent: the first failure ends the pass, and b.grf and c.grf keep
  // version 2 for the next run.
  EXPECT_EQ(app.payloads("patcher://status"),
            std::vector<std::string>{R"({"kind":"converting","file":"a.grf","done":0,"total":3})"});
  EXPECT_TRUE(cap.has(spdlog::level::err, "No pude convertir a.grf: No se pudo crear " + (client / "a.nuevo").string() +
                                              ": Is a directory (os error 21)"));
  for (const char* name : {"a.grf", "b.grf", "c.grf"}) EXPECT_EQ(grf_version(client / name).first, 2u) << name;
}

TEST_F(Migracion, UnreadableDataIniIsOnlyAWarning) {
  // The same unreadable DATA.INI as in the listing test; here the run logs it as a warning and
  // sends no event instead of failing.
  std::filesystem::create_directory(client / "DATA.INI");
  testing::RecordingApp app;
  log::Capture cap;
  convert_grf_archives(client, converting_events(app));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(cap.has(spdlog::level::warn, "No pude revisar los GRF: No se pudo leer " + (client / "DATA.INI").string() +
                                               ": Is a directory (os error 21)"));
}

}  // namespace
}  // namespace taleno
