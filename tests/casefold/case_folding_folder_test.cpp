// The case-insensitive test folder behaves as a Mac's default volume
// (case-insensitive APFS): names found folded (Unicode letter case, composed
// or decomposed accents), stored as they were created.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/case_folding_folder.hpp"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(CaseFoldingFolder, FileCreatedInOneCaseOpensInAnother) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  write_file(folder.path() / "DATA.grf", "archive");
  EXPECT_EQ(read_file(folder.path() / "data.GRF"), "archive");
  // Opening an existing name in another case, even to create, reaches the same file.
  const int fd = ::open((folder.path() / "Data.Grf").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "+", 1), 1);
  ::close(fd);
  EXPECT_EQ(read_file(folder.path() / "DATA.grf"), "archive+");
  EXPECT_EQ(::open((folder.path() / "dATA.gRF").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"DATA.grf"}));
  EXPECT_EQ(names_in(folder.backing()), (std::set<std::string>{"DATA.grf"}));
}

TEST(CaseFoldingFolder, FoldersAreFoundInAnyCaseAndKeepTheirOwn) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  fs::create_directory(folder.path() / "Data");
  write_file(folder.path() / "DATA" / "Texture.BMP", "pixels");
  EXPECT_FALSE(fs::create_directory(folder.path() / "data"));  // already there
  EXPECT_EQ(read_file(folder.path() / "data" / "texture.bmp"), "pixels");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"Data"}));
  EXPECT_EQ(names_in(folder.path() / "data"), (std::set<std::string>{"Texture.BMP"}));
  fs::remove(folder.path() / "dAtA" / "TEXTURE.bmp");
  EXPECT_TRUE(names_in(folder.backing() / "Data").empty());
}

TEST(CaseFoldingFolder, RenameOverANameEqualWhenFoldedReplacesIt) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  write_file(folder.path() / "data.grf", "old");
  write_file(folder.path() / "data.grf.nuevo", "new");
  fs::rename(folder.path() / "DATA.GRF.NUEVO", folder.path() / "Data.GRF");
  EXPECT_EQ(read_file(folder.path() / "data.grf"), "new");
  // One entry, in the case the rename asked for.
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"Data.GRF"}));
  EXPECT_EQ(names_in(folder.backing()), (std::set<std::string>{"Data.GRF"}));
  // A rename to the same name in another case changes only its case.
  fs::rename(folder.path() / "data.grf", folder.path() / "DATA.grf");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"DATA.grf"}));
  EXPECT_EQ(read_file(folder.path() / "data.grf"), "new");
}

struct FoldedNames {
  const char* created;  // UTF-8 unless it says otherwise
  const char* looked_up;
  bool same;
};

// Beyond A-Z: windows-1252 letters as a patch's names decode to UTF-8, full
// case folding (APFS folds "ß" to "ss"), composed against decomposed
// accents; bytes that are not UTF-8 match only themselves.
TEST(CaseFoldingFolder, UnicodeNamesAreFoundFoldedAndListedAsStored) {
  TALENO_CASE_FOLDING_FOLDER(folder);
  const FoldedNames cases[] = {
      {"\xC3\x80\xC2\xAF.spr", "\xC3\xA0\xC2\xAF.spr", true},  // À¯ / à¯
      {"\xC3\x84rger", "\xC3\xA4RGER", true},                      // Ärger / äRGER
      {"\xC5\xB8", "\xC3\xBF", true},                              // Ÿ / ÿ
      {"\xC5\xA0" "ablon", "\xC5\xA1" "ABLON", true},                // Šablon / šABLON
      {"\xC5\x92uvre", "\xC5\x93UVRE", true},                      // Œuvre / œUVRE
      {"Stra\xC3\x9F" "e", "STRASSE", true},                         // Straße / STRASSE
      {"caf\xC3\xA9", "CAFE\xCC\x81", true},                       // café / CAFE + U+0301
      {"cafe", "caf\xC3\xA9", false},
      {"\xC9t\xE9", "\xE9t\xE9", false},                           // raw windows-1252 É / é
      {"\xC9t\xE9", "\xC9T\xE9", true},                            // A-Z still folds beside them
  };
  for (const FoldedNames& c : cases) {
    SCOPED_TRACE(std::string(c.created) + " / " + c.looked_up);
    write_file(folder.path() / c.created, c.created);
    EXPECT_EQ(fs::exists(folder.path() / c.looked_up), c.same);
    if (c.same) {
      EXPECT_EQ(read_file(folder.path() / c.looked_up), c.created);
    }
    const int fd = ::open((folder.path() / c.looked_up).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(fd < 0, c.same);
    if (fd >= 0) ::close(fd);
    // Stored and listed as created (and the new name as given, when another).
    const std::set<std::string> expected =
        c.same ? std::set<std::string>{c.created} : std::set<std::string>{c.created, c.looked_up};
    EXPECT_EQ(names_in(folder.path()), expected);
    EXPECT_EQ(names_in(folder.backing()), expected);
    // A rename to the other spelling replaces the one entry and takes its name.
    if (c.same) {
      write_file(folder.path() / "nuevo", "nuevo");
      fs::rename(folder.path() / "nuevo", folder.path() / c.looked_up);
      EXPECT_EQ(names_in(folder.backing()), (std::set<std::string>{c.looked_up}));
      EXPECT_EQ(read_file(folder.path() / c.created), "nuevo");
    }
    for (const auto& e : fs::directory_iterator(folder.path())) fs::remove(e.path());
  }
}

TEST(CaseFoldingFolder, UnmountsWhenDestroyedEvenWhileAFileIsOpen) {
  if (const auto why = taleno::testing::CaseFoldingFolder::unavailable()) GTEST_SKIP() << *why;
  fs::path mount, backing;
  int fd = -1;
  {
    taleno::testing::CaseFoldingFolder folder;
    ASSERT_TRUE(folder.mounted()) << folder.error();
    mount = folder.path();
    backing = folder.backing();
    write_file(mount / "A.txt", "a");
    fd = ::open((mount / "a.TXT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  EXPECT_FALSE(fs::exists(mount));
  EXPECT_FALSE(fs::exists(backing));
}

}  // namespace
