#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <vask/grf.hpp>

#include "config/launcher_config.hpp"
#include "kill_points.hpp"
#include "core/log.hpp"
#include "cache/state_file.hpp"
#include "patcher/apply.hpp"
#include "patcher/backup_removal.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/unprivileged.hpp"

namespace taleno {
namespace {

using testing::grf_contents;
using testing::grf_version;
using testing::RawThorEntry;
using testing::write_bytes;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::TempDir;
using vask::testing::ThorPatch;
using Contents = std::map<std::string, std::string>;

class ApplyPatch : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path client = root / "cliente";
  std::filesystem::path patch = root / "p.thor";
  LauncherConfig config = embedded_config();

  void SetUp() override { std::filesystem::create_directories(client); }
  // A rebuild's backup is deleted in the background: done before the
  // folder goes, so that no test sees another's warning.
  void TearDown() override { wait_for_backup_removals(); }

  void write_grf(const std::string& name, const Contents& files, std::uint32_t version = 0x300) {
    GrfSpec spec;
    spec.version = version;
    for (const auto& [n, content] : files) spec.files.push_back(GrfFile::zlib(n, content));
    write_bytes(client / name, vask::testing::grf_archive(spec));
  }
  // Applies and lets the background end of a rebuild (sync, then the
  // backup's deletion) finish.
  Result<void> apply(const ThorPatch& p) {
    write_bytes(patch, vask::testing::thor_multiple_files(p));
    auto r = apply_thor_patch(patch, config, client);
    wait_for_backup_removals();
    return r;
  }
  static ThorPatch into(std::string target, std::vector<vask::testing::ThorFile> files) {
    ThorPatch p;
    p.target_grf_name = std::move(target);
    p.files = std::move(files);
    return p;
  }
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
      out.insert(std::filesystem::relative(e.path(), root.path()).string());
    return out;
  }
};

const Contents kOld = {{"data\\keep.txt", "k"},
                       {"data\\old.txt", "viejo"},
                       {"data\\repl.txt", "antes"},
                       {"data.integrity", "del archivo"}};

ThorPatch the_patch() {
  return ThorPatch{true, "data.grf",
                   {{"data\\repl.txt", "despues"},
                    {"data\\new.txt", "nuevo"},
                    {"data\\old.txt", "", true},
                    {"data\\nunca.txt", "", true},
                    {"data.integrity", "data\\new.txt=0x56b5c5ed\n"}},
                   std::nullopt};
}

// In both archive ways the result holds the patch's content over the old
// archive's, without removed entries; the archive's own "data.integrity"
// stays and the patch's never enters.
TEST_F(ApplyPatch, ArchiveWaysMergeThePatch) {
  const Contents want = {{"data\\keep.txt", "k"},
                         {"data\\repl.txt", "despues"},
                         {"data\\new.txt", "nuevo"},
                         {"data.integrity", "del archivo"}};
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    config.in_place = in_place;
    write_grf("data.grf", kOld, 0x201);
    auto r = apply(the_patch());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(grf_contents(client / "data.grf"), want);
    EXPECT_EQ(grf_version(client / "data.grf"), std::make_pair(2u, 1u));  // the archive keeps its version
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
  }
}

// The rebuilt archive holds the kept old entries in the old archive's order,
// then the patch's.
TEST_F(ApplyPatch, RebuildKeepsTheOldOrderThenAddsThePatch) {
  config.in_place = false;
  Contents old;
  for (int i = 0; i < 12; ++i) old["data\\f" + std::to_string(i) + ".txt"] = std::string(100 + i, 'a' + i);
  write_grf("data.grf", old);
  auto before = vask::open_archive(client / "data.grf");
  ASSERT_TRUE(before);
  auto r = apply(into("data.grf", {{"data\\f3.txt", "nuevo"}, {"data\\f7.txt", "", true}, {"data\\g.txt", "g"}}));
  ASSERT_TRUE(r) << r.error().chain();
  auto after = vask::open_archive(client / "data.grf");
  ASSERT_TRUE(after);
  std::vector<std::pair<std::uint64_t, std::string>> kept_before, kept_after;
  for (const auto& [name, e] : before->entries)
    if (name != "data\\f3.txt" && name != "data\\f7.txt") kept_before.emplace_back(e.offset, name);
  std::uint64_t kept_end = 0;
  for (const auto& [offset, name] : kept_before) {
    const vask::GrfEntry* now = vask::find_grf_entry(*after, name);
    ASSERT_NE(now, nullptr) << name;
    kept_after.emplace_back(now->offset, name);
    kept_end = std::max<std::uint64_t>(kept_end, now->offset + now->aligned_size);
  }
  std::sort(kept_before.begin(), kept_before.end());
  std::sort(kept_after.begin(), kept_after.end());
  for (std::size_t i = 0; i < kept_before.size(); ++i) EXPECT_EQ(kept_after[i].second, kept_before[i].second);
  EXPECT_GE(vask::find_grf_entry(*after, "data\\f3.txt")->offset, kept_end);
  EXPECT_GE(vask::find_grf_entry(*after, "data\\g.txt")->offset, kept_end);
  EXPECT_EQ(vask::find_grf_entry(*after, "data\\f7.txt"), nullptr);
  EXPECT_EQ(grf_contents(client / "data.grf").at("data\\f3.txt"), "nuevo");
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
}

TEST_F(ApplyPatch, NamesMatchExactly) {
  for (bool in_place : {false, true}) {
    config.in_place = in_place;
    write_grf("data.grf", {{"data\\keep.txt", "k"}});
    ASSERT_TRUE(apply(into("data.grf", {{"DATA\\Keep.txt", "mayus"}, {"data/keep.txt", "barra"}})));
    EXPECT_EQ(grf_contents(client / "data.grf"),
              (Contents{{"data\\keep.txt", "k"}, {"DATA\\Keep.txt", "mayus"}, {"data/keep.txt", "barra"}}));
  }
}

TEST_F(ApplyPatch, InPlaceReusesTheSpaceOfARemovedEntry) {
  config.in_place = true;
  std::string big(4000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  write_grf("data.grf", {{"data\\a.bmp", big}, {"data\\b.txt", "b"}});
  std::uint64_t old_offset = vask::open_archive(client / "data.grf")->entries.at("data\\a.bmp").offset;
  auto size_before = std::filesystem::file_size(client / "data.grf");
  ASSERT_TRUE(apply(into("data.grf", {{"data\\a.bmp", "", true}, {"data\\c.txt", "pequeno"}})));
  auto grf = vask::open_archive(client / "data.grf");
  ASSERT_TRUE(grf);
  EXPECT_FALSE(grf->entries.contains("data\\a.bmp"));
  EXPECT_EQ(grf->entries.at("data\\c.txt").offset, old_offset);
  EXPECT_LE(std::filesystem::file_size(client / "data.grf"), size_before);
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"data\\b.txt", "b"}, {"data\\c.txt", "pequeno"}}));
}

TEST_F(ApplyPatch, TargetNameChoosesTheArchive) {
  config.default_grf_name = "taleno.grf";
  std::filesystem::create_directories(client / "sub");
  write_grf("sub/otro.grf", {{"x", "1"}});
  ASSERT_TRUE(apply(into("", {{"a", "A"}})));
  EXPECT_EQ(grf_contents(client / "taleno.grf"), (Contents{{"a", "A"}}));
  ASSERT_TRUE(apply(into("sub/otro.grf", {{"b", "B"}})));
  EXPECT_EQ(grf_contents(client / "sub/otro.grf"), (Contents{{"x", "1"}, {"b", "B"}}));
}

TEST_F(ApplyPatch, MissingArchiveIsCreatedAtTheConfiguredVersion) {
  for (bool in_place : {false, true}) {
    config.in_place = in_place;
    config.grf_version = 2;
    std::filesystem::remove(client / "nuevo.grf");
    ASSERT_TRUE(apply(into("nuevo.grf", {{"a", "A"}})));
    EXPECT_EQ(grf_contents(client / "nuevo.grf"), (Contents{{"a", "A"}}));
    EXPECT_EQ(grf_version(client / "nuevo.grf"), std::make_pair(2u, 0u));
  }
}

TEST_F(ApplyPatch, OnlyAnIntegrityListStillCreatesTheArchive) {
  ThorPatch p = into("vacio.grf", {{"data.integrity", ""}});
  ASSERT_TRUE(apply(p));
  auto grf = vask::open_archive(client / "vacio.grf");
  ASSERT_TRUE(grf);
  EXPECT_TRUE(grf->entries.empty());
}

TEST_F(ApplyPatch, MissingArchiveWithoutCreateGrfFailsAndCreatesNothing) {
  config.create_grf = false;
  config.in_place = false;
  auto r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No such file or directory (os error 2)");
  config.in_place = true;
  r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "io error: No such file or directory (os error 2): No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::is_empty(client));
}

TEST_F(ApplyPatch, UnwritableVersionsAreRefusedBeforeAnythingIsWritten) {
  config.grf_version = 4;
  auto r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "failed to serialize data: Wrong file format version");
  EXPECT_TRUE(std::filesystem::is_empty(client));

  write_grf("v1.grf", {{"a", "1"}}, 0x102);
  auto before = vask::testing::read_file(client / "v1.grf");
  for (bool in_place : {false, true}) {
    config.in_place = in_place;
    r = apply(into("v1.grf", {{"b", "B"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "failed to serialize data: Wrong file format version");
    EXPECT_EQ(vask::testing::read_file(client / "v1.grf"), before);
    EXPECT_FALSE(std::filesystem::exists(client / "v1.grf.bak"));
  }
}

TEST_F(ApplyPatch, ArchiveNamesOutsideTheClientAreRefused) {
  for (const char* name : {"../fuera.grf", "sub/../../fuera.grf", "/tmp/taleno-fuera.grf"}) {
    auto r = apply(into(name, {{"a", "A"}}));
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().chain().find(name), std::string::npos) << r.error().chain();
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"cliente", "p.thor"}));
  EXPECT_FALSE(std::filesystem::exists("/tmp/taleno-fuera.grf"));
}

TEST_F(ApplyPatch, FailedRebuildPutsTheOldArchiveBack) {
  write_bytes(client / "data.grf", vask::testing::to_bytes("esto no es un GRF, pero es del jugador"));
  auto before = vask::testing::read_file(client / "data.grf");
  auto r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
}

// An entry whose size has its top bit set cannot be imported.
TEST_F(ApplyPatch, FailedImportInEachArchiveWay) {
  auto z = vask::testing::zlib_compress("bien");
  auto bad_patch = testing::thor_raw(true, "data.grf", {RawThorEntry{"bien.txt", z, 4},
                                                        RawThorEntry{"mal.txt", z, 4, false, -5}});
  const char* error = "failed to parse archive: Invalid THOR entry size";

  write_grf("data.grf", kOld);
  auto before = vask::testing::read_file(client / "data.grf");
  write_bytes(patch, bad_patch);
  auto r = apply_thor_patch(patch, config, client);  // rebuild: the old archive comes back untouched
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), error);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));

  config.in_place = true;  // in place: what was written before the failure is in the finished table
  r = apply_thor_patch(patch, config, client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), error);
  Contents want = kOld;
  want["bien.txt"] = "bien";
  EXPECT_EQ(grf_contents(client / "data.grf"), want);
}

// A rebuild cut off by the end of the process leaves the archive's real
// content in the backup; the next apply puts it back first.
TEST_F(ApplyPatch, InterruptedRebuildIsRecoveredFromTheBackup) {
  const Contents want = {{"data\\keep.txt", "k"}, {"data\\repl.txt", "despues"}, {"data\\new.txt", "nuevo"},
                         {"data.integrity", "del archivo"}};
  enum Left { Missing, Truncated };
  for (Left left : {Missing, Truncated}) {
    SCOPED_TRACE(left == Missing ? "archive missing" : "archive truncated");
    write_grf("data.grf", kOld);
    auto real = vask::testing::read_file(client / "data.grf");
    std::filesystem::rename(client / "data.grf", client / "data.grf.bak");
    if (left == Truncated) write_bytes(client / "data.grf", vask::testing::Bytes(real.begin(), real.begin() + 60));
    log::Capture cap;
    auto r = apply(the_patch());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(grf_contents(client / "data.grf"), want);
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
    EXPECT_TRUE(cap.contains("Se recupera " + (client / "data.grf").string()));
  }
}

// An in-place apply ended by SIGKILL at each of its writes in turn: the next
// apply plays the journal back first (an info record) and then gives
// exactly the patched archive, reported as success.
TEST_F(ApplyPatch, InPlaceApplyEndedAtAnyWriteIsRecoveredByTheNextOne) {
  config.in_place = true;
  const Contents want = {{"data\\keep.txt", "k"},
                         {"data\\repl.txt", "despues"},
                         {"data\\new.txt", "nuevo"},
                         {"data.integrity", "del archivo"}};
  write_bytes(patch, vask::testing::thor_multiple_files(the_patch()));
  const std::filesystem::path archive = client / "data.grf";
  const std::filesystem::path journal = client / "data.grf.journal";
  std::size_t recovered = 0;
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    write_grf("data.grf", kOld);
    const auto end = vask::testing::run_killed_at(n, [&] { return apply_thor_patch(patch, config, client) ? 0 : 1; });
    if (end.finished) {
      EXPECT_EQ(end.exit_status, 0);
      EXPECT_EQ(grf_contents(archive), want);
      EXPECT_FALSE(std::filesystem::exists(journal));
      break;
    }
    const bool had_journal = std::filesystem::exists(journal);
    log::Capture cap;
    auto r = apply_thor_patch(patch, config, client);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(grf_contents(archive), want);
    EXPECT_FALSE(std::filesystem::exists(journal));
    if (had_journal && cap.contains("Recuperado " + archive.string() + " desde " + journal.string())) ++recovered;
  }
  EXPECT_GT(recovered, 5u);
}

TEST_F(ApplyPatch, BackupBesideAnArchiveThatOpensIsReplaced) {
  write_grf("data.grf", {{"actual", "1"}});
  GrfSpec old;
  old.files = {GrfFile::zlib("viejo", "0")};
  write_bytes(client / "data.grf.bak", vask::testing::grf_archive(old));
  ASSERT_TRUE(apply(into("data.grf", {{"a", "A"}})));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"actual", "1"}, {"a", "A"}}));
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.bak"));
}

// data.gpf's backup name is data.grf.bak, which may hold data.grf's real
// archive: it is neither taken as data.gpf nor replaced by its rebuild.
TEST_F(ApplyPatch, ABackupOfAnotherArchiveIsLeftAlone) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    config.in_place = in_place;
    std::filesystem::remove(client / "data.gpf");
    write_grf("data.grf.bak", {{"de data.grf", "1"}});
    auto backup = vask::testing::read_file(client / "data.grf.bak");
    log::Capture cap;
    auto r = apply(into("data.gpf", {{"a", "A"}}));
    if (in_place) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(grf_contents(client / "data.gpf"), (Contents{{"a", "A"}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "No se reconstruye " + (client / "data.gpf").string() + ": ya existe " +
                                       (client / "data.grf.bak").string() + ", que puede ser la copia de otro archivo");
    }
    EXPECT_EQ(vask::testing::read_file(client / "data.grf.bak"), backup);
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.grf.bak").string() +
                                                 " como esta: puede ser la copia de otro archivo y no de " +
                                                 (client / "data.gpf").string()));
  }
}

// An archive that cannot be opened for a reason of the system (here EACCES)
// says nothing about its bytes: the stale backup beside it must not replace
// it, although the folder would let it.
TEST_F(ApplyPatch, AnArchiveTheSystemWillNotOpenStopsTheApplyAndKeepsBoth) {
  write_grf("data.grf", {{"actual", "con todos los parches"}});
  write_grf("data.grf.bak", {{"viejo", "sin ellos"}});
  const auto archive = vask::testing::read_file(client / "data.grf");
  const auto backup = vask::testing::read_file(client / "data.grf.bak");
  write_bytes(patch, vask::testing::thor_multiple_files(into("data.grf", {{"a", "A"}})));
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(client, std::filesystem::perms(0777));
  std::filesystem::permissions(patch, std::filesystem::perms(0644));
  std::filesystem::permissions(client / "data.grf", std::filesystem::perms(0));

  // Applied as a user who is not root (root reads anything).
  wait_for_backup_removals();
  const std::string text = testing::run_unprivileged([&] {
    auto r = apply_thor_patch(patch, config, client);
    return r ? std::string("aplicado") : r.error().chain();
  });
  EXPECT_EQ(text, "io error: Permission denied (os error 13): Permission denied (os error 13)");
  std::filesystem::permissions(client / "data.grf", std::filesystem::perms(0644));
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), archive);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf.bak"), backup);
}

TEST_F(ApplyPatch, LooseFilesFollowBackslashPieces) {
  write_bytes(client / "viejo.txt", vask::testing::to_bytes("borrame"));
  auto z = vask::testing::zlib_compress("contenido");
  write_bytes(patch, testing::thor_raw(false, "", {RawThorEntry{"data\\sub\\\\a.txt", z, 9},
                                                   RawThorEntry{"viejo.txt", {}, 0, true},
                                                   RawThorEntry{"no\\existe.txt", {}, 0, true},
                                                   RawThorEntry{"vacio.txt", {}, 5},
                                                   RawThorEntry{"data.integrity", vask::testing::zlib_compress(""), 0}}));
  ASSERT_TRUE(apply_thor_patch(patch, config, client));
  EXPECT_EQ(testing::files_below(client), (Contents{{"data/sub/a.txt", "contenido"}, {"vacio.txt", ""}}));
}

TEST_F(ApplyPatch, LooseFileFailuresStopTheWalkKeepingEarlierEntries) {
  auto z = vask::testing::zlib_compress("abc");
  struct Case {
    RawThorEntry bad;
    const char* error;
  };
  for (auto& [bad, error] : {Case{RawThorEntry{"carpeta\\", z, 3}, "Is a directory (os error 21)"},
                             Case{RawThorEntry{"largo.txt", z, 4},
                                  "failed to parse archive: Decompressed content is not as expected"}}) {
    write_bytes(patch, testing::thor_raw(false, "", {RawThorEntry{"primero.txt", z, 3}, bad}));
    auto r = apply_thor_patch(patch, config, client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), error);
    EXPECT_EQ(testing::read_text(client / "primero.txt"), "abc");
    std::filesystem::remove(client / "primero.txt");
  }
}

TEST_F(ApplyPatch, LooseNamesOutsideTheClientAreRefused) {
  auto z = vask::testing::zlib_compress("x");
  for (const char* name : {"..\\fuera.txt", "data\\..\\..\\fuera.txt", "data\\/tmp/taleno-fuera.txt", "a/../../fuera.txt"}) {
    write_bytes(patch, testing::thor_raw(false, "", {RawThorEntry{name, z, 1}}));
    auto r = apply_thor_patch(patch, config, client);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().chain().find(name), std::string::npos) << r.error().chain();
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"cliente", "p.thor"}));
  EXPECT_FALSE(std::filesystem::exists("/tmp/taleno-fuera.txt"));
}

TEST_F(ApplyPatch, ApplyListSkipsTheIntegrityEntryAndFollowsOffsets) {
  write_bytes(patch, vask::testing::thor_multiple_files(ThorPatch{
                         true, "", {{"c", "3"}, {"b", "", true}, {"data.integrity", ""}, {"a", "1"}}, std::nullopt}));
  auto thor = vask::open_thor(patch);
  ASSERT_TRUE(thor);
  auto list = apply_list(*thor);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(list[0].removed);
  EXPECT_LT(list[1].offset, list[2].offset);
}

class ApplyTasks : public ApplyPatch {
 protected:
  void write_patch(const char* list) {
    write_bytes(patch, vask::testing::thor_multiple_files(
                           into("data.grf", {{"a.txt", "hello"}, {"data.integrity", list}})));
  }
};

TEST_F(ApplyTasks, DownloadedPatchThatFailsItsCheckIsDeleted) {
  write_patch("a.txt=0x1\n");
  auto r = apply_downloaded_patch_task(config, patch, "0042.thor", client, 42);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "El parche 0042.thor llego corrupto (los checksums no cuadran); se volvera a descargar");
  EXPECT_FALSE(std::filesystem::exists(patch));
  write_bytes(patch, vask::testing::to_bytes("roto"));
  r = apply_downloaded_patch_task(config, patch, "0042.thor", client, 42);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "El parche 0042.thor llego corrupto (los checksums no cuadran); se volvera a descargar");
  EXPECT_FALSE(std::filesystem::exists(patch));
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf"));
}

// The task records the patch in the state file itself, inside the apply
// guard's token that covers the archive write, so an exit waits for both.
TEST_F(ApplyTasks, DownloadedPatchIsAppliedRecordedAndKept) {
  testing::TempHome home;
  write_patch("a.txt=0x3610a686\n");
  ASSERT_TRUE(apply_downloaded_patch_task(config, patch, "0042.thor", client, 42));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"a.txt", "hello"}}));
  EXPECT_EQ(read_cache(), 42u);
  EXPECT_TRUE(std::filesystem::exists(patch));  // the update run removes it
  config.create_grf = false;
  std::filesystem::remove(client / "data.grf");
  auto r = apply_downloaded_patch_task(config, patch, "0043.thor", client, 43);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo aplicar 0043.thor: No such file or directory (os error 2)");
  EXPECT_EQ(read_cache(), 42u);  // a patch that failed is not recorded
  EXPECT_TRUE(std::filesystem::exists(patch));
}

TEST_F(ApplyTasks, WithoutCheckAWrongListIsAppliedAllTheSame) {
  write_patch("a.txt=0x1\n");
  config.check_integrity = false;
  testing::TempHome home;
  ASSERT_TRUE(apply_downloaded_patch_task(config, patch, "0042.thor", client, 42));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"a.txt", "hello"}}));
}

TEST_F(ApplyTasks, ManualPatchIsNeverDeleted) {
  write_patch("a.txt=0x1\n");
  auto r = apply_manual_patch_task(config, patch, "mio.thor", client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "El parche mio.thor esta corrupto (los checksums no cuadran)");
  EXPECT_TRUE(std::filesystem::exists(patch));
  write_bytes(patch, vask::testing::to_bytes("roto"));
  r = apply_manual_patch_task(config, patch, "mio.thor", client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo abrir el parche: failed to parse archive: Failed to parse THOR header");
  EXPECT_TRUE(std::filesystem::exists(patch));
  write_patch("a.txt=0x3610a686\n");
  config.grf_version = 7;
  r = apply_manual_patch_task(config, patch, "mio.thor", client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo aplicar mio.thor: failed to serialize data: Wrong file format version");
  config.grf_version = 3;
  ASSERT_TRUE(apply_manual_patch_task(config, patch, "mio.thor", client));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"a.txt", "hello"}}));
}

}  // namespace
}  // namespace taleno
