// The loose-file way when a write fails, when names are the launcher's own,
// when a link leads out of the client folder, and when names differ only in
// letter case (Unicode's, not only A-Z).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>

#include "cache/client_dir.hpp"
#include "config/launcher_config.hpp"
#include "core/log.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"
#include "carpeta/launcher_files.hpp"
#include "support/case_folding_folder.hpp"
#include "support/child_text.hpp"
#include "support/disk_fixtures.hpp"
#include "support/disk_home.hpp"

namespace taleno {
namespace {

using taleno::BeneathResolver;
using testing::files_below;
using testing::read_text;
using vask::testing::ThorFile;
using Contents = std::map<std::string, std::string>;

enum class Volume { ext4, case_folding };
void PrintTo(Volume v, std::ostream* os) { *os << (v == Volume::ext4 ? "ext4" : "case-folding"); }

// A client folder, on this machine's file system or on a case-insensitive,
// case-preserving one (as a Mac's default volume), with the patch file
// outside it.
class LooseFiles : public ::testing::TestWithParam<Volume> {
 protected:
  vask::testing::TempDir root;
  std::optional<testing::CaseFoldingFolder> folded;
  std::filesystem::path client = root / "cliente", patch = root / "p.thor";
  LauncherConfig config = embedded_config();

  void SetUp() override {
    if (GetParam() == Volume::case_folding) {
      if (auto why = testing::CaseFoldingFolder::unavailable()) GTEST_SKIP() << *why;
      folded.emplace();
      ASSERT_TRUE(folded->mounted()) << folded->error();
      client = folded->path() / "cliente";
    }
    std::filesystem::create_directories(client);
  }
  // Outside the client folder, on the same volume (where links lead).
  std::filesystem::path beside(const std::string& name) const { return client.parent_path() / name; }

  void put(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    testing::write_bytes(path, vask::testing::to_bytes(content));
  }
  void write_patch(std::vector<ThorFile> files) {
    vask::testing::ThorPatch p{false, "", std::move(files), std::nullopt};
    testing::write_bytes(patch, vask::testing::thor_multiple_files(p));
  }
  // The patch applied in a child whose files may not grow past 4096 bytes:
  // "aplicado", or the error.
  // In a child whose files may not pass 4096 bytes, and which may open at
  // most `open_files` descriptors when that is not 0.
  std::string apply_with_file_limit(rlim_t open_files = 0) {
    return testing::text_from_child([&] {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      struct rlimit limit = {4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
      struct rlimit descriptors;
      if (open_files != 0 && (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 ||
                              (descriptors.rlim_cur = open_files, ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)))
        return std::string("setrlimit failed");
      auto r = apply_thor_patch(patch, config, client);
      return r ? std::string("aplicado") : r.error().chain();
    });
  }
  Result<void> apply(std::vector<ThorFile> files) {
    write_patch(std::move(files));
    return apply_thor_patch(patch, config, client);
  }
  Result<void> apply_with(BeneathResolver how, std::vector<ThorFile> files) {
    write_patch(std::move(files));
    auto thor = vask::open_thor(patch);
    if (!thor) return std::unexpected(Error(thor.error().display()));
    return apply_detail::apply_loose_files(*thor, client, how);
  }
  std::string text(const std::filesystem::path& rel) const { return read_text(client / rel); }
};

// A write that fails part way (here: the file size limit, EFBIG) leaves the
// file it was replacing exactly as it was and nothing beside it; the files
// before it hold their new bytes; the error names the file. Once the limit
// is gone the same patch gives the patched result.
TEST_P(LooseFiles, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old_big(3000, 'v'), new_big(6000, 'n');
  // 250 bytes: its temporary name is cut to fit, between two UTF-8 sequences.
  std::string long_name = "a";
  for (int i = 0; i < 124; ++i) long_name += "\xc3\xa9";
  long_name += "b";
  put(client / "pequeno.txt", "viejo");
  put(client / "data/grande.bin", old_big);
  put(client / "data" / long_name, "viejo");
  std::filesystem::permissions(client / "pequeno.txt", std::filesystem::perms(0640));
  write_patch({{"pequeno.txt", "nuevo"}, {"data\\" + long_name, "nuevo"}, {"data\\grande.bin", new_big}});

  const std::string result = apply_with_file_limit();
  EXPECT_EQ(result, "No se pudo escribir " + (client / "data/grande.bin").string() + ": File too large (os error 27)");
  EXPECT_EQ(files_below(client),
            (Contents{{"pequeno.txt", "nuevo"}, {"data/" + long_name, "nuevo"}, {"data/grande.bin", old_big}}));
  EXPECT_EQ(std::filesystem::status(client / "pequeno.txt").permissions(), std::filesystem::perms(0640));

  auto again = apply_thor_patch(patch, config, client);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(files_below(client),
            (Contents{{"pequeno.txt", "nuevo"}, {"data/" + long_name, "nuevo"}, {"data/grande.bin", new_big}}));
}

// A patch of more files than a batch holds (one batch syncing while the next
// is written) that fails in a late batch: every file before the failing one
// holds its new bytes, it and every one after it their old ones, and no
// temporary is left; the same patch then gives the patched result. Each file
// in a folder of its own, more folders than the process may hold open at
// once: a batch ends where its folders' descriptors would pass its share of
// the limit.
TEST_P(LooseFiles, AFailureAfterSeveralBatchesKeepsTheWalksOrder) {
  constexpr int kFiles = 700, kFailing = 600;
  constexpr rlim_t kOpenFiles = 600;
  auto name = [](int i) { return "data/s" + std::to_string(i) + "/f" + std::to_string(i) + ".txt"; };
  auto fresh = [&](int i) { return i == kFailing ? std::string(6000, 'n') : "nuevo " + std::to_string(i); };
  std::vector<ThorFile> files;
  Contents old_files, new_files;
  for (int i = 0; i < kFiles; ++i) {
    put(client / name(i), "viejo " + std::to_string(i));
    old_files[name(i)] = "viejo " + std::to_string(i);
    new_files[name(i)] = fresh(i);
    std::string entry = name(i);
    std::replace(entry.begin(), entry.end(), '/', '\\');
    files.push_back({entry, fresh(i)});
  }
  write_patch(files);

  const std::string result = apply_with_file_limit(kOpenFiles);
  EXPECT_EQ(result, "No se pudo escribir " + (client / name(kFailing)).string() + ": File too large (os error 27)");
  Contents want = new_files;
  for (int i = kFailing; i < kFiles; ++i) want[name(i)] = old_files[name(i)];
  EXPECT_EQ(files_below(client), want);

  auto again = apply_thor_patch(patch, config, client);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(files_below(client), new_files);
}

// The launcher's own files, in any letter case, are neither written nor
// deleted by a patch, which is refused whole before its first entry.
TEST_P(LooseFiles, TheLaunchersOwnFilesAreRefused) {
  put(client / "taleno-launcher.toml", "patch_url = \"https://propio\"\n");
  put(client / "Taleno-Launcher.dat", "{\"last_patch_index\":7}");
  const Contents before = files_below(client);
  for (const char* name : {"taleno-launcher.toml", "TALENO-LAUNCHER.TOML", "\\Taleno-Launcher.dat",
                           "taleno-launcher.DAT", "Taleno-Patcher.dat", "taleno-launcher.lock",
                           ".taleno-0042.thor.part", ".TALENO-x.PART", "data.grf.journal", "sub\\DATA.GRF.BAK",
                           "data.0x200.Bak", "data.nuevo", "Taleno-Launcher.dat.nuevo", "taleno-launcher.toml\\x.txt",
                           "data.GRF.JOURNAL\\x.txt", "data.grf.journal.ajeno", "DATA.GRF.JOURNAL.AJENO.2"}) {
    for (bool removed : {false, true}) {
      SCOPED_TRACE(std::string(name) + (removed ? " (removed)" : ""));
      auto r = apply({{"primero.txt", "uno"}, {name, removed ? "" : "ajeno", removed}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "El nombre " + std::string(name) +
                                       " es de un archivo del propio launcher en la carpeta del cliente y no se parchea");
      EXPECT_EQ(files_below(client), before);
    }
  }
  // The fixed names count only at the top of the client folder.
  ASSERT_TRUE(apply({{"sub\\Taleno-Launcher.dat", "del juego"}, {"sub\\taleno-launcher.toml.txt", "tambien"}}));
  EXPECT_EQ(text("sub/Taleno-Launcher.dat"), "del juego");
  EXPECT_EQ(text("sub/taleno-launcher.toml.txt"), "tambien");
}

// A launcher's suffix spelt with a letter that a Mac's volume folds to the
// ASCII one (the Kelvin sign is "K" there) is still the launcher's, at any
// depth; windows-1252 has no such letter, so only a name from elsewhere
// (a folder's listing) can hold one.
TEST(LauncherFiles, ASuffixSpeltBeyondAsciiIsTheLaunchers) {
  EXPECT_TRUE(is_launcher_file({"data.grf.ba\u212a"}));
  EXPECT_TRUE(is_launcher_file({"sub", "data.0x200.BA\u212a"}));
  EXPECT_FALSE(is_launcher_file({"data.grf.ba\u212a\u0301"}));
}

// A link inside the client folder that leads out of it carries no write and
// no deletion there, also for folders that would be made on the way; a link
// that is the file itself is replaced, its target left alone. A link that
// stays below the folder is followed where the kernel resolves beneath it;
// one component at a time, every link is refused.
TEST_P(LooseFiles, LinksOutOfTheClientFolderAreNotFollowed) {
  const std::filesystem::path away = beside("fuera");
  put(away / "y.txt", "ajeno");
  std::filesystem::create_directory_symlink(away, client / "data");
  std::filesystem::create_directory_symlink("../" + away.filename().string(), client / "relativo");
  std::filesystem::create_symlink(away / "y.txt", client / "enlace.txt");
  std::filesystem::create_directories(client / "real");
  std::filesystem::create_directory_symlink("real", client / "dentro");
  const std::string refused = ": No se sigue el enlace ";
  const std::string tail = ": puede llevar fuera de la carpeta del cliente";
  for (BeneathResolver how : {BeneathResolver::kernel, BeneathResolver::by_component}) {
    SCOPED_TRACE(how == BeneathResolver::kernel ? "kernel" : "by component");
    log::Capture cap;
    for (const char* name : {"data\\x.txt", "data\\sub\\x.txt", "relativo\\x.txt", "relativo\\sub\\x.txt"}) {
      auto r = apply_with(how, {{name, "nuevo"}});
      ASSERT_FALSE(r) << name;
      const std::string link = std::string(name).substr(0, std::string(name).find('\\'));
      std::string path = (client / name).string();
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(r.error().chain(), "No se pudo escribir " + path + refused + (client / link).string() + tail);
    }
    ASSERT_TRUE(apply_with(how, {{"data\\y.txt", "", true}, {"relativo\\y.txt", "", true}}));
    EXPECT_TRUE(cap.has(spdlog::level::warn, "No se borra " + (client / "data/y.txt").string() + refused +
                                                 (client / "data").string() + tail));
    EXPECT_EQ(files_below(away), (Contents{{"y.txt", "ajeno"}}));
    EXPECT_FALSE(std::filesystem::exists(away / "sub"));  // no folder made there either

    std::filesystem::remove(client / "enlace.txt");
    std::filesystem::create_symlink(away / "y.txt", client / "enlace.txt");
    ASSERT_TRUE(apply_with(how, {{"enlace.txt", "propio"}}));
    EXPECT_FALSE(std::filesystem::is_symlink(client / "enlace.txt"));
    EXPECT_EQ(text("enlace.txt"), "propio");
    EXPECT_EQ(read_text(away / "y.txt"), "ajeno");

    auto inside = apply_with(how, {{"dentro\\z.txt", "z"}});
    if (how == BeneathResolver::kernel) {
      ASSERT_TRUE(inside) << inside.error().chain();
      EXPECT_EQ(text("real/z.txt"), "z");
    } else {
      ASSERT_FALSE(inside);
      EXPECT_FALSE(std::filesystem::exists(client / "real/z.txt"));
    }
    std::filesystem::remove(client / "real/z.txt");
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Where the system refuses openat2 (here a seccomp filter answers ENOSYS, as
// an older kernel does), folders are resolved one component at a time and no
// link is followed, not even one that stays below the client folder.
TEST_P(LooseFiles, WithoutOpenat2NoLinkIsFollowed) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "no seccomp architecture constant for this machine";
#else
  std::filesystem::create_directories(client / "real");
  std::filesystem::create_directory_symlink("real", client / "dentro");
  const std::string result = testing::text_from_child([&] {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      return std::string("seccomp refused");
    if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) return std::string("filter off");
    auto r = apply({{"sub\\w.txt", "w"}, {"dentro\\z.txt", "z"}});
    return r ? std::string("aplicado") : r.error().chain();
  });
  if (result == "seccomp refused") GTEST_SKIP() << "this system allows no seccomp filter";
  EXPECT_EQ(result, "No se pudo escribir " + (client / "dentro/z.txt").string() + ": No se sigue el enlace " +
                        (client / "dentro").string() + ": puede llevar fuera de la carpeta del cliente");
  EXPECT_EQ(files_below(client), (Contents{{"sub/w.txt", "w"}}));
#endif
}

// Two entries that one case-insensitive volume holds as one file: the later
// in the patch wins everywhere, with a warning naming both.
TEST_P(LooseFiles, EntriesEqualWhenCaseIsFoldedAreOneFile) {
  log::Capture cap;
  ASSERT_TRUE(apply({{"data\\A.txt", "primero"}, {"Data\\b.TXT", "b1"}, {"data\\a.txt", "segundo"},
                     {"data\\B.txt", "b2"}, {"data\\otro.txt", "o"}, {"data\\\\otro.txt", "o2"}}));
  EXPECT_EQ(files_below(client), (Contents{{"data/a.txt", "segundo"}, {"data/B.txt", "b2"}, {"data/otro.txt", "o2"}}));
  EXPECT_FALSE(cap.contains("otro.txt"));  // one place spelt alike is no clash
  const std::string rule = " donde no se distinguen mayusculas de minusculas; se aplica ";
  EXPECT_TRUE(cap.has(spdlog::level::warn, "Se salta data\\A.txt: es el mismo archivo que data\\a.txt" + rule +
                                               "data\\a.txt, que va despues en el parche"));
  EXPECT_TRUE(cap.has(spdlog::level::warn, "Se salta Data\\b.TXT: es el mismo archivo que data\\B.txt" + rule +
                                               "data\\B.txt, que va despues en el parche"));
}

// Letters beyond A-Z fold too: windows-1252 names of a patch (Korean names
// read as windows-1252 fill these clients) that a Mac's volume holds as one
// file are one file everywhere, the later in the patch winning; a letter and
// another one stay two files.
TEST_P(LooseFiles, NamesEqualWhenFoldedBeyondAsciiAreOneFile) {
  struct Pair {
    std::string first, last;
    bool one_file;
  };
  const Pair pairs[] = {
      {"data\\\u00c0\u00af.spr", "data\\\u00e0\u00af.spr", true},  // À¯ / à¯
      {"\u00c4rger.txt", "\u00e4RGER.TXT", true},                       // Ä / ä
      {"\u0178.txt", "\u00ff.txt", true},                               // Ÿ / ÿ
      {"\u0160\u0152.txt", "\u0161\u0153.txt", true},                   // ŠŒ / šœ
      {"STRASSE.txt", "stra\u00dfe.txt", true},                          // ß folds to ss
      {"\u00c9.txt", "E.txt", false},                                    // É is no E
      {"\u00b5.txt", "M.txt", false},                                    // µ folds to Greek mu
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.first + " / " + p.last);
    log::Capture cap;
    ASSERT_TRUE(apply({{p.first, "primero"}, {"otro.txt", "o"}, {p.last, "segundo"}}));
    auto place = [](std::string name) {
      std::ranges::replace(name, '\\', '/');
      return name;
    };
    const Contents expected = p.one_file ? Contents{{place(p.last), "segundo"}, {"otro.txt", "o"}}
                                         : Contents{{place(p.first), "primero"}, {place(p.last), "segundo"},
                                                    {"otro.txt", "o"}};
    EXPECT_EQ(files_below(client), expected);
    EXPECT_EQ(cap.has(spdlog::level::warn, "Se salta " + p.first + ": es el mismo archivo que " + p.last +
                                               " donde no se distinguen mayusculas de minusculas; se aplica " + p.last +
                                               ", que va despues en el parche"),
              p.one_file);
    std::filesystem::remove_all(client);
    std::filesystem::create_directories(client);
  }
}

// A file whose place is a folder (on a case-insensitive volume also in
// another case) fails with the path named, and the folder keeps what it holds.
TEST_P(LooseFiles, AFileWhereAFolderIsNamesThePath) {
  const std::string name = GetParam() == Volume::case_folding ? "Data" : "data";
  put(client / "data/x.txt", "x");
  auto r = apply({{name, "archivo"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo escribir " + (client / name).string() + ": Is a directory (os error 21)");
  EXPECT_EQ(files_below(client), (Contents{{"data/x.txt", "x"}}));
}

// Every name the disk would refuse is refused before the first write, the
// entry named: a component longer than the folder's file system takes, a
// file where another entry or the disk needs a folder (letter case folded),
// a folder where a file goes. A file the patch removes first frees its place.
TEST_P(LooseFiles, NamesTheDiskRefusesAreRefusedBeforeTheFirstWrite) {
  put(client / "ocupado", "archivo");
  std::filesystem::create_directories(client / "carpeta/dentro");
  const Contents before = files_below(client);
  const long name_max = ::pathconf(client.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 0);
  // 400 bytes once read: an entry name holds at most 255 windows-1252
  // bytes, and each "é" is two in UTF-8.
  std::string piece;
  for (int i = 0; i < 200; ++i) piece += "\xc3\xa9";
  const auto too_long = [&](const std::string& entry, std::size_t bytes) {
    return "El nombre " + entry + " no cabe en la carpeta del cliente: una de sus partes tiene " +
           std::to_string(bytes) + " bytes y el sistema de archivos admite " + std::to_string(name_max);
  };
  struct Case {
    std::vector<ThorFile> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"primero.txt", "uno"}, {"data\\" + piece + ".txt", "dos"}}, too_long("data\\" + piece + ".txt", 404)},
      {{{"primero.txt", "uno"}, {piece + "\\a.txt", "dos"}}, too_long(piece + "\\a.txt", 400)},
      {{{"primero.txt", "uno"}, {"a", "archivo"}, {"A\\b.txt", "dos"}},
       "No se pudo escribir " + (client / "A/b.txt").string() +
           ": el parche escribe tambien a, que es una de sus carpetas, como archivo"},
      {{{"primero.txt", "uno"}, {"ocupado\\x.txt", "dos"}},
       "No se pudo escribir " + (client / "ocupado/x.txt").string() + ": No se pudo abrir la carpeta " +
           (client / "ocupado").string() + ": Not a directory (os error 20)"},
      {{{"primero.txt", "uno"}, {"carpeta\\dentro", "dos"}},
       "No se pudo escribir " + (client / "carpeta/dentro").string() + ": Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.substr(0, 80));
    auto r = apply(c.files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), c.error);
    EXPECT_EQ(files_below(client), before);
  }
  auto freed = apply({{"ocupado", "", true}, {"ocupado\\x.txt", "dos"}});
  ASSERT_TRUE(freed) << freed.error().chain();
  EXPECT_EQ(text("ocupado/x.txt"), "dos");
}

// Temporaries that an end of the process left anywhere below the client
// folder go at the start of the next loose-file apply, whatever files it
// writes; only regular files of the launcher's own pattern, and nothing
// through a link.
TEST_P(LooseFiles, TemporariesLeftByAnEndOfTheProcessAreRemoved) {
  const std::filesystem::path away = beside("fuera");
  put(away / ".y.txt.nuevo", "de otro sitio");
  put(away / "destino.txt", "destino");
  put(client / ".a.txt.nuevo", "a medias");
  put(client / "data/sub/.b.spr.nuevo", "a medias");
  put(client / "data/.c.nuevo", "a medias");
  put(client / "data/b.txt", "del jugador");
  put(client / "data/.nuevo", "no es del patron");
  put(client / "data/nuevo.nuevo", "no es del patron");
  put(client / "data/.d.txt.nuevo.txt", "no es del patron");
  std::filesystem::create_directories(client / "data/.carpeta.nuevo");
  put(client / "data/.carpeta.nuevo/dentro.txt", "en una carpeta");
  std::filesystem::create_symlink(away / "destino.txt", client / "data/.enlace.nuevo");
  std::filesystem::create_directory_symlink(away, client / "enlace");
  log::Capture cap;
  ASSERT_TRUE(apply({{"otro.txt", "nuevo"}}));
  EXPECT_EQ(files_below(client), (Contents{{"otro.txt", "nuevo"},
                                           {"data/b.txt", "del jugador"},
                                           {"data/.nuevo", "no es del patron"},
                                           {"data/nuevo.nuevo", "no es del patron"},
                                           {"data/.d.txt.nuevo.txt", "no es del patron"},
                                           {"data/.carpeta.nuevo/dentro.txt", "en una carpeta"},
                                           // the link .enlace.nuevo, read through (and named so)
                                           {"../fuera/destino.txt", "destino"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(client / "data/.enlace.nuevo"));
  EXPECT_EQ(files_below(away), (Contents{{".y.txt.nuevo", "de otro sitio"}, {"destino.txt", "destino"}}));
  EXPECT_TRUE(cap.has(spdlog::level::info, "Borrado " + (client / "data/sub/.b.spr.nuevo").string() +
                                               ": quedo de un parcheo cortado"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, LooseFiles, ::testing::Values(Volume::ext4, Volume::case_folding),
                         [](const auto& info) { return info.param == Volume::ext4 ? "Ext4" : "CaseFolding"; });

}  // namespace
}  // namespace taleno
