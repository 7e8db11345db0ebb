#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <map>
#include <optional>
#include <span>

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

const std::vector<std::string_view> kPatchNames = {"data\\drop.txt", "data\\new.txt", "data\\shrink.txt",
                                                  "data\\grow.txt", "data\\extra.txt"};

// The patch written in place as the patch application writes it (`ahead`:
// with the old bytes it may overwrite kept first, in one batch).
bool change_in_place(const std::filesystem::path& path, const ThorArchive& thor, bool ahead = false) {
  std::optional<GrfBuilder> b;
  {
    auto before = open_archive(path);
    if (!before) return false;
    auto made = builder_from_archive(*before, path);
    if (!made) return false;
    b.emplace(std::move(*made));
  }
  if (ahead && !keep_in_journal(*b, kPatchNames)) return false;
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
  constexpr std::size_t kHeader = 78;
  ASSERT_EQ(journal.size(), kHeader + 16 + 46 + 16 + 20);
  // Bytes overwritten under the second record (the header stays the old
  // one: the journal knows its archive by it).
  Bytes changed = old_bytes;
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
      {"header cut", kHeader - 1, std::nullopt, JournalPlayback::discarded, changed},
      {"header damaged", journal.size(), 20, JournalPlayback::discarded, changed},
      {"no record", kHeader, std::nullopt, JournalPlayback::played_back, Bytes(changed.begin(), changed.begin() + old_bytes.size())},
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
  EXPECT_EQ(journal_size(), 78u);
  ASSERT_TRUE(j->protect(*file, 100, 100));  // the end of "a", the gap, the start of "b"
  EXPECT_EQ(journal_size(), 78u + 16 + 6 + 16 + 54);
  ASSERT_TRUE(j->protect(*file, 100, 100));  // nothing new
  EXPECT_EQ(journal_size(), 78u + 16 + 6 + 16 + 54);
  ASSERT_TRUE(j->protect(*file, table, 1 << 20));  // the table, and past the end of the file
  EXPECT_EQ(journal_size(), 78u + 16 + 6 + 16 + 54 + 16 + (std::filesystem::file_size(dir / "a.grf") - table));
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
  const std::uint64_t kept = 78 + (16 + 46) + (16 + shrink.compressed_size) + (16 + (old_size - table));
  const auto journal_size = [&] { return std::filesystem::file_size(journal_path(dir / "a.grf")); };
  EXPECT_EQ(journal_size(), kept);
  ASSERT_TRUE(import_thor_entry(*b, thor, "data\\shrink.txt"));  // shorter: over its own block
  EXPECT_EQ(b->entries.at("data\\shrink.txt").offset, shrink.offset);
  EXPECT_EQ(journal_size(), kept);
  ASSERT_TRUE(finish_archive(*b));
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "a.grf")));
}

// A failed write at each file-changing call of the change in turn (EIO, or
// ENOSPC from then on: a disk that keeps failing). The change reports
// success only with the new archive in place (a journal left then is a
// committed one: deleted, nothing written back); a failure leaves the old
// archive byte for byte and no journal while the rollback's own writes
// succeed; while they fail too, the next recovery gives back the old one
// (or, if the commit had reached the disk, the new one). Either way applying
// again gives exactly the new archive.
TEST(Journal, AFailedWriteAtAnyCallLeavesTheOldArchiveOrReportsTheNewOne) {
  TempDir dir;
  const ThorArchive thor = the_patch(dir);
  const Bytes old_bytes = old_archive(0x300);
  write_file(dir / "ref.grf", old_bytes);
  const Snapshot old_state = *snapshot(dir / "ref.grf");
  ASSERT_TRUE(change_in_place(dir / "ref.grf", thor, true));
  const Snapshot new_state = *snapshot(dir / "ref.grf");
  const std::filesystem::path archive = dir / "a.grf";
  for (const bool from_then_on : {false, true}) {
    std::size_t failed_reports = 0;
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE(::testing::Message() << (from_then_on ? "failing from call " : "failing call ") << n);
      write_file(archive, old_bytes);
      const ChildEnd end = run_failing_at(n, from_then_on ? ENOSPC : EIO, from_then_on,
                                          [&] { return change_in_place(archive, thor, true) ? 0 : 1; });
      if (end.finished) {
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_GT(n, 20u);  // every call of the change was failed once
        break;
      }
      ASSERT_TRUE(end.exit_status == 0 || end.exit_status == 1) << end.exit_status;
      const bool reported_success = end.exit_status == 0;
      if (!reported_success) ++failed_reports;
      if (!from_then_on && !reported_success) {
        EXPECT_EQ(read_file(archive), old_bytes) << "a failed change left the archive changed";
        EXPECT_FALSE(std::filesystem::exists(journal_path(archive)));
      }
      auto playback = recover_journal(archive);
      ASSERT_TRUE(playback) << playback.error().display();
      EXPECT_NE(*playback, JournalPlayback::foreign);
      if (reported_success) {
        EXPECT_EQ(snapshot(archive), new_state) << "success reported over the old archive";
      } else {
        const std::optional<Snapshot> left = snapshot(archive);
        ASSERT_TRUE(left) << "the archive no longer opens";
        if (*left == old_state)
          EXPECT_EQ(read_file(archive), old_bytes);
        else
          EXPECT_EQ(*left, new_state) << "neither the old nor the new archive";
      }
      ASSERT_TRUE(change_in_place(archive, thor, true));
      EXPECT_EQ(snapshot(archive), new_state);
      EXPECT_FALSE(std::filesystem::exists(journal_path(archive)));
    }
    EXPECT_GT(failed_reports, 20u);
  }
}

// The journal names its archive: it is played back onto the archive as the
// change may have left it (the old header, or the new one it noted before
// writing it), never onto another file under the archive's name, which
// stays untouched, as does the journal (the caller sets it aside).
TEST(Journal, PlayedBackOnlyOntoItsOwnArchive) {
  TempDir dir;
  const std::filesystem::path path = dir / "a.grf";
  const Bytes old_bytes = old_archive(0x200);
  Bytes new_header(46, 0);
  {
    // A change cut off after the header was written: its journal, with the
    // old bytes of the header and of a block, and the new header noted.
    write_file(path, old_bytes);
    auto a = open_archive(path);
    auto j = RollbackJournal::begin(*a, path);
    ASSERT_TRUE(j) << j.error().display();
    auto file = File::open_read_write(path);
    ASSERT_TRUE(j->protect(*file, 100, 20));
    new_header.assign(old_bytes.begin(), old_bytes.begin() + 46);
    new_header[30] ^= 0x40;  // another table position
    ASSERT_TRUE(j->protect_finish(*file, old_bytes.size(), 0, std::span<const std::uint8_t, 46>(new_header.data(), 46)));
  }
  const Bytes journal = read_file(journal_path(path));
  Bytes changed = old_bytes;
  for (std::size_t i = 100; i < 120; ++i) changed[i] = 0xDD;
  changed.resize(changed.size() + 300, 0xCC);
  Bytes changed_with_new_header = changed;
  std::copy(new_header.begin(), new_header.end(), changed_with_new_header.begin());
  const Bytes converted = old_archive(0x300);  // the archive converted since, a longer file
  Bytes other_header = changed;
  other_header[45] ^= 0x01;  // another version
  const Bytes shorter(changed.begin(), changed.begin() + static_cast<long>(old_bytes.size()) - 1);

  struct Case {
    const char* what;
    Bytes archive;
    JournalPlayback outcome;
  };
  const Case cases[] = {
      {"the old header", changed, JournalPlayback::played_back},
      {"the noted new header", changed_with_new_header, JournalPlayback::played_back},
      {"converted since", converted, JournalPlayback::foreign},
      {"another header", other_header, JournalPlayback::foreign},
      {"shorter than the old archive", shorter, JournalPlayback::foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.archive);
    write_file(journal_path(path), journal);
    auto playback = recover_journal(path);
    ASSERT_TRUE(playback) << playback.error().display();
    EXPECT_EQ(*playback, c.outcome);
    if (c.outcome == JournalPlayback::played_back) {
      EXPECT_EQ(read_file(path), old_bytes);
      EXPECT_FALSE(std::filesystem::exists(journal_path(path)));
    } else {
      EXPECT_EQ(read_file(path), c.archive);
      EXPECT_EQ(read_file(journal_path(path)), journal);
    }
  }
}

// Journals of the format written before they named their archive (a 28-byte
// header: "vaskjnl1", format 1, salt, old length, CRC): the old header is
// their first record at position 0, and a header written by the finish kept
// its signature and version. One without any record is deleted and the
// archive left as it is (not cut to the recorded length).
TEST(Journal, JournalsOfTheEarlierFormat) {
  TempDir dir;
  const std::filesystem::path path = dir / "a.grf";
  const Bytes old_bytes = old_archive(0x200);
  const std::uint32_t salt = 0x01020304;
  const auto le = [](Bytes& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto crc_of = [](const Bytes& b, std::uint32_t running = 0) {
    return static_cast<std::uint32_t>(::crc32(running, b.data(), static_cast<uInt>(b.size())));
  };
  Bytes header = to_bytes("vaskjnl1");
  le(header, 1, 4);
  le(header, salt, 4);
  le(header, old_bytes.size(), 8);
  le(header, crc_of(header), 4);
  const auto record = [&](std::uint64_t pos, const Bytes& data) {
    Bytes head;
    le(head, pos, 8);
    le(head, data.size(), 4);
    Bytes covered;
    le(covered, salt, 4);
    covered.insert(covered.end(), head.begin(), head.end());
    covered.insert(covered.end(), data.begin(), data.end());
    le(head, crc_of(covered), 4);
    head.insert(head.end(), data.begin(), data.end());
    return head;
  };
  Bytes with_header = header;
  for (const Bytes& r : {record(0, Bytes(old_bytes.begin(), old_bytes.begin() + 46)),
                         record(100, Bytes(old_bytes.begin() + 100, old_bytes.begin() + 120))})
    with_header.insert(with_header.end(), r.begin(), r.end());

  Bytes changed = old_bytes;
  for (std::size_t i = 100; i < 120; ++i) changed[i] = 0xDD;
  changed[30] ^= 0x40;  // the finish's new table position
  changed.resize(changed.size() + 300, 0xCC);
  const Bytes converted = old_archive(0x300);
  struct Case {
    const char* what;
    Bytes journal;
    Bytes archive;
    JournalPlayback outcome;
    Bytes archive_after;
  };
  const Case cases[] = {
      {"its archive, finished but not committed", with_header, changed, JournalPlayback::played_back, old_bytes},
      {"its archive, converted since", with_header, converted, JournalPlayback::foreign, converted},
      {"no record", header, converted, JournalPlayback::discarded, converted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.archive);
    write_file(journal_path(path), c.journal);
    auto playback = recover_journal(path);
    ASSERT_TRUE(playback) << playback.error().display();
    EXPECT_EQ(*playback, c.outcome);
    EXPECT_EQ(read_file(path), c.archive_after);
    EXPECT_EQ(std::filesystem::exists(journal_path(path)), c.outcome == JournalPlayback::foreign);
  }
}

// Reached by names inside an open folder, the in-place builder and its
// journal use exactly the names given (the journal's too) and no other
// path: a failed finish plays the journal back from that name, and a link
// under the archive's name is never followed.
TEST(Journal, ArchiveAndJournalNamedInsideAnOpenFolder) {
  TempDir dir;
  const ThorArchive thor = the_patch(dir);
  const Bytes old_bytes = old_archive(0x300);
  write_file(dir / "a.grf", old_bytes);
  std::filesystem::create_symlink(dir / "a.grf", dir / "enlace.grf");
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const File folder_file(folder);

  auto through_link = File::open_read_write_at({folder, "enlace.grf"});
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().display(), "io error: Too many levels of symbolic links (os error 40)");

  {
    auto a = open_archive(*File::open_read_at({folder, "a.grf"}));
    ASSERT_TRUE(a) << a.error().display();
    auto b = builder_from_archive(*a, *File::open_read_write_at({folder, "a.grf"}), {folder, "a.grf"},
                                  {folder, "a.diario"});
    ASSERT_TRUE(b) << b.error().display();
    ASSERT_TRUE(keep_in_journal(*b, kPatchNames));
    ASSERT_TRUE(import_thor_entry(*b, thor, "data\\grow.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a.diario"));
    EXPECT_FALSE(std::filesystem::exists(journal_path(dir / "a.grf")));
    b->entries.emplace("\xE6\x97\xA5.txt", GrfBuilderEntry{46, 0, 0, 0, 1});  // no windows-1252 form
    EXPECT_EQ(finish_archive(*b).error().display(), "failed to serialize data: Encoding failed");
  }
  EXPECT_EQ(read_file(dir / "a.grf"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.diario"));

  write_file(dir / "a.diario", to_bytes("cut before its header"));
  ASSERT_EQ(*recover_journal(dir / "a.grf"), JournalPlayback::none);  // not the name the path gives
  ASSERT_EQ(*recover_journal(FileAt{folder, "a.grf"}, FileAt{folder, "a.diario"}), JournalPlayback::discarded);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.diario"));
  EXPECT_EQ(read_file(dir / "a.grf"), old_bytes);
}
