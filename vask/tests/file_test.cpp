/*
 * Tests two file-removal calls on real files in a temporary folder. remove_file_free_later unlinks
 * a path at once and reports the same errors unlink would. remove_file_after_sync first checks
 * that both paths can be handled, then reports through a callback after trying to sync the file
 * that replaces the old one. It removes the old file only if that sync succeeded.
 */
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "fixture_bytes.hpp"
#include "vask/file.hpp"

using namespace vask;
using namespace vask::testing;

TEST(RemoveFileFreeLater, NameGoneAtOnceErrorsAsUnlink) {
  TempDir dir;
  write_file(dir / "old.grf", Bytes(1 << 20, 0x42));
  // The 1 MiB file's name is gone as soon as the call returns.
  ASSERT_TRUE(remove_file_free_later(dir / "old.grf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "old.grf"));

  auto missing = remove_file_free_later(dir / "old.grf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");

  std::filesystem::create_directory(dir / "folder");
  auto folder = remove_file_free_later(dir / "folder");
  ASSERT_FALSE(folder);
  // Removing a directory fails with EISDIR, and the directory stays.
  EXPECT_EQ(folder.error().display(), "io error: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));

  // A symbolic link goes, its target stays.
  write_file(dir / "target", Bytes{1, 2, 3});
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // The link itself is removed; the file it points to keeps its bytes.
  ASSERT_TRUE(remove_file_free_later(dir / "link"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), (Bytes{1, 2, 3}));
}

// The old file goes only once the file replacing it could be synced; a file
// that cannot be synced (a FIFO) keeps the old one where it is.
TEST(RemoveFileAfterSync, OldFileGoesOnlyAfterTheNewOneIsSynced) {
  struct Case {
    const char* name;
    bool kept_is_fifo;
    const char* outcome;  // empty: success
  };
  // A FIFO cannot be synced, which gives EINVAL; an empty outcome string marks the case expected
  // to succeed.
  for (const Case& c : {Case{"synced", false, ""}, Case{"cannot sync", true, "io error: Invalid argument (os error 22)"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "old.grf", Bytes(1 << 16, 0x42));
    if (c.kept_is_fifo)
      ASSERT_EQ(::mkfifo((dir / "new.grf").c_str(), 0600), 0);
    else
      write_file(dir / "new.grf", Bytes{7, 8, 9});
    std::promise<Result<void>> ended;
    auto outcome = ended.get_future();
    // The call itself succeeds in both cases; a failed sync is reported only through the callback.
    ASSERT_TRUE(remove_file_after_sync(dir / "old.grf", dir / "new.grf",
                                       [&ended](Result<void> r) { ended.set_value(std::move(r)); }));
    // Waits until the callback has stored its result, whichever thread runs it.
    Result<void> r = outcome.get();
    if (*c.outcome == '\0') {
      EXPECT_TRUE(r) << r.error().display();
      EXPECT_FALSE(std::filesystem::exists(dir / "old.grf"));
      EXPECT_EQ(read_file(dir / "new.grf"), (Bytes{7, 8, 9}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.outcome);
      EXPECT_EQ(read_file(dir / "old.grf"), Bytes(1 << 16, 0x42));
    }
  }
}

TEST(RemoveFileAfterSync, RefusesAtOnceWhatUnlinkOrTheSyncCouldNotDo) {
  TempDir dir;
  write_file(dir / "new.grf", Bytes{1});
  write_file(dir / "old.grf", Bytes{2});
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* old;
    const char* kept;
    const char* error;
  };
  for (const Case& c : {Case{"missing", "new.grf", "io error: No such file or directory (os error 2)"},
                        Case{"folder", "new.grf", "io error: Is a directory (os error 21)"},
                        Case{"old.grf", "missing", "io error: No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.old + std::string(" / ") + c.kept);
    bool ran = false;
    // These failures are reported by the return value before anything is removed, so the callback
    // never runs.
    auto r = remove_file_after_sync(dir / c.old, dir / c.kept, [&ran](Result<void>) { ran = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(read_file(dir / "old.grf"), Bytes{2});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}
