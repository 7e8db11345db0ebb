#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "kill_points.hpp"
#include "thor_writer.hpp"
#include "vask/builder.hpp"
#include "vask/journal.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

// Bytes that do not compress much.
std::string noise(int n, int salt = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((i * 37 + salt * 11) % 251);
  return s;
}

// What a reader of the archive sees: per entry its flags, sizes and stored bytes.
using Snapshot = std::map<std::string, std::string>;

std::optional<Snapshot> snapshot(const std::filesystem::path& path) {
  auto a = open_archive(path);
  if (!a) return std::nullopt;
  Snapshot s;
  for (const auto& [name, e] : a->entries) {
    auto stored = read_stored_bytes(*a, e);
    if (!stored) return std::nullopt;
    s[std::string(name)] = std::to_string(e.flags) + "/" + std::to_string(e.real_size) + "/" +
                           std::to_string(e.compressed_size) + ":" + std::string(stored->begin(), stored->end());
  }
  return s;
}

Bytes old_archive(std::uint32_t version) {
  GrfSpec spec;
  spec.version = version;
  spec.files = {GrfFile::zlib("data\\keep.txt", noise(3000, 1)), GrfFile::zlib("data\\drop.txt", noise(2000, 2)),
                GrfFile::zlib("data\\shrink.txt", noise(1500, 3)), GrfFile::zlib("data\\grow.txt", noise(500, 4)),
                GrfFile::zlib("data\\last.txt", noise(800, 5))};
  return grf_archive(spec);
}

// A patch that removes an entry, puts a new one into its hole, replaces one
// with a shorter content (over its own block) and one with a longer one
// (over the old table and past the old end of the file), and adds one more
// (the entry count changes too).
ThorArchive the_patch(const TempDir& dir) {
  ThorPatch p;
  p.files = {{"data\\new.txt", noise(1200, 6)},
             {"data\\shrink.txt", "short now"},
             {"data\\grow.txt", noise(6000, 7)},
             {"data\\extra.txt", noise(300, 8)}};
  write_file(dir / "p.thor", thor_multiple_files(p));
  return *open_thor(dir / "p.thor");
}

// The patch written in place as the patch application writes it.
bool change_in_place(const std::filesystem::path& path, const ThorArchive& thor) {
  std::optional<GrfBuilder> b;
  {
    auto before = open_archive(path);
    if (!before) return false;
    auto made = builder_from_archive(*before, path);
    if (!made) return false;
    b.emplace(std::move(*made));
  }
  if (!remove_builder_entry(*b, "data\\drop.txt")) return false;
  for (const char* name : {"data\\new.txt", "data\\shrink.txt", "data\\grow.txt", "data\\extra.txt"})
    if (!import_thor_entry(*b, thor, name)) return false;
  return finish_archive(*b).has_value();
}

}  // namespace

// The process ends (SIGKILL) at each change to a file in turn; afterwards
// the archive, once its journal is played back, is the old one or the new
// one, and applying the patch again gives exactly the new one.
TEST(Journal, AnEndAtAnyWriteLeavesTheOldOrTheNewArchive) {
  for (std::uint32_t version : {0x200u, 0x300u}) {
    SCOPED_TRACE(version);
    TempDir dir;
    const ThorArchive thor = the_patch(dir);
    const Bytes old_bytes = old_archive(version);
    write_file(dir / "ref.grf", old_bytes);
    const Snapshot old_state = *snapshot(dir / "ref.grf");
    ASSERT_TRUE(change_in_place(dir / "ref.grf", thor));
    const std::optional<Snapshot> new_state = snapshot(dir / "ref.grf");
    ASSERT_TRUE(new_state);
    ASSERT_NE(*new_state, old_state);
    const Bytes old_header(old_bytes.begin(), old_bytes.begin() + 46);
    const Bytes new_bytes = read_file(dir / "ref.grf");
    const Bytes new_header(new_bytes.begin(), new_bytes.begin() + 46);

    const std::filesystem::path archive = dir / "a.grf";
    std::size_t kills = 0, played_back = 0, left_old = 0, left_new = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE(n);
      write_file(archive, old_bytes);
      const ChildEnd end = run_killed_at(n, [&] { return change_in_place(archive, thor) ? 0 : 1; });
      if (end.finished) {
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_EQ(snapshot(archive), new_state);
        EXPECT_FALSE(std::filesystem::exists(journal_path(archive)));
        break;
      }
      ++kills;
      // Even before the playback, the header is never part old, part new
      // (the old count over the new table).
      const Bytes left_bytes = read_file(archive);
      const Bytes header(left_bytes.begin(), left_bytes.begin() + 46);
      EXPECT_TRUE(header == old_header || header == new_header) << "a header half written";
      auto playback = recover_journal(archive);
      ASSERT_TRUE(playback) << playback.error().display();
      if (*playback == JournalPlayback::played_back) ++played_back;
      EXPECT_FALSE(std::filesystem::exists(journal_path(archive)));
      const std::optional<Snapshot> left = snapshot(archive);
      ASSERT_TRUE(left) << "the archive no longer opens";
      if (*left == old_state) {
        ++left_old;
        // Played back, the archive is the old file byte for byte, as long as the old file.
        if (*playback == JournalPlayback::played_back) {
          EXPECT_EQ(read_file(archive), old_bytes);
        }
      } else {
        EXPECT_EQ(*left, *new_state) << "neither the old nor the new archive";
        ++left_new;
      }
      ASSERT_TRUE(change_in_place(archive, thor));
      EXPECT_EQ(snapshot(archive), new_state);
    }
    // Every write of the apply was a kill point; most of them left a journal.
    EXPECT_GT(kills, 20u);
    EXPECT_GT(played_back, kills / 2);
    EXPECT_GT(left_old, 0u);
    EXPECT_GT(left_new, 0u);
  }
}

// A journal cut while its header was written means the archive was never
// touched: it is deleted and the archive left alone. Records are checked:
// playback stops at the first one that is cut or damaged.
TEST(Journal, TornJournals) {
  TempDir dir;
  const Bytes old_bytes = old_archive(0x300);
  write_file(dir / "a.grf", old_bytes);
  Bytes journal;
  {
    auto a = open_archive(dir / "a.grf");
    auto j = RollbackJournal::begin(*a, dir / "a.grf");
    ASSERT_TRUE(j) << j.error().display();
    auto file = File::open_read_write(dir / "a.grf");
    ASSERT_TRUE(j->protect(*file, 0, 46));
    ASSERT_TRUE(j->protect(*file, 100, 20));
    journal = read_file(journal_path(dir / "a.grf"));
  }
  ASSERT_EQ(journal.size(), 28u + 16 + 46 + 16 + 20);
  Bytes changed = old_bytes;
  for (std::size_t i = 0; i < 46; ++i) changed[i] = 0xEE;
  for (std::size_t i = 100; i < 120; ++i) changed[i] = 0xDD;
  changed.resize(changed.size() + 500, 0xCC);  // appended past the old end

  struct Case {
    const char* what;
    std::size_t journal_length;
    std::optional<std::size_t> damaged_byte;
    JournalPlayback outcome;
    Bytes archive_after;
  };
  Bytes first_only = old_bytes;
  std::copy(changed.begin() + 100, changed.begin() + 120, first_only.begin() + 100);
  const Case cases[] = {
      {"header cut", 27, std::nullopt, JournalPlayback::discarded, changed},
      {"header damaged", journal.size(), 20, JournalPlayback::discarded, changed},
      {"no record", 28, std::nullopt, JournalPlayback::played_back, Bytes(changed.begin(), changed.begin() + old_bytes.size())},
      {"second record cut", journal.size() - 1, std::nullopt, JournalPlayback::played_back, first_only},
      {"second record damaged", journal.size(), journal.size() - 3, JournalPlayback::played_back, first_only},
      {"whole", journal.size(), std::nullopt, JournalPlayback::played_back, old_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes j(journal.begin(), journal.begin() + static_cast<long>(c.journal_length));
    if (c.damaged_byte) j[*c.damaged_byte] ^= 0x01;
    write_file(journal_path(dir / "a.grf"), j);
    write_file(dir / "a.grf", changed);
    auto playback = recover_journal(dir / "a.grf");
    ASSERT_TRUE(playback) << playback.error().display();
    EXPECT_EQ(*playback, c.outcome);
    EXPECT_EQ(read_file(dir / "a.grf"), c.archive_after);
    EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "a.grf")));
  }
  auto none = recover_journal(dir / "a.grf");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, JournalPlayback::none);
  // A journal whose archive is gone cannot give anything back.
  write_file(journal_path(dir / "gone.grf"), journal);
  EXPECT_EQ(*recover_journal(dir / "gone.grf"), JournalPlayback::discarded);
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "gone.grf")));
}

// Only bytes the old archive uses are copied, each once: its header, its
// entries' blocks and its table; a free gap between entries is not.
TEST(Journal, KeepsOnlyWhatTheOldArchiveUses) {
  TempDir dir;
  GrfSpec spec;
  spec.files = {GrfFile::stored("a", std::string(100, 'a')), GrfFile::stored("b", std::string(100, 'b'))};
  spec.files[0].compressed_size = 60;
  spec.files[0].aligned_size = 60;  // 40 bytes after it belong to nothing
  write_file(dir / "a.grf", grf_archive(spec));
  auto a = open_archive(dir / "a.grf");
  auto j = RollbackJournal::begin(*a, dir / "a.grf");
  ASSERT_TRUE(j);
  auto file = File::open_read_write(dir / "a.grf");
  const std::uint64_t table = a->table_offset + 46;
  const auto journal_size = [&] { return std::filesystem::file_size(journal_path(dir / "a.grf")); };
  ASSERT_TRUE(j->protect(*file, 106, 40));  // the free gap
  EXPECT_EQ(journal_size(), 28u);
  ASSERT_TRUE(j->protect(*file, 100, 100));  // the end of "a", the gap, the start of "b"
  EXPECT_EQ(journal_size(), 28u + 16 + 6 + 16 + 54);
  ASSERT_TRUE(j->protect(*file, 100, 100));  // nothing new
  EXPECT_EQ(journal_size(), 28u + 16 + 6 + 16 + 54);
  ASSERT_TRUE(j->protect(*file, table, 1 << 20));  // the table, and past the end of the file
  EXPECT_EQ(journal_size(), 28u + 16 + 6 + 16 + 54 + 16 + (std::filesystem::file_size(dir / "a.grf") - table));
}

// An in-place builder never replaces a journal that was not played back;
// one whose finish fails puts the old archive back at once.
TEST(Journal, BuilderStartsOnlyAfterPlaybackAndRollsBackAFailedFinish) {
  TempDir dir;
  const ThorArchive thor = the_patch(dir);
  const Bytes old_bytes = old_archive(0x300);
  write_file(dir / "a.grf", old_bytes);
  write_file(journal_path(dir / "a.grf"), to_bytes("left by an earlier run"));
  {
    auto a = open_archive(dir / "a.grf");
    auto b = builder_from_archive(*a, dir / "a.grf");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().display(), "io error: File exists (os error 17)");
  }
  EXPECT_EQ(read_file(dir / "a.grf"), old_bytes);
  EXPECT_EQ(read_file(journal_path(dir / "a.grf")), to_bytes("left by an earlier run"));
  ASSERT_EQ(*recover_journal(dir / "a.grf"), JournalPlayback::discarded);
  {
    auto a = open_archive(dir / "a.grf");
    auto b = builder_from_archive(*a, dir / "a.grf");
    ASSERT_TRUE(b) << b.error().display();
    ASSERT_TRUE(import_thor_entry(*b, thor, "data\\shrink.txt"));
    ASSERT_TRUE(import_thor_entry(*b, thor, "data\\grow.txt"));
    b->entries.emplace("\xE6\x97\xA5.txt", GrfBuilderEntry{46, 0, 0, 0, 1});  // no windows-1252 form
    EXPECT_EQ(finish_archive(*b).error().display(), "failed to serialize data: Encoding failed");
  }
  EXPECT_EQ(read_file(dir / "a.grf"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "a.grf")));
}

// Given the names a patch replaces or removes, the journal takes their
// blocks, the header and the table in one batch: the imports after it find
// everything they overwrite already kept and add nothing (no sync each).
TEST(Journal, KeepInJournalCopiesAheadWhatThePatchMayOverwrite) {
  TempDir dir;
  const ThorArchive thor = the_patch(dir);
  write_file(dir / "a.grf", old_archive(0x300));
  auto a = open_archive(dir / "a.grf");
  const std::uint64_t old_size = std::filesystem::file_size(dir / "a.grf");
  const GrfEntry shrink = a->entries.at("data\\shrink.txt");
  auto b = builder_from_archive(*a, dir / "a.grf");
  ASSERT_TRUE(b);
  const std::vector<std::string_view> names = {"data\\shrink.txt", "data\\extra.txt"};  // extra: not in the archive
  ASSERT_TRUE(keep_in_journal(*b, names));
  const std::uint64_t table = a->table_offset + 46;
  const std::uint64_t kept = 28 + (16 + 46) + (16 + shrink.compressed_size) + (16 + (old_size - table));
  const auto journal_size = [&] { return std::filesystem::file_size(journal_path(dir / "a.grf")); };
  EXPECT_EQ(journal_size(), kept);
  ASSERT_TRUE(import_thor_entry(*b, thor, "data\\shrink.txt"));  // shorter: over its own block
  EXPECT_EQ(b->entries.at("data\\shrink.txt").offset, shrink.offset);
  EXPECT_EQ(journal_size(), kept);
  ASSERT_TRUE(finish_archive(*b));
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "a.grf")));
}
