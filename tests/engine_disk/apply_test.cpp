#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <vask/grf.hpp>
#include <vask/journal.hpp>

#include "config/launcher_config.hpp"
#include "kill_points.hpp"
#include "core/log.hpp"
#include "cache/name_fold.hpp"
#include "cache/state_file.hpp"
#include "patcher/apply.hpp"
#include "carpeta/backup_removal.hpp"
#include "patcher/integrity.hpp"
#include "support/disk_fixtures.hpp"
#include "support/case_folding_folder.hpp"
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
  // The archive as the folder holds it (`stored`), the name a patch gives it
  // (`target`), and the name a cut-off rebuild left its content under.
  struct Interrupted {
    const char* stored;
    const char* target;
    const char* backup;
  };
  void expect_interrupted_rebuilds_recovered(const std::vector<Interrupted>& cases);
  // A patch into `target` (held as `stored`, or missing when that is null),
  // beside another archive, applied by a process killed at each write in turn.
  struct Killed {
    const char* stored;
    const char* target;
    const char* beside;
    bool in_place;
  };
  void expect_finished_after_any_kill(const std::vector<Killed>& cases);
  // data.grf missing beside an earlier launcher's data.grf.bak (held as
  // `stored_backup`) that another file of the folder may have left.
  void expect_earlier_backup_not_taken(const char* stored_backup);
  // The names of the client folder, letter case folded.
  std::set<std::string> folded_names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(client))
      out.insert(fold_case(std::filesystem::relative(e.path(), client).string()));
    return out;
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

const Contents kPatched = {{"data\\keep.txt", "k"},
                           {"data\\repl.txt", "despues"},
                           {"data\\new.txt", "nuevo"},
                           {"data.integrity", "del archivo"}};

void ApplyPatch::expect_interrupted_rebuilds_recovered(const std::vector<Interrupted>& cases) {
  write_bytes(client / "DATA.INI", vask::testing::to_bytes("[Data]\r\n0=data.grf\r\n"));
  std::filesystem::create_directories(client / "data");
  enum Left { Missing, Truncated };
  for (const Interrupted& c : cases) {
    for (Left left : {Missing, Truncated}) {
      SCOPED_TRACE(c.backup);
      SCOPED_TRACE(left == Missing ? "archive missing" : "archive truncated");
      const std::filesystem::path archive = client / c.target;
      write_grf(c.stored, kOld);
      auto real = vask::testing::read_file(client / c.stored);
      std::filesystem::rename(client / c.stored, client / c.backup);
      if (left == Truncated) write_bytes(client / c.stored, vask::testing::Bytes(real.begin(), real.begin() + 60));
      log::Capture cap;
      ThorPatch p = the_patch();
      p.target_grf_name = c.target;
      auto r = apply(p);
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(grf_contents(archive), kPatched);
      EXPECT_EQ(folded_names(), (std::set<std::string>{"data", "data.ini", fold_case(c.target)}));
      EXPECT_TRUE(cap.contains("Se recupera " + archive.string() + " desde "));
      std::filesystem::remove(archive);
    }
  }
}

void ApplyPatch::expect_finished_after_any_kill(const std::vector<Killed>& cases) {
  const Contents created = {{"data\\repl.txt", "despues"}, {"data\\new.txt", "nuevo"}};
  for (const Killed& c : cases) {
    SCOPED_TRACE(c.target);
    SCOPED_TRACE(c.in_place ? "in place" : "rebuild");
    config.in_place = c.in_place;
    ThorPatch p = the_patch();
    p.target_grf_name = c.target;
    write_bytes(patch, vask::testing::thor_multiple_files(p));
    const std::filesystem::path archive = client / c.target;
    const Contents& want = c.stored ? kPatched : created;
    bool finished = false;
    for (std::size_t n = 0; !finished; ++n) {
      SCOPED_TRACE(n);
      for (const auto& e : std::filesystem::directory_iterator(client)) std::filesystem::remove_all(e.path());
      write_grf(c.beside, {{"de al lado", "r"}});
      const auto beside = vask::testing::read_file(client / c.beside);
      if (c.stored) write_grf(c.stored, kOld);
      const auto end = vask::testing::run_killed_at(n, [&] { return apply_thor_patch(patch, config, client) ? 0 : 1; });
      finished = end.finished;
      if (finished) {
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(grf_contents(archive), want);
      }
      // The next run applies the patch again (the child's own deletion of
      // the backup, on a thread of its own, may have been cut off too).
      auto r = apply_thor_patch(patch, config, client);
      ASSERT_TRUE(r) << r.error().chain();
      wait_for_backup_removals();
      EXPECT_EQ(grf_contents(archive), want);
      EXPECT_EQ(vask::testing::read_file(client / c.beside), beside);
      EXPECT_EQ(folded_names(), (std::set<std::string>{fold_case(c.beside), fold_case(c.target)}));
    }
  }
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
    EXPECT_FALSE(std::filesystem::exists(client / "data.grf.rebuild.bak"));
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
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.rebuild.bak"));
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
  EXPECT_EQ(r.error().chain(), "No se pudo renombrar " + (client / "data.grf").string() + " a " +
                                   (client / "data.grf.rebuild.bak").string() + ": No such file or directory (os error 2)");
  config.in_place = true;
  r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo abrir " + (client / "data.grf").string() + ": No such file or directory (os error 2)");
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
    EXPECT_FALSE(std::filesystem::exists(client / "v1.grf.rebuild.bak"));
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

// Every path built from a target name holding a NUL (the archive, its
// journal, its backup) is cut there by the system and names the archive
// itself: the patch is refused when it is opened, before any file is touched.
TEST_F(ApplyPatch, TargetNamesWithControlCharactersTouchNothing) {
  write_grf("data.grf", kOld);
  write_grf("data.gpf", {{"de data.gpf", "1"}});
  const auto files = testing::files_below(client);
  for (const std::string& name : {std::string("data.grf\0x", 10), std::string("data.gpf\0.grf", 13),
                                  std::string("data.grf\n")}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(name));
      SCOPED_TRACE(in_place ? "in place" : "rebuild");
      config.in_place = in_place;
      auto r = apply(into(name, {{"a", "A"}}));
      EXPECT_EQ(r ? "aplicado" : r.error().chain(), "failed to parse archive: Failed to parse THOR header");
      EXPECT_EQ(testing::files_below(client), files);
    }
  }
}

// A patch aimed at an archive's backup, journal or conversion file would
// change what the recovery of that archive expects to find there.
TEST_F(ApplyPatch, TargetsThatAreTheLaunchersOwnFilesAreRefused) {
  write_grf("data.grf", kOld);
  for (const char* name : {"data.grf.bak", "data.grf.rebuild.bak", "DATA.GRF.REBUILD.BAK", "data.0x200.bak",
                           "data.grf.journal", "data.Journal", "data.nuevo"}) {
    write_grf(name, {{"copia", "c"}});
    const auto files = testing::files_below(client);
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(name);
      config.in_place = in_place;
      auto r = apply(into(name, {{"a", "A"}}));
      EXPECT_EQ(r ? "aplicado" : r.error().chain(),
                (client / name).string() + " es un archivo del launcher: un parche no lo escribe ni lo borra");
      EXPECT_EQ(testing::files_below(client), files);
    }
    std::filesystem::remove(client / name);
  }
}

TEST_F(ApplyPatch, FailedRebuildPutsTheOldArchiveBack) {
  write_bytes(client / "data.grf", vask::testing::to_bytes("esto no es un GRF, pero es del jugador"));
  auto before = vask::testing::read_file(client / "data.grf");
  auto r = apply(into("data.grf", {{"a", "A"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.rebuild.bak"));
}

// An entry whose size has its top bit set cannot be imported.
TEST_F(ApplyPatch, FailedImportInEachArchiveWay) {
  auto z = vask::testing::zlib_compress("bien");
  auto bad_patch = testing::thor_raw(true, "data.grf", {RawThorEntry{"bien.txt", z, 4},
                                                        RawThorEntry{"mal.txt", z, 4, false, -5}});
  const std::string error = "No se pudo copiar mal.txt del parche a " + (client / "data.grf").string() +
                            ": failed to parse archive: Invalid THOR entry size";

  write_grf("data.grf", kOld);
  auto before = vask::testing::read_file(client / "data.grf");
  write_bytes(patch, bad_patch);
  auto r = apply_thor_patch(patch, config, client);  // rebuild: the old archive comes back untouched
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), error);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.rebuild.bak"));

  config.in_place = true;  // in place: the journal puts back the archive as it was, byte for byte
  r = apply_thor_patch(patch, config, client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), error);
  EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.journal"));
}

// An archive stores the real size a patch declares as it is: an entry whose
// content inflates to another length is refused, on every archive road,
// before anything is written or created (the patch carries no integrity
// list, so nothing else looks at it). The declared sizes lie both ways: far
// above what the stream holds, and far below it.
TEST_F(ApplyPatch, EntriesThatDoNotInflateToTheirDeclaredSizeAreRefused) {
  const auto z = vask::testing::zlib_compress("bien");
  const std::vector<std::vector<RawThorEntry>> lies = {
      {RawThorEntry{"bien.txt", z, 4}, RawThorEntry{"enorme.txt", vask::testing::zlib_compress(std::string(4000, 'a')), -1}},
      {RawThorEntry{"bien.txt", z, 4}, RawThorEntry{"diminuto.txt", vask::testing::zlib_compress(std::string(64 << 20, 'b')), 16}},
  };
  struct Road {
    const char* name;
    bool in_place;
    bool existing;
  };
  for (const Road road : {Road{"in place", true, true}, Road{"rebuild", false, true}, Road{"creation", false, false}}) {
    for (const auto& entries : lies) {
      SCOPED_TRACE(std::string(road.name) + ", " + entries[1].name);
      std::filesystem::remove_all(client);
      std::filesystem::create_directories(client);
      if (road.existing) write_grf("data.grf", kOld);
      const auto before = testing::files_below(client);
      config.in_place = road.in_place;
      config.check_integrity = true;
      write_bytes(patch, testing::thor_raw(true, "data.grf", entries));
      ASSERT_TRUE(verify_patch_integrity(patch).value_or(false));  // no list: accepted unchecked
      auto r = apply_thor_patch(patch, config, client);
      wait_for_backup_removals();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "No se pudo copiar " + entries[1].name + " del parche a " +
                                       (client / "data.grf").string() +
                                       ": failed to parse archive: Decompressed content is not as expected");
      EXPECT_EQ(testing::files_below(client), before);
    }
  }
}

// Bytes that do not compress: their stored size is their size.
std::string incompressible(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The disk fills up part way through the patch's entry (a file-size limit
// makes the write that passes it fail, as ENOSPC would): the grown entry's
// block is the last one (a removed entry leaves a hole below the limit, so
// a table still fits), or a middle one that moves to the end. In each way
// the apply fails, the archive is the old one byte for byte with nothing
// beside it, and once there is room the next apply gives the patched one.
TEST_F(ApplyPatch, ADiskFullPartWayLeavesTheOldArchiveInEachWay) {
  const Contents old = {{"data\\a.bin", incompressible(40000, 1)},
                        {"data\\b.bin", incompressible(2000, 2)},
                        {"data\\c.bin", incompressible(2000, 3)}};
  struct Case {
    const char* what;
    const char* grown;
    const char* removed;
  };
  const Case cases[] = {{"the last block grows", "data\\c.bin", "data\\b.bin"},
                        {"a middle block moves to the end", "data\\b.bin", nullptr}};
  for (const Case& c : cases) {
    for (const bool in_place : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (in_place ? ", in place" : ", rebuild"));
      config.in_place = in_place;
      GrfSpec spec;  // entries in this order in the file
      for (const char* name : {"data\\a.bin", "data\\b.bin", "data\\c.bin"})
        spec.files.push_back(GrfFile::zlib(name, old.at(name)));
      write_bytes(client / "data.grf", vask::testing::grf_archive(spec));
      const auto before = vask::testing::read_file(client / "data.grf");
      ThorPatch grow = into("data.grf", {{c.grown, incompressible(30000, 4)}});
      if (c.removed != nullptr) grow.files.push_back({c.removed, "", true});
      write_bytes(patch, vask::testing::thor_multiple_files(grow));
      const std::set<std::string> files = listing();

      const int status = vask::testing::run_with_file_size_limit(
          before.size() + 10000, [&] { return apply_thor_patch(patch, config, client) ? 0 : 1; });
      EXPECT_EQ(status, 1) << "the apply did not fail";
      EXPECT_EQ(vask::testing::read_file(client / "data.grf"), before);
      EXPECT_EQ(listing(), files);

      auto r = apply(grow);
      ASSERT_TRUE(r) << r.error().chain();
      Contents want = old;
      want[c.grown] = incompressible(30000, 4);
      if (c.removed != nullptr) want.erase(c.removed);
      EXPECT_EQ(grf_contents(client / "data.grf"), want);
      EXPECT_EQ(listing(), files);
    }
  }
}

// The journal of an in-place apply begun on another archive, "otro.grf"
// in `dir`: never data.grf's.
vask::testing::Bytes another_archives_journal(const std::filesystem::path& dir) {
  GrfSpec other;
  other.version = 0x200;
  other.files = {GrfFile::zlib("otro", incompressible(500, 5))};
  write_bytes(dir / "otro.grf", vask::testing::grf_archive(other));
  auto a = vask::open_archive(dir / "otro.grf");
  auto j = vask::RollbackJournal::begin(*a, dir / "otro.grf");
  auto file = vask::File::open_read_write(dir / "otro.grf");
  if (!j || !file || !j->protect(*file, 0, 200)) ADD_FAILURE() << "no journal of otro.grf";
  return vask::testing::read_file(dir / "otro.grf.journal");
}

// A journal that is not the archive's (here one of another archive, as a
// conversion or a copied folder would leave it) is never played onto it: it
// is set aside under a name of its own, with a warning naming both, and the
// patch is applied to the archive as it is. One set aside earlier is kept.
TEST_F(ApplyPatch, AJournalOfAnotherArchiveIsSetAsideUnplayed) {
  config.in_place = true;
  const std::filesystem::path journal = client / "data.grf.journal";
  const auto foreign = another_archives_journal(root.path());
  write_bytes(client / "data.grf.journal.ajeno", vask::testing::to_bytes("apartado antes"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    write_grf("data.grf", kOld);
    write_bytes(journal, foreign);
    log::Capture cap;
    auto r = apply(the_patch());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(grf_contents(client / "data.grf"),
              (Contents{{"data\\keep.txt", "k"}, {"data\\repl.txt", "despues"}, {"data\\new.txt", "nuevo"},
                        {"data.integrity", "del archivo"}}));
    EXPECT_FALSE(std::filesystem::exists(journal));
    const std::filesystem::path aside = client / (run == 0 ? "data.grf.journal.ajeno.2" : "data.grf.journal.ajeno.3");
    EXPECT_EQ(vask::testing::read_file(aside), foreign);
    EXPECT_TRUE(cap.has(spdlog::level::warn, journal.string() + " no es de " + (client / "data.grf").string() +
                                                 " tal como esta ahora: no se aplica, se aparta como " +
                                                 aside.string()));
  }
  EXPECT_EQ(vask::testing::read_file(client / "data.grf.journal.ajeno"), vask::testing::to_bytes("apartado antes"));
}

// Set-aside journals never pile up: each new one takes the number after the
// highest there, and only the newest three stay (files of other names, and
// a folder of such a name, are not touched).
TEST_F(ApplyPatch, OnlyTheNewestSetAsideJournalsStay) {
  config.in_place = true;
  const std::filesystem::path journal = client / "data.grf.journal";
  const auto foreign = another_archives_journal(root.path());
  struct Case {
    std::vector<std::string> before;  // set-aside names there before ("" for ".ajeno")
    std::string made;                 // the one this apply sets aside
    std::set<std::string> left;       // the set-aside names after it
  };
  const std::set<std::string> others = {"data.grf.journal.ajeno.x", "data.grf.journal.ajeno.07",
                                        "otro.grf.journal.ajeno"};
  for (const Case& c : {Case{{"", ".2", ".3", ".4"}, ".5", {".3", ".4", ".5"}},
                        Case{{"", ".7"}, ".8", {"", ".7", ".8"}},
                        Case{{".2", ".999", ".1000", ".10"}, ".1001", {".999", ".1000", ".1001"}}}) {
    SCOPED_TRACE(c.made);
    for (const auto& e : std::filesystem::directory_iterator(client)) std::filesystem::remove_all(e.path());
    for (const std::string& name : others) write_bytes(client / name, vask::testing::to_bytes("otro"));
    for (const std::string& n : c.before) write_bytes(client / ("data.grf.journal.ajeno" + n), vask::testing::to_bytes("antes" + n));
    write_grf("data.grf", kOld);
    write_bytes(journal, foreign);
    auto r = apply(the_patch());
    ASSERT_TRUE(r) << r.error().chain();
    std::set<std::string> want = others;
    want.insert("data.grf");
    for (const std::string& n : c.left) want.insert("data.grf.journal.ajeno" + n);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(client)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, want);
    EXPECT_EQ(vask::testing::read_file(client / ("data.grf.journal.ajeno" + c.made)), foreign);
  }
}

// A rebuild cut off by the end of the process leaves the archive's real
// content in the backup; the next apply puts it back first: the backup under
// the archive's own name, and the one of earlier launchers where only this
// archive could have left it (whatever the letter case of ".grf"). The
// client's own "DATA.INI" and "data" folder, whose stem is the archive's,
// could not have left one.
TEST_F(ApplyPatch, InterruptedRebuildIsRecoveredFromTheBackup) {
  expect_interrupted_rebuilds_recovered({{"data.grf", "data.grf", "data.grf.rebuild.bak"},
                                         {"data.grf", "data.grf", "data.grf.bak"},
                                         {"data.gpf", "data.gpf", "data.gpf.rebuild.bak"},
                                         {"DATA.GRF", "DATA.GRF", "DATA.GRF.rebuild.bak"},
                                         {"DATA.GRF", "DATA.GRF", "DATA.grf.bak"},
                                         {"data.GRF", "data.GRF", "data.grf.bak"}});
}

// Where letter case is folded, as on a Mac, a patch naming the archive in
// another case than the folder holds it, and a backup left under a name of
// another case, are the same files.
TEST_F(ApplyPatch, InterruptedRebuildIsRecoveredWhereLetterCaseIsFolded) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  client = folder.path();
  expect_interrupted_rebuilds_recovered({{"data.grf", "DATA.GRF", "DATA.grf.bak"},
                                         {"data.grf", "data.GRF", "data.grf.bak"},
                                         {"DATA.GRF", "data.grf", "Data.Grf.Rebuild.Bak"},
                                         {"Data.Gpf", "DATA.GPF", "data.gpf.REBUILD.bak"}});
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

// A rebuild ended by SIGKILL at each of its writes in turn, of an archive
// whose backup name earlier launchers shared with data.grf's (data.gpf, with
// data.grf beside it) or whose extension is not ".grf" in that letter case:
// the next apply recovers it and gives exactly the patched archive, and the
// archive beside it is never touched. An apply to a missing archive ended
// anywhere, its creation included, is finished by the next one just the same.
TEST_F(ApplyPatch, ApplyEndedAtAnyWriteIsFinishedByTheNextOne) {
  expect_finished_after_any_kill({{"data.gpf", "data.gpf", "data.grf", false},
                                  {"DATA.GRF", "DATA.GRF", "rdata.grf", false},
                                  {nullptr, "nuevo.grf", "data.grf", false},
                                  {nullptr, "nuevo.grf", "data.grf", true}});
}

TEST_F(ApplyPatch, ApplyEndedAtAnyWriteIsFinishedByTheNextOneWhereLetterCaseIsFolded) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  client = folder.path();
  expect_finished_after_any_kill({{"data.grf", "DATA.GRF", "data.gpf", false},
                                  {"Data.Gpf", "data.GPF", "DATA.GRF", false},
                                  {nullptr, "Nuevo.GRF", "data.grf", false}});
}

// The creation of a missing archive cut off before it wrote the header
// leaves an empty file, or zeros where the header goes: nothing of the
// player's can be in it, and the next apply creates the archive again. A
// file that may hold data is never created over.
TEST_F(ApplyPatch, AnArchiveWhoseCreationWasCutOffIsCreatedAgain) {
  ASSERT_TRUE(apply(into("vacio.grf", {{"data.integrity", ""}})));
  const auto empty = vask::testing::read_file(client / "vacio.grf");  // what a whole creation writes
  ASSERT_EQ(empty.size(), 66u);
  using vask::testing::Bytes;
  Bytes table_only(46, 0);
  table_only.insert(table_only.end(), empty.begin() + 46, empty.begin() + 60);
  for (const Bytes& left : {Bytes{}, Bytes(20, 0), Bytes(46, 0), table_only}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(left.size());
      SCOPED_TRACE(in_place ? "in place" : "rebuild");
      config.in_place = in_place;
      write_bytes(client / "nuevo.grf", left);
      log::Capture cap;
      auto r = apply(into("nuevo.grf", {{"a", "A"}}));
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(grf_contents(client / "nuevo.grf"), (Contents{{"a", "A"}}));
      EXPECT_TRUE(cap.contains("Se vuelve a crear " + (client / "nuevo.grf").string()));
    }
  }

  write_grf("data.grf", kOld);
  const auto real = vask::testing::read_file(client / "data.grf");
  Bytes data_after_zeros(46, 0);
  for (int i = 0; i < 40; ++i) data_after_zeros.push_back(static_cast<std::uint8_t>(1 + i));
  for (const Bytes& left : {Bytes(real.begin(), real.begin() + 60), data_after_zeros}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(left.size());
      config.in_place = in_place;
      write_bytes(client / "data.grf", left);
      EXPECT_FALSE(apply(into("data.grf", {{"a", "A"}})));
      EXPECT_EQ(vask::testing::read_file(client / "data.grf"), left);
    }
  }
  config.create_grf = false;
  write_bytes(client / "data.grf", Bytes{});
  EXPECT_FALSE(apply(into("data.grf", {{"a", "A"}})));
  EXPECT_EQ(std::filesystem::file_size(client / "data.grf"), 0u);
}

// A stale backup under the archive's own name beside an archive that opens
// is the archive's alone: the next rebuild replaces it. One of earlier
// launchers may be another archive's: it is left as it is.
TEST_F(ApplyPatch, StaleBackupBesideAnArchiveThatOpens) {
  GrfSpec old;
  old.files = {GrfFile::zlib("viejo", "0")};
  write_grf("data.grf", {{"actual", "1"}});
  write_bytes(client / "data.grf.rebuild.bak", vask::testing::grf_archive(old));
  ASSERT_TRUE(apply(into("data.grf", {{"a", "A"}})));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"actual", "1"}, {"a", "A"}}));
  EXPECT_FALSE(std::filesystem::exists(client / "data.grf.rebuild.bak"));

  write_bytes(client / "data.grf.bak", vask::testing::grf_archive(old));
  for (bool in_place : {false, true}) {
    config.in_place = in_place;
    log::Capture cap;
    ASSERT_TRUE(apply(into("data.grf", {{in_place ? "c" : "b", "B"}})));
    EXPECT_EQ(grf_contents(client / "data.grf.bak"), (Contents{{"viejo", "0"}}));
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.grf.bak").string() + " como esta: " +
                                                 (client / "data.grf").string() +
                                                 " abre bien y la copia puede ser de otro archivo"));
  }
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"actual", "1"}, {"a", "A"}, {"b", "B"}, {"c", "B"}}));
}

// Each archive's backup is its own, also where letter case is folded, and
// never the name of another file the launcher keeps beside an archive.
TEST_F(ApplyPatch, EveryArchiveHasABackupNameOfItsOwn) {
  EXPECT_EQ(backup_path(client / "data.grf"), client / "data.grf.rebuild.bak");
  EXPECT_EQ(backup_path(client / "data.gpf"), client / "data.gpf.rebuild.bak");
  EXPECT_EQ(backup_path(client / "sub" / "Data"), client / "sub" / "Data.rebuild.bak");
  const std::vector<std::string> names = {"data.grf", "data.gpf", "data", "DATA.GRF", "Data.Gpf", "data.grf.bak",
                                          "data.0x200.bak", "data.grf.journal", "data.nuevo", "rdata.grf"};
  for (const std::string& a : names) {
    const std::string backup = backup_path(client / a).filename().string();
    for (const std::string& b : names) {
      EXPECT_EQ(same_name_folded(backup, backup_path(client / b).filename().string()), same_name_folded(a, b))
          << a << " " << b;
      EXPECT_FALSE(same_name_folded(backup, b)) << a << " " << b;
    }
  }
}

// data.gpf's rebuild under earlier launchers left its archive in
// data.grf.bak, as data.grf's could have: that backup is never taken as
// data.gpf's, no empty data.gpf is created while it exists, and no rebuild,
// of data.gpf or of data.grf, replaces it.
TEST_F(ApplyPatch, ABackupOfEarlierLaunchersThatMayBeAnothersIsKept) {
  write_grf("data.grf.bak", {{"de data.gpf", "1"}});
  const auto backup = vask::testing::read_file(client / "data.grf.bak");
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    config.in_place = in_place;
    log::Capture cap;
    auto r = apply(into("data.gpf", {{"a", "A"}}));
    EXPECT_EQ(r ? "aplicado" : r.error().chain(), "No se crea " + (client / "data.gpf").string() +
                                                      " vacio: ya existe " + (client / "data.grf.bak").string() +
                                                      ", que puede tener su contenido");
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.grf.bak").string() +
                                                 " como esta: puede ser la copia de otro archivo y no de " +
                                                 (client / "data.gpf").string()));
    EXPECT_EQ(vask::testing::read_file(client / "data.grf.bak"), backup);
    EXPECT_EQ(listing(), (std::set<std::string>{"cliente", "cliente/data.grf.bak", "p.thor"}));
  }
  write_grf("data.gpf", {{"gpf", "g"}});
  write_grf("data.grf", {{"grf", "r"}});
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    config.in_place = in_place;
    auto r = apply(into("data.gpf", {{in_place ? "c" : "b", "B"}}));
    ASSERT_TRUE(r) << r.error().chain();
    r = apply(into("data.grf", {{in_place ? "c" : "b", "B"}}));
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(vask::testing::read_file(client / "data.grf.bak"), backup);
  }
  EXPECT_EQ(grf_contents(client / "data.gpf"), (Contents{{"gpf", "g"}, {"b", "B"}, {"c", "B"}}));
  EXPECT_EQ(grf_contents(client / "data.grf"), (Contents{{"grf", "r"}, {"b", "B"}, {"c", "B"}}));
  EXPECT_EQ(listing(), (std::set<std::string>{"cliente", "cliente/data.grf.bak", "cliente/data.gpf",
                                              "cliente/data.grf", "p.thor"}));
}

// A conversion cut off between its renames leaves the archive missing and
// its content in "{stem}.0x200.bak" until the next conversion step puts it
// back; an apply before that (a manual patch) must not create an empty
// archive there, which the conversion would then take as converted, deleting
// the backup.
TEST_F(ApplyPatch, NoEmptyArchiveIsCreatedBesideAConversionBackup) {
  write_grf("data.0x200.bak", {{"de data.grf", "1"}}, 0x200);
  const auto files = testing::files_below(client);
  for (const char* archive : {"data.grf", "data.gpf"}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(archive);
      config.in_place = in_place;
      auto r = apply(into(archive, {{"a", "A"}}));
      EXPECT_EQ(r ? "aplicado" : r.error().chain(), "No se crea " + (client / archive).string() +
                                                        " vacio: ya existe " + (client / "data.0x200.bak").string() +
                                                        ", que puede tener su contenido");
      EXPECT_EQ(testing::files_below(client), files);
    }
  }
}

// data.grf is missing and data.grf.bak is there, but another file of the
// folder that may be an archive could have left that backup under earlier
// launchers: a partial one (zeros where the header goes), or a whole one of
// the same stem in any letter case. The backup is not taken as data.grf's.
void ApplyPatch::expect_earlier_backup_not_taken(const char* stored_backup) {
  vask::testing::Bytes partial(46, 0);
  for (int i = 0; i < 40; ++i) partial.push_back(static_cast<std::uint8_t>(i * 7));
  GrfSpec whole;
  whole.files = {GrfFile::zlib("otro", "o")};
  const std::pair<const char*, vask::testing::Bytes> others[] = {{"data.gpf", partial},
                                                                 {"DATA.Gpf", vask::testing::grf_archive(whole)}};
  for (const auto& [name, bytes] : others) {
    SCOPED_TRACE(name);
    for (const auto& e : std::filesystem::directory_iterator(client)) std::filesystem::remove_all(e.path());
    write_grf(stored_backup, {{"de quien", "?"}});
    write_bytes(client / name, bytes);
    const auto files = testing::files_below(client);
    log::Capture cap;
    auto r = apply(into("data.grf", {{"a", "A"}}));
    EXPECT_EQ(r ? "aplicado" : r.error().chain(), "No se crea " + (client / "data.grf").string() +
                                                      " vacio: ya existe " + (client / "data.grf.bak").string() +
                                                      ", que puede tener su contenido");
    EXPECT_EQ(testing::files_below(client), files);
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Se deja " + (client / "data.grf.bak").string() +
                                                 " como esta: puede ser la copia de otro archivo y no de " +
                                                 (client / "data.grf").string()));
  }
}

TEST_F(ApplyPatch, AnEarlierBackupAnotherArchiveMayHaveLeftIsNotTaken) {
  expect_earlier_backup_not_taken("data.grf.bak");
}

TEST_F(ApplyPatch, AnEarlierBackupAnotherArchiveMayHaveLeftIsNotTakenWhereLetterCaseIsFolded) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  client = folder.path();
  expect_earlier_backup_not_taken("DATA.GRF.BAK");
}

// Only a parse failure of a version the reader knows lets the recovery put
// a backup over an archive: one of a version it does not know may be the
// work of another writer, and stops the apply with its error.
TEST_F(ApplyPatch, AnArchiveOfAnUnknownVersionIsNeverReplacedByABackup) {
  for (std::uint32_t version : {0x400u, 0x100u, 0x104u}) {
    for (const char* backup_name : {"data.grf.rebuild.bak", "data.grf.bak"}) {
      SCOPED_TRACE(backup_name);
      SCOPED_TRACE(version);
      write_grf("data.grf", {{"otro", "formato"}}, version);
      write_grf(backup_name, {{"viejo", "0"}});
      const auto files = testing::files_below(client);
      for (bool in_place : {false, true}) {
        config.in_place = in_place;
        auto r = apply(into("data.grf", {{"a", "A"}}));
        EXPECT_EQ(r ? "aplicado" : r.error().chain(),
                  "No se pudo abrir " + (client / "data.grf").string() + ": failed to parse archive: Unsupported archive version");
        EXPECT_EQ(testing::files_below(client), files);
      }
      std::filesystem::remove(client / backup_name);
    }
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
  EXPECT_EQ(text, "No se pudo abrir " + (client / "data.grf").string() + ": Permission denied (os error 13)");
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
    std::string error;
  };
  for (auto& [bad, error] : {Case{RawThorEntry{"carpeta\\", z, 3},
                                  "No se pudo escribir " + (client / "carpeta/").string() + ": Is a directory (os error 21)"},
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
  EXPECT_EQ(r.error().chain(), "No se pudo aplicar 0043.thor: No se pudo renombrar " + (client / "data.grf").string() +
                                   " a " + (client / "data.grf.rebuild.bak").string() +
                                   ": No such file or directory (os error 2)");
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
