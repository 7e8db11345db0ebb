// A write that fails (a full disk, a failing one) at any point of an apply or
// a conversion loses the player nothing: each walk fails every write-like
// system call of a small piece of work in turn, with ENOSPC and with EIO,
// once or from that call on, and checks what is left and the next run.
//
//   - the work reports the failure (never success);
//   - every archive opens and each entry holds exactly its old or its new
//     bytes; every loose file exactly its old or its new bytes; in place the
//     archive is the old one or the new one as a whole;
//   - while the disk keeps failing, an archive may instead wait for the next
//     run in its journal or its backup;
//   - the next run, with the disk sound again, gives exactly the patched
//     result and leaves nothing else behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <vask/grf.hpp>
#include <vask/journal.hpp>

#include "cache/name_fold.hpp"
#include "cache/state_file.hpp"
#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "fault_points.hpp"
#include "migracion/conversion.hpp"
#include "patcher/status.hpp"
#include "patcher/apply.hpp"
#include "carpeta/backup_removal.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"
#include "support/case_folding_folder.hpp"
#include "support/recording_app.hpp"

namespace taleno {
namespace {

namespace fs = std::filesystem;
using testing::grf_contents;
using testing::write_bytes;
using testing::write_text;
using vask::testing::FaultEnd;
using vask::testing::FaultSpan;
using vask::testing::GrfFile;
using vask::testing::GrfSpec;
using vask::testing::TempDir;
using vask::testing::ThorPatch;
// Entry or file name -> content; a name missing from the map is absent.
using Contents = std::map<std::string, std::string>;

// Bytes that do not compress, so that a replaced entry's block grows.
std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return out;
}

const Contents kOldArchive = {{"data\\keep.txt", "se queda"},
                              {"data\\grow.bin", noise(3000, 1)},
                              {"data\\old.txt", "viejo"},
                              {"data\\tail.txt", "al final"}};
// The middle block grows and moves; the last one grows where it is.
const Contents kNewArchive = {{"data\\keep.txt", "se queda"},
                              {"data\\grow.bin", noise(9000, 2)},
                              {"data\\new.txt", "nuevo"},
                              {"data\\tail.txt", noise(2000, 3)}};

ThorPatch patch_from(bool into_grf, const Contents& old, const Contents& want) {
  ThorPatch p;
  p.merge_into_grf = into_grf;
  p.target_grf_name = into_grf ? "data.grf" : "";
  for (const auto& [name, content] : want)
    if (!old.contains(name) || old.at(name) != content) p.files.push_back({name, content});
  for (const auto& [name, content] : old)
    if (!want.contains(name)) p.files.push_back({name, "", true});
  return p;
}

// A file where an archive was being created that holds no archive header yet.
bool header_less(const fs::path& path) {
  const std::string head = testing::read_text(path).substr(0, 15);
  return head != "Master of Magic" && head.substr(0, 13) != "Event Horizon";
}

const char* error_name(int e) { return e == ENOSPC ? "ENOSPC" : "EIO"; }

// One piece of work to walk.
struct Walk {
  std::string name;
  std::function<void()> lay_old;         // the client folder before the work
  std::function<std::string()> work;     // the work; the failure it reports, "" for success
  std::set<std::string> files_after;     // what the client folder holds after a good run
  // What a failure may leave; `disk_still_failing` allows an archive waiting
  // in its journal or backup.
  std::function<void(bool disk_still_failing)> check_left;
  std::function<void()> check_patched;  // exactly the result of a good run
};

class FaultWalk : public ::testing::Test {
 protected:
  TempDir root;
  fs::path client = root / "cliente";
  fs::path patch = root / "p.thor";
  fs::path archive = client / "data.grf";
  LauncherConfig config = embedded_config();

  void TearDown() override { wait_for_backup_removals(); }

  void fresh_client() {
    wait_for_backup_removals();
    fs::remove_all(client);
    fs::create_directories(client);
  }
  // With a gap after each entry, as earlier patches leave them: every entry
  // is then a copy of its own.
  void write_grf(const fs::path& path, const Contents& files, std::uint32_t version) {
    GrfSpec spec;
    spec.version = version;
    spec.padding = 16;
    for (const auto& [n, content] : files) spec.files.push_back(GrfFile::zlib(n, content));
    write_bytes(path, vask::testing::grf_archive(spec));
  }
  bool folded_listing = false;  // names compared with letter case folded, as the folder does

  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(client)) {
      const std::string name = fs::relative(e.path(), client).generic_string();
      out.insert(folded_listing ? fold_case(name) : name);
    }
    return out;
  }
  bool exists(const std::string& name) const { return fs::exists(client / name); }

  // The names whose content differs from `want`, with the sizes found.
  static void expect_contents(const Contents& got, const Contents& want) {
    std::string wrong;
    for (const auto& [n, c] : want)
      if (!got.contains(n)) wrong += " " + n + " (missing)";
      else if (got.at(n) != c) wrong += " " + n + " (" + std::to_string(got.at(n).size()) + " bytes, not its new ones)";
    for (const auto& [n, c] : got)
      if (!want.contains(n)) wrong += " " + n + " (should not be there)";
    EXPECT_TRUE(wrong.empty()) << "not the patched result:" << wrong;
  }

  // Each entry holds its old or its new bytes, none other, none dropped;
  // with `whole`, the entries are all old or all new.
  static void expect_old_or_new(const Contents& got, const Contents& old, const Contents& want, bool whole) {
    std::set<std::string> names;
    for (const auto& [n, c] : old) names.insert(n);
    for (const auto& [n, c] : want) names.insert(n);
    for (const auto& [n, c] : got) {
      EXPECT_TRUE(names.contains(n)) << "unexpected entry " << n;
    }
    for (const auto& n : names) {
      const std::optional<std::string> now = got.contains(n) ? std::optional(got.at(n)) : std::nullopt;
      const std::optional<std::string> before = old.contains(n) ? std::optional(old.at(n)) : std::nullopt;
      const std::optional<std::string> after = want.contains(n) ? std::optional(want.at(n)) : std::nullopt;
      EXPECT_TRUE(now == before || now == after)
          << n << (now ? " holds " + std::to_string(now->size()) + " bytes that are neither old nor new" : " dropped");
    }
    if (whole) {
      EXPECT_TRUE(got == old || got == want) << "the archive is neither the old one nor the new one";
    }
  }

  // The archive opens and holds old or new entries; or, while the disk keeps
  // failing (a rollback's own writes fail too), it may wait for the next run
  // in one of `recovery` (beside it): that run's result is checked after.
  void expect_archive_left(const Contents& old, const Contents& want, bool whole, bool disk_still_failing,
                           const std::vector<fs::path>& recovery) {
    if (disk_still_failing)
      for (const auto& r : recovery)
        if (fs::exists(r)) return;
    auto opened = vask::open_archive(archive);
    ASSERT_TRUE(opened) << "data.grf does not open: " << opened.error().display();
    expect_old_or_new(grf_contents(archive), old, want, whole);
  }

  // An archive way; `there` false: the archive is missing and created for
  // the patch; `target`: the patch's name for data.grf.
  Walk archive_way(bool in_place, bool there = true, const std::string& target = "data.grf") {
    Walk w;
    w.name = std::string(in_place ? "in place" : "rebuild") + (there ? "" : ", archive created") +
             (target != "data.grf" ? ", target " + target : "");
    const Contents old = there ? kOldArchive : Contents{};
    const Contents want = kNewArchive;
    w.lay_old = [this, in_place, there, target] {
      config.in_place = in_place;
      ThorPatch p = patch_from(true, there ? kOldArchive : Contents{}, kNewArchive);
      p.target_grf_name = target;
      write_bytes(patch, vask::testing::thor_multiple_files(p));
      if (there) write_grf(archive, kOldArchive, 0x300);
    };
    w.work = [this] {
      auto r = apply_thor_patch(patch, config, client);
      wait_for_backup_removals();
      return r ? std::string() : r.error().chain();
    };
    w.files_after = {"data.grf"};
    w.check_left = [this, in_place, old, want](bool failing) {
      if (old.empty() && !exists("data.grf")) return;  // still missing: its old state
      if (old.empty() && header_less(archive)) return;  // taken as missing by the next run
      expect_archive_left(old, want, in_place, failing, {vask::journal_path(archive), backup_path(archive)});
    };
    w.check_patched = [this] { expect_contents(grf_contents(archive), kNewArchive); };
    return w;
  }

  Walk loose_files() {
    static const Contents kOld = {{"data/keep.txt", "se queda"}, {"data/grow.bin", noise(3000, 1)}, {"data/old.txt", "viejo"}};
    static const Contents kNew = {{"data/keep.txt", "se queda"}, {"data/grow.bin", noise(9000, 2)}, {"data/new.txt", "nuevo"}};
    Walk w;
    w.name = "loose files";
    w.lay_old = [this] {
      Contents old_entries, new_entries;
      for (const auto& [n, c] : kOld) old_entries["data\\" + n.substr(5)] = c;
      for (const auto& [n, c] : kNew) new_entries["data\\" + n.substr(5)] = c;
      write_bytes(patch, vask::testing::thor_multiple_files(patch_from(false, old_entries, new_entries)));
      for (const auto& [n, c] : kOld) write_text(client / n, c);
    };
    w.work = [this] {
      auto r = apply_thor_patch(patch, config, client);
      return r ? std::string() : r.error().chain();
    };
    w.files_after = {"data", "data/keep.txt", "data/grow.bin", "data/new.txt"};
    w.check_left = [this](bool) {
      // Files only: a leftover beside them is for the next run to clean up.
      Contents got;
      for (const auto& [n, c] : testing::files_below(client))
        if (kOld.contains(n) || kNew.contains(n)) got[n] = c;
      expect_old_or_new(got, kOld, kNew, false);
    };
    w.check_patched = [this] { expect_contents(testing::files_below(client), kNew); };
    return w;
  }

  Walk conversion() {
    Walk w;
    w.name = "conversion";
    w.lay_old = [this] {
      write_text(client / "DATA.INI", "[Data]\n0=data.grf\n");
      write_grf(archive, kOldArchive, 0x200);
    };
    // The conversion never fails a run: its failure is an error record.
    w.work = [this] {
      log::Capture cap;
      testing::RecordingApp app;
      convert_grf_archives(client, converting_events(app));
      wait_for_backup_removals();
      for (const auto& r : cap.records())
        if (r.level >= spdlog::level::err) return r.message;
      return std::string();
    };
    w.files_after = {"DATA.INI", "data.grf"};
    w.check_left = [this](bool failing) {
      expect_archive_left(kOldArchive, kOldArchive, true, failing, {conversion_backup_path(archive)});
      // As large as the archive: left behind, it would keep the disk full.
      EXPECT_FALSE(exists("data.nuevo")) << "the temporary converted archive is left behind";
    };
    w.check_patched = [this] {
      EXPECT_EQ(testing::grf_version(archive).first, 3u);
      expect_contents(grf_contents(archive), kOldArchive);
    };
    return w;
  }

  // Walks every write-like call of the work below the client folder with
  // each error and span; returns how many such calls a good run makes.
  std::size_t walk(const Walk& w) {
    fresh_client();
    w.lay_old();
    const std::string folder = client.string() + "/";
    std::printf("%s, the write-like calls of a good run:\n", w.name.c_str());
    for (std::string call : vask::testing::write_calls(client, [&] { return w.work().empty() ? 0 : 1; })) {
      for (std::size_t at; (at = call.find(folder)) != std::string::npos;) call.erase(at, folder.size());
      if (call.ends_with(client.string())) call.replace(call.size() - client.string().size(), std::string::npos, "(the folder)");
      std::printf("  %s\n", call.c_str());
    }
    std::size_t calls = 0;
    for (int error : {ENOSPC, EIO}) {
      for (FaultSpan span : {FaultSpan::once, FaultSpan::from_then_on}) {
        for (std::size_t n = 0;; ++n) {
          fresh_client();
          w.lay_old();
          const FaultEnd end = vask::testing::run_failing_at({n, error, span, client}, [&] { return w.work().empty() ? 0 : 1; });
          if (end.failed == 0) {
            // Past the last call: a good run.
            EXPECT_EQ(end.exit_status, 0) << w.name << ": fails with no fault";
            w.check_patched();
            calls = end.calls;
            break;
          }
          const std::string where = w.name + ", " + error_name(error) +
                                    (span == FaultSpan::once ? " once" : " from then on") + ", call " +
                                    std::to_string(n) + " (" + end.first_failed + ")";
          SCOPED_TRACE(where);
          if (end.exit_status == 0) {
            // Success only where the work was done: the background end of
            // a finished rebuild or conversion (the old copy's deletion once
            // the new one is synced) fails as a warning.
            EXPECT_TRUE(end.failed_off_main) << "reported success";
            w.check_patched();
          } else {
            w.check_left(span == FaultSpan::from_then_on);
          }
          log::Capture quiet;  // the next run's own records are not the test's concern
          EXPECT_EQ(w.work(), "") << "the next run fails";
          w.check_patched();
          EXPECT_EQ(listing(), w.files_after) << "left behind after the next run";
          if (::testing::Test::HasFailure() && getenv("TALENO_FAULT_WALK_ALL") == nullptr) return calls;
        }
      }
    }
    return calls;
  }
};

TEST_F(FaultWalk, InPlace) {
  const std::size_t calls = walk(archive_way(true));
  std::printf("in place: %zu write-like calls\n", calls);
}

TEST_F(FaultWalk, Rebuild) {
  const std::size_t calls = walk(archive_way(false));
  std::printf("rebuild: %zu write-like calls\n", calls);
}

// A rebuild counts as done only once it is on the disk: when the sync of the
// new archive or of its folder fails, the apply fails, the old archive is
// back under its name and the patch is not recorded.
TEST_F(FaultWalk, ARebuildWhoseSyncFailsIsNotASuccess) {
  testing::TempHome home;
  home.make_client();  // where the state file goes
  const Walk w = archive_way(false);
  config.check_integrity = false;
  auto work = [&] {
    auto r = apply_downloaded_patch_task(config, patch, "0007.thor", client, 7);
    wait_for_backup_removals();
    return r ? 0 : 1;
  };
  fresh_client();
  w.lay_old();
  const std::vector<std::string> calls = vask::testing::write_calls(client, work);
  for (const std::string& sync : {"fdatasync " + archive.string(), "fsync " + client.string()}) {
    SCOPED_TRACE(sync);
    const auto at = std::find(calls.begin(), calls.end(), sync);
    ASSERT_NE(at, calls.end()) << "a good rebuild makes no " << sync;
    fresh_client();
    w.lay_old();
    ASSERT_TRUE(save_cache(6));
    const FaultEnd end = vask::testing::run_failing_at(
        {static_cast<std::size_t>(at - calls.begin()), EIO, FaultSpan::once, client}, work);
    EXPECT_EQ(end.first_failed, sync);
    EXPECT_FALSE(end.failed_off_main) << "synced only after the apply had returned";
    EXPECT_NE(end.exit_status, 0) << "reported success";
    EXPECT_EQ(grf_contents(archive), kOldArchive);
    EXPECT_EQ(listing(), (std::set<std::string>{"data.grf"}));
    EXPECT_EQ(read_cache(), 6u) << "the patch was recorded";
  }
}

TEST_F(FaultWalk, ArchiveCreatedForThePatch) {
  for (bool in_place : {true, false}) {
    const std::size_t calls = walk(archive_way(in_place, false));
    std::printf("%s, archive created: %zu write-like calls\n", in_place ? "in place" : "rebuild", calls);
  }
}

// On a case-insensitive folder, as a Mac's, with the patch naming the
// archive in another case than it is stored in.
TEST_F(FaultWalk, TargetInAnotherCaseOnACaseInsensitiveFolder) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  client = folder.path() / "cliente";
  archive = client / "data.grf";
  folded_listing = true;
  for (bool in_place : {true, false}) {
    const std::size_t calls = walk(archive_way(in_place, true, "DATA.GRF"));
    std::printf("%s, target DATA.GRF, case-insensitive folder: %zu write-like calls\n",
                in_place ? "in place" : "rebuild", calls);
  }
}

TEST_F(FaultWalk, LooseFiles) {
  const std::size_t calls = walk(loose_files());
  std::printf("loose files: %zu write-like calls\n", calls);
}

// Loose files are synced as a batch: every temporary is written, then the
// batch is synced (one syncfs, or each temporary on its own where syncfs
// does not report writeback errors), then renamed. A failed sync names a
// file of the batch, leaves every file of it with its old bytes, and no
// temporary.
TEST_F(FaultWalk, LooseFilesAreSyncedAsABatch) {
  Contents old_files, new_files;
  for (int i = 0; i < 6; ++i) {
    const std::string name = (i < 3 ? "data/f" : "otro/f") + std::to_string(i) + ".txt";
    old_files[name] = "viejo " + std::to_string(i);
    new_files[name] = "nuevo " + std::to_string(i);
  }
  auto lay_old = [&] {
    fresh_client();
    ThorPatch p;
    p.merge_into_grf = false;
    for (const auto& [n, c] : new_files) p.files.push_back({n.substr(0, 4) + "\\" + n.substr(5), c});
    write_bytes(patch, vask::testing::thor_multiple_files(p));
    for (const auto& [n, c] : old_files) write_text(client / n, c);
  };
  // The child's error, for the parent to read.
  const fs::path error_file = root / "error.txt";
  auto work = [&] {
    auto r = apply_thor_patch(patch, config, client);
    write_text(error_file, r ? "" : r.error().chain());
    return r ? 0 : 1;
  };
  lay_old();
  const std::vector<std::string> calls = vask::testing::write_calls(client, work);
  auto index_of = [&](auto pred) { return static_cast<std::size_t>(std::find_if(calls.begin(), calls.end(), pred) - calls.begin()); };
  const std::size_t first_rename = index_of([](const std::string& c) { return c.starts_with("rename"); });
  const std::size_t first_sync = index_of([&](const std::string& c) {
    return c == "syncfs " + client.string() || (c.starts_with("fsync ") && c.ends_with(".nuevo"));
  });
  std::size_t last_write = 0;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].starts_with("write ")) last_write = i;
  ASSERT_LT(first_rename, calls.size()) << "no rename";
  EXPECT_LT(last_write, first_sync) << "a temporary is synced before the batch is written";
  EXPECT_LT(first_sync, first_rename) << "a temporary is renamed before the batch is synced";
  for (std::size_t i = first_sync; i < first_rename; ++i)
    EXPECT_TRUE(calls[i].starts_with("syncfs ") || calls[i].starts_with("fsync ")) << calls[i];

  lay_old();
  const FaultEnd end = vask::testing::run_failing_at({first_sync, EIO, FaultSpan::once, client}, work);
  EXPECT_NE(end.exit_status, 0) << "reported success";
  EXPECT_EQ(end.first_failed, calls[first_sync]);
  EXPECT_EQ(testing::read_text(error_file),
            "No se pudo escribir " + (client / "data/f0.txt").string() + ": Input/output error (os error 5)");
  EXPECT_EQ(testing::files_below(client), old_files);

  // The folders' own sync, last, fails too: the files are renamed, but the
  // apply does not count as done.
  ASSERT_TRUE(calls.back().starts_with("syncfs ") || calls.back().starts_with("fsync ")) << calls.back();
  lay_old();
  const FaultEnd last = vask::testing::run_failing_at({calls.size() - 1, EIO, FaultSpan::once, client}, work);
  EXPECT_NE(last.exit_status, 0) << "reported success";
  EXPECT_TRUE(testing::read_text(error_file).starts_with("No se pudo sincronizar la carpeta " + client.string()))
      << testing::read_text(error_file);
  EXPECT_EQ(testing::files_below(client), new_files);
}

TEST_F(FaultWalk, Conversion) {
  const std::size_t calls = walk(conversion());
  std::printf("conversion: %zu write-like calls\n", calls);
}

}  // namespace
}  // namespace taleno
