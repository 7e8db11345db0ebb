#include <gtest/gtest.h>

#include "fixture_bytes.hpp"
#include "vask/file.hpp"

using namespace vask;
using namespace vask::testing;

TEST(RemoveFileFreeLater, NameGoneAtOnceErrorsAsUnlink) {
  TempDir dir;
  write_file(dir / "old.grf", Bytes(1 << 20, 0x42));
  ASSERT_TRUE(remove_file_free_later(dir / "old.grf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "old.grf"));

  auto missing = remove_file_free_later(dir / "old.grf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");

  std::filesystem::create_directory(dir / "folder");
  auto folder = remove_file_free_later(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "io error: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));

  // A symbolic link goes, its target stays.
  write_file(dir / "target", Bytes{1, 2, 3});
  std::filesystem::create_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(remove_file_free_later(dir / "link"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "target"), (Bytes{1, 2, 3}));
}
