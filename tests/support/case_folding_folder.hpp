// A case-insensitive, case-preserving folder, as a Mac's default volume is:
// the FUSE passthrough support/case_folding_fs.py mounted over a fresh
// temporary folder for the fixture's lifetime. A name is found folded as
// case-insensitive APFS folds it (Unicode letter case, full folding, and
// composed or decomposed accents alike: "data.GRF" opens "DATA.grf", "à¯.spr"
// opens "À¯.spr"), a new name keeps the case it was created with, and a
// rename over a name equal when folded replaces that entry.
//
//   TEST(Apply, TargetInAnotherCase) {
//     TALENO_CASE_FOLDING_FOLDER(folder);  // skips only where /dev/fuse is missing
//     write_bytes(folder.path() / "DATA.grf", archive);
//     ASSERT_TRUE(std::filesystem::exists(folder.path() / "data.GRF"));
//   }
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace taleno::testing {

class CaseFoldingFolder {
 public:
  // Why no such folder can exist on this machine (the kernel's FUSE device
  // is missing), or nothing when one can be mounted.
  static std::optional<std::string> unavailable();

  // Mounts the folder and waits (bounded) until it answers; see mounted().
  CaseFoldingFolder();
  // Unmounts (lazily when still busy), stops the file system and removes the
  // temporary tree.
  ~CaseFoldingFolder();
  CaseFoldingFolder(const CaseFoldingFolder&) = delete;
  CaseFoldingFolder& operator=(const CaseFoldingFolder&) = delete;

  bool mounted() const { return mounted_; }
  // Why mounting failed (with the file system's own output), when it did.
  const std::string& error() const { return error_; }
  // The case-insensitive folder.
  const std::filesystem::path& path() const { return mount_; }
  // The ordinary folder beneath it, where names show as they are stored.
  const std::filesystem::path& backing() const { return backing_; }

 private:
  std::filesystem::path root_, backing_, mount_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace taleno::testing

// Declares `var`, a mounted CaseFoldingFolder, in a test body or SetUp();
// skips the test only where the machine has no /dev/fuse, and fails it when
// the folder cannot be mounted for any other reason.
#define TALENO_CASE_FOLDING_FOLDER(var)                                              \
  if (const auto var##_unavailable = ::taleno::testing::CaseFoldingFolder::unavailable()) \
    GTEST_SKIP() << *var##_unavailable;                                               \
  ::taleno::testing::CaseFoldingFolder var;                                           \
  ASSERT_TRUE(var.mounted()) << var.error()
