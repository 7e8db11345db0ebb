/*
 * Tests the on-disk parts of the client cache: Unicode-aware name folding with its suffix and
 * prefix checks, support and client folder paths built from HOME, the JSON state record, and the
 * client lock. Each disk test runs under a TempHome, so HOME points at a scratch folder. Paths and
 * error chains are compared as exact strings, so the wording of a message is part of what is
 * tested. Reading the state prefers Taleno-Launcher.dat and reads Taleno-Patcher.dat only when the
 * newer file is unusable. The lock is checked within one process and across a fork.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "cache/client_dir.hpp"
#include "cache/client_lock.hpp"
#include "cache/name_fold.hpp"
#include "cache/state_file.hpp"
#include "cache/support_dirs.hpp"
#include "core/log.hpp"
#include "support/disk_home.hpp"

namespace taleno {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

// One HOME value and the support folder expected for it. A trailing slash must not be doubled, and
// an empty HOME yields a relative path rather than an error.
struct SupportPaths {
  const char* home;
  const char* support;
};

// Two names and whether folding must make them equal. Each case is checked against
// same_name_folded and against a comparison of the two fold_case results.
struct FoldCase {
  const char* a;
  const char* b;
  bool same;
};

// Names fold as case-insensitive APFS folds them: full Unicode case folding
// (so "ß" is "ss" there, unlike HFS+) and canonical decomposition, over the
// whole windows-1252 repertoire the patches' names come from. A byte that is
// not UTF-8 (raw windows-1252 "\xC9", "\xE9") is kept as it is, so it never
// merges names a volume could still tell apart.
TEST(NameFold, NamesEqualWhenFoldedAreOne) {
  // The cases cover ASCII letters and their punctuation neighbours ('@' and '`', '[' and '{'
  // differ by bit 0x20 like case pairs but must not fold), and Latin letters from windows-1252.
  // They also cover folds that change length (ß to ss), decomposition (é against e plus a
  // combining acute), and compatibility signs (Kelvin to k, micro to mu). Pairs that must stay
  // apart include Æ against AE and ÿ against y.
  for (auto [a, b, same] : {FoldCase{"DATA.GRF", "data.grf", true}, FoldCase{"Data.Gpf", "dATA.gPF", true},
                            FoldCase{"data.grf", "data.grf.bak", false}, FoldCase{"\xC9", "\xE9", false},
                            FoldCase{"@[`{", "@[`{", true}, FoldCase{"@", "`", false}, FoldCase{"[", "{", false},
                            FoldCase{"data\\\u00c0\u00af.spr", "data\\\u00e0\u00af.spr", true},  // À¯ / à¯
                            FoldCase{"\u00c4", "\u00e4", true}, FoldCase{"\u0178", "\u00ff", true},    // Ä/ä, Ÿ/ÿ
                            FoldCase{"\u0160", "\u0161", true}, FoldCase{"\u0152", "\u0153", true},    // Š/š, Œ/œ
                            FoldCase{"\u017d\u00de\u00d0", "\u017e\u00fe\u00f0", true},           // ŽÞÐ / žþð
                            FoldCase{"Stra\u00dfe", "STRASSE", true},                                // full folding
                            FoldCase{"caf\u00e9", "CAFE\u0301", true},                             // composed é
                            FoldCase{"\u212a", "k", true},                                         // Kelvin sign
                            FoldCase{"caf\u00e9", "cafe", false}, FoldCase{"\u00b5", "m", false},
                            FoldCase{"\u00b5", "\u03bc", true},  // micro sign and Greek mu
                            FoldCase{"\u00c6", "AE", false}, FoldCase{"\u00ff", "y", false},
                            FoldCase{"\u00c9t\xE9", "\u00e9T\xE9", true},   // folded around a bad byte
                            FoldCase{"\u00c9t\xE9", "\u00e9t\xC9", false},  // the bad byte itself is kept
                            FoldCase{"\xC3", "\u00c3", false}, FoldCase{"a\xCC\x81", "\u00e1", true},
                            FoldCase{"a\xCC", "a", false}}) {
    // Both checks must agree, so a name's fold_case result can stand in for the name in any
    // equality test.
    EXPECT_EQ(same_name_folded(a, b), same) << a << " / " << b;
    EXPECT_EQ(fold_case(a) == fold_case(b), same) << a << " / " << b;
  }
  EXPECT_TRUE(has_extension_folded("cliente/DATA.GRF", ".grf"));
  EXPECT_TRUE(has_extension_folded("data.Grf", ".GRF"));
  EXPECT_FALSE(has_extension_folded("data.grf.bak", ".grf"));
  EXPECT_FALSE(has_extension_folded("grf", ".grf"));
  EXPECT_TRUE(has_extension_folded("data.grf.ba\u212a", ".bak"));
  // Ends and starts are those of the folded name, whole characters.
  EXPECT_TRUE(ends_with_folded("data.grf.ba\u212a", ".bak"));
  EXPECT_TRUE(ends_with_folded("DATA.GRF.JOURNAL", ".journal"));
  // The trailing combining accent joins the final k into one character, so the folded name no
  // longer ends with '.bak'.
  EXPECT_FALSE(ends_with_folded("data.grf.bak\u0301", ".bak"));
  EXPECT_TRUE(starts_with_folded(".TALENO-0042.thor.part", ".taleno-"));
  EXPECT_FALSE(starts_with_folded("\u00e9t\u00e9", "e"));
  EXPECT_TRUE(starts_with_folded("\u00c9t\u00e9", "\u00e9"));
}

TEST(SupportDirs, JoinHomeAndEachMemberWithoutDoubledSlashes) {
  TempHome guard;  // restores HOME afterwards
  for (auto [home, support] : {SupportPaths{"/Users/jugador", "/Users/jugador/Library/Application Support/TalenoRO"},
                               SupportPaths{"/Users/jugador/", "/Users/jugador/Library/Application Support/TalenoRO"},
                               SupportPaths{"", "Library/Application Support/TalenoRO"}}) {
    ::setenv("HOME", home, 1);
    // The expected paths are built by plain concatenation, so a doubled slash or a missing
    // separator in any helper fails the comparison.
    std::string s = support;
    EXPECT_EQ(support_dir().value(), s);
    EXPECT_EQ(tools_dir().value(), s + "/herramientas");
    EXPECT_EQ(wine_dir().value(), s + "/wine");
    EXPECT_EQ(prefix_dir().value(), s + "/prefijo");
    EXPECT_EQ(downloads_dir().value(), s + "/descargas");
    EXPECT_EQ(wine_log_path().value(), s + "/wine.log");
  }
  EXPECT_FALSE(std::filesystem::exists("Library"));  // computing paths creates nothing
}

TEST(SupportDirs, UnsetHomeFailsEveryOperation) {
  TempHome guard;
  ::unsetenv("HOME");
  // Every path helper fails with the same HOME message when HOME is unset. An empty HOME, by
  // contrast, is accepted in the test above.
  for (auto op : {support_dir, tools_dir, wine_dir, prefix_dir, downloads_dir, wine_log_path}) {
    auto r = op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "No esta definida la variable HOME");
  }
  // client_dir, the lock and the save all need HOME and report exactly that one message as their
  // whole chain.
  EXPECT_EQ(client_dir().error().chain(), "No esta definida la variable HOME");
  EXPECT_EQ(lock_client().error().chain(), "No esta definida la variable HOME");
  EXPECT_EQ(save_cache(1).error().chain(), "No esta definida la variable HOME");
}

TEST(ClientDir, CreatesTheFolderWithItsParentsOnEveryCall) {
  TempHome home;
  // client_dir creates the folder as well as naming it. The second call, after Library is removed,
  // shows that each call rebuilds the whole parent chain.
  EXPECT_EQ(client_dir().value(), home.client());
  EXPECT_TRUE(std::filesystem::is_directory(home.client()));
  std::filesystem::remove_all(home.home() / "Library");
  EXPECT_EQ(client_dir().value(), home.client());
  EXPECT_TRUE(std::filesystem::is_directory(home.client()));
}

TEST(ClientDir, ReportsAFolderThatCannotBeCreated) {
  TempHome home;
  // A regular file where the Library folder should be makes creation fail. The chain is the path
  // context followed by the OS message and its number.
  write_text(home.home() / "Library", "un archivo");
  auto r = client_dir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo crear " + home.client().string() + ": Not a directory (os error 20)");
}

TEST(PartFile, NameIsDotTalenoNamePart) {
  // A partial download sits beside the client as a hidden file: the patch name wrapped in a
  // '.taleno-' prefix and a '.part' suffix.
  EXPECT_EQ(part_file_path("/c/cliente", "0042.thor"), std::filesystem::path("/c/cliente/.taleno-0042.thor.part"));
}

TEST(StateFile, WritesCompactJsonAndReadsItBack) {
  TempHome home;
  // The record is compact JSON, with no spaces and no trailing newline.
  ASSERT_TRUE(save_cache(0));
  EXPECT_EQ(read_text(home.client() / "Taleno-Launcher.dat"), R"({"last_patch_index":0})");
  // The largest u64 round-trips exactly. Its 20 digits plus the 21 bytes of braces, quotes, key
  // and colon make the 41 bytes checked below.
  ASSERT_TRUE(save_cache(18446744073709551615ull));
  std::string bytes = read_text(home.client() / "Taleno-Launcher.dat");
  EXPECT_EQ(bytes, R"({"last_patch_index":18446744073709551615})");
  EXPECT_EQ(bytes.size(), 41u);
  EXPECT_EQ(read_cache(), 18446744073709551615ull);
}

// The old record is never rewritten where it lies: a new file takes its name
// whole, so an end of the process inside the save leaves one of the two.
TEST(StateFile, SaveReplacesTheFileWholeAndLeavesNothingElse) {
  TempHome home;
  ASSERT_TRUE(save_cache(5));
  const auto file = home.client() / "Taleno-Launcher.dat";
  // The hard link keeps the old file reachable. If the save overwrote the file in place, antes.dat
  // would show the new value too.
  std::filesystem::create_hard_link(file, home.home() / "antes.dat");  // the old file under a second name
  // A stale temporary at the save's working name must be replaced, not appended to or left behind.
  write_text(home.client() / "Taleno-Launcher.dat.nuevo", R"({"last_pat)");  // left by a save cut short
  ASSERT_TRUE(save_cache(6));
  EXPECT_EQ(read_text(home.home() / "antes.dat"), R"({"last_patch_index":5})");
  EXPECT_EQ(read_text(file), R"({"last_patch_index":6})");
  std::vector<std::string> names;
  // After the save, only the record itself may remain in the client folder.
  for (const auto& e : std::filesystem::directory_iterator(home.client())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Taleno-Launcher.dat"});
  EXPECT_EQ(read_cache(), 6u);
}

TEST(StateFile, SaveIntoAFolderFailsWithTheIoError) {
  TempHome home;
  // A directory at the record's path makes the write fail, and the error names the final path.
  std::filesystem::create_directories(home.client() / "Taleno-Launcher.dat");
  auto r = save_cache(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "No se pudo escribir " + (home.client() / "Taleno-Launcher.dat").string() + ": Is a directory (os error 21)");
}

TEST(StateFile, NoFileReadsZeroSilently) {
  TempHome home;
  log::Capture cap;
  // A missing record means patch 0 and produces no log line at all.
  EXPECT_EQ(read_cache(), 0u);
  EXPECT_TRUE(cap.records().empty());
}

TEST(StateFile, OtherKeysAndSpacesAreIgnored) {
  TempHome home;
  auto file = home.make_client() / "Taleno-Launcher.dat";
  // Whitespace, unknown keys and nested values, including a '}' inside a string, must be skipped
  // by real parsing, not by a text search.
  write_text(file, " { \"otra\" : [1, {\"x\": null}, \"}\"],\n  \"last_patch_index\" : 12 } \n");
  // The older file holds a different value. Reading 12 with a single log record shows it is
  // consulted only when the newer file fails.
  write_text(home.client() / "Taleno-Patcher.dat", R"({"last_patch_index":99})");
  log::Capture cap;
  EXPECT_EQ(read_cache(), 12u);
  EXPECT_TRUE(cap.has(spdlog::level::info, "Estado leido de " + file.string() + ": parche 12"));
  EXPECT_EQ(cap.records().size(), 1u);  // the older file is not read
}

TEST(StateFile, UnusableFileFallsBackToTheOlderOne) {
  TempHome home;
  auto file = home.make_client() / "Taleno-Launcher.dat";
  auto old = home.client() / "Taleno-Patcher.dat";
  // The older file may use the array form, which parse_cache also accepts ([3] gives 3 below).
  write_text(old, "[7]");
  struct Case {
    const char* content;
    const char* error;
  };
  // Each case is a newer file that exists but cannot be parsed, or whose value is not a u64. Each
  // gives a warning carrying the parser's message and position, then the fallback's info line.
  for (auto [content, error] : {Case{"", "EOF while parsing a value at line 1 column 0"},
                                Case{R"({"last_patch_index":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
                                Case{R"({"last_patch_index":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"}}) {
    write_text(file, content);
    log::Capture cap;
    EXPECT_EQ(read_cache(), 7u) << content;
    EXPECT_TRUE(cap.has(spdlog::level::warn, "Estado ilegible en " + file.string() + " (" + error + "); se ignora"))
        << content;
    EXPECT_TRUE(cap.has(spdlog::level::info, "Estado leido de " + old.string() + ": parche 7"));
  }
  // With no usable file left the result is 0, after the one warning and no info line.
  std::filesystem::remove(old);
  log::Capture cap;
  EXPECT_EQ(read_cache(), 0u);
  EXPECT_EQ(cap.records().size(), 1u);  // only the warning of the unusable file
}

TEST(StateFile, ReaderMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : {
           // Messages carry the line and column where parsing stopped. A duplicate key, a
           // non-object value and trailing text are all errors, rather than last-one-wins or a
           // read of the prefix.
           Case{"{}", "missing field `last_patch_index` at line 1 column 2"},
           Case{"{\n  \"x\": 1\n}", "missing field `last_patch_index` at line 3 column 1"},
           Case{R"({"last_patch_index":1,"last_patch_index":2})", "duplicate field `last_patch_index` at line 1 column 40"},
           Case{"5", "invalid type: integer `5`, expected struct Cache at line 1 column 1"},
           Case{"\"x\"", "invalid type: string \"x\", expected struct Cache at line 1 column 3"},
           Case{R"({"last_patch_index":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 23"},
           Case{R"({"last_patch_index":true})", "invalid type: boolean `true`, expected u64 at line 1 column 24"},
           Case{"[]", "invalid length 0, expected struct Cache with 1 element at line 1 column 2"},
           Case{R"({"last_patch_index":1} x)", "trailing characters at line 1 column 24"},
           Case{R"({"last_patch_index":1)", "EOF while parsing an object at line 1 column 21"},
       }) {
    auto r = parse_cache(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
  // A one-element array is read by position as the struct's only field.
  EXPECT_EQ(parse_cache("[3]").value().last_patch_index, 3u);
}

TEST(ClientLock, SecondLockInOneProcessIsRefusedUntilTheFirstIsReleased) {
  TempHome home;
  // A second lock_client in the same process is refused, so the lock is not reentrant. The lock
  // file serves only as a marker and stays empty.
  auto first = lock_client();
  ASSERT_TRUE(first) << first.error().chain();
  auto second = lock_client();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(), "hay otro proceso aplicando parches sobre este cliente");
  EXPECT_EQ(std::filesystem::file_size(home.client() / "Taleno-Launcher.lock"), 0u);
  // After release the same file can be locked again, and the size check shows release does not
  // delete it.
  first->release();
  auto third = lock_client();
  EXPECT_TRUE(third);
  EXPECT_EQ(std::filesystem::file_size(home.client() / "Taleno-Launcher.lock"), 0u);
}

// Runs lock_client in a child process; its exit code tells what it got:
// 0 locked, 1 refused as held elsewhere, 2 any other result.
int lock_in_child() {
  // _exit in the child skips atexit handlers and stdio flushes inherited from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = lock_client();
    if (lock) ::_exit(0);
    ::_exit(lock.error().chain() == "hay otro proceso aplicando parches sobre este cliente" ? 1 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClientLock, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  TempHome home;
  auto lock = lock_client();
  ASSERT_TRUE(lock);
  // Another process is refused while the parent holds the lock, and succeeds once it is released.
  EXPECT_EQ(lock_in_child(), 1);
  lock->release();
  EXPECT_EQ(lock_in_child(), 0);
}

}  // namespace
}  // namespace taleno
