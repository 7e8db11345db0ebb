/*
 * Tests how the launcher configuration is built: values embedded in the program, deep copies of
 * them, and an optional TOML override file in the client folder that replaces individual keys.
 * load_config starts from embedded_config and applies the file only if it is read and parsed
 * whole. Any failure keeps every embedded value and logs one warning naming the file.
 * parse_override reads the text, and apply_override writes the result onto a LauncherConfig, so
 * keys absent from the file keep their values. Tables may also be written as arrays, read in field
 * order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "config/launcher_config.hpp"
#include "config/override.hpp"
#include "core/log.hpp"
#include "deploy/settings.hpp"
#include "support/disk_home.hpp"

namespace taleno {
namespace {

using testing::TempHome;
using testing::write_text;

// The embedded URLs are checked by length, prefix and suffix rather than by value. The derived
// plist and patch URLs must be exactly the site URL plus their fixed paths.
TEST(EmbeddedConfig, HoldsTheTableValuesInTheirForms) {
  LauncherConfig c = embedded_config();
  EXPECT_EQ(c.site_url.size(), 20u);
  EXPECT_TRUE(c.site_url.starts_with("http://"));
  EXPECT_EQ(c.plist_url, c.site_url + "/patch-2026/plist.txt");
  // The site's 20 characters plus 21 for '/patch-2026/plist.txt' give 41. The data path adds 17
  // characters, giving 37.
  EXPECT_EQ(c.plist_url.size(), 41u);
  EXPECT_EQ(c.patch_url, c.site_url + "/patch-2026/data/");
  EXPECT_EQ(c.patch_url.size(), 37u);
  EXPECT_EQ(c.default_grf_name, "taleno.grf");
  EXPECT_FALSE(c.in_place);
  EXPECT_TRUE(c.check_integrity);
  EXPECT_TRUE(c.create_grf);
  EXPECT_EQ(c.grf_version, 3u);
  // The third field, exit_on_success, is true for the game program and false for setup.
  EXPECT_EQ(c.play, (ProgramConfig{"Taleno-RO.exe", {}, true}));
  EXPECT_EQ(c.setup, (ProgramConfig{"Setup.exe", {}, false}));
  EXPECT_EQ(c.wine_version.size(), 13u);
  EXPECT_EQ(c.wine_url.size(), 112u);
  EXPECT_TRUE(c.wine_url.ends_with(".tar.xz"));
  // Digests must contain lowercase hex only, so an uppercase letter fails here.
  for (const std::string* digest : {&c.wine_sha256, &c.d3d9_sha256, &c.x87sidecar_sha256})
    EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos) << *digest;
  // Both helper downloads share one 100-character base and differ only in their resource paths.
  EXPECT_EQ(c.d3d9_url.size(), 100u + std::string_view("/Resources/d9vk/d3d9.dll").size());
  EXPECT_TRUE(c.d3d9_url.ends_with("/Resources/d9vk/d3d9.dll"));
  EXPECT_EQ(c.x87sidecar_url.substr(0, 100), c.d3d9_url.substr(0, 100));
  EXPECT_TRUE(c.x87sidecar_url.ends_with("/Resources/x87sidecar/x87sidecar"));
  EXPECT_EQ(c.cliente_url.size(), 55u);
  EXPECT_TRUE(c.cliente_url.ends_with("/downloads/TalenoRO-FullClient.zip"));
  EXPECT_EQ(c.graficos, "dxvk");
  EXPECT_FALSE(c.escritorio_virtual);
  EXPECT_TRUE(c.x87);
  EXPECT_EQ(c.wine_debug, "-all");
  EXPECT_TRUE(c.entorno.empty());
}

TEST(CloneConfig, ChangingTheCopyLeavesTheOriginal) {
  LauncherConfig a = embedded_config();
  a.entorno = {{"A", "1"}};
  a.play.arguments = {"-x"};
  // clone_config must copy the vectors as well. Changing the copy's environment pairs, arguments
  // or URL must leave the original unchanged.
  LauncherConfig b = clone_config(a);
  b.entorno[0].second = "2";
  b.entorno.emplace_back("B", "3");
  b.play.arguments.push_back("-y");
  b.site_url += "/otro";
  EXPECT_EQ(a.entorno, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
  EXPECT_EQ(a.play.arguments, std::vector<std::string>{"-x"});
  EXPECT_EQ(a.site_url, embedded_config().site_url);
}

TEST(LoadConfig, WithoutOverrideFileIsTheEmbeddedConfigAndLogsNothing) {
  TempHome home;
  log::Capture cap;
  // Without the file, the result equals the embedded values and nothing is logged, but the client
  // folder is still created.
  EXPECT_EQ(load_config(), embedded_config());
  EXPECT_TRUE(cap.records().empty());
  EXPECT_TRUE(std::filesystem::is_directory(home.client()));
}

TEST(LoadConfig, WithoutHomeIsTheEmbeddedConfigCreatesAndLogsNothing) {
  TempHome home;
  ::unsetenv("HOME");
  log::Capture cap;
  // Without HOME there is no client folder to look in, so load_config returns the embedded values
  // and creates nothing in the scratch home.
  EXPECT_EQ(load_config(), embedded_config());
  EXPECT_TRUE(cap.records().empty());
  EXPECT_TRUE(std::filesystem::is_empty(home.home()));
}

TEST(LoadConfig, EmptyOverrideFileIsValidAndChangesNothing) {
  TempHome home;
  auto file = home.make_client() / "taleno-launcher.toml";
  // An empty TOML document is valid and sets no key, yet it is still logged as an applied
  // override.
  write_text(file, "");
  log::Capture cap;
  EXPECT_EQ(load_config(), embedded_config());
  EXPECT_TRUE(cap.has(spdlog::level::info, "Configuracion sobreescrita desde " + file.string()));
}

TEST(LoadConfig, OverlaysEveryKindOfKey) {
  TempHome home;
  write_text(home.make_client() / "taleno-launcher.toml", R"(
site_url = "http://10.0.0.1"
plist_url = "http://10.0.0.1/p.txt"
patch_url = "http://10.0.0.1/d"
default_grf_name = "otro.grf"
in_place = true
check_integrity = false
create_grf = false
grf_version = 4294967295
setup = { path = "Instalar.exe" }

[play]
arguments = ["-1", "dos"]

[mac]
cliente_url = "https://x.test/c.zip"
graficos = "integrado"
escritorio_virtual = "Taleno,1024x768"
x87 = false
wine_debug = "warn+all"

[mac.entorno]
B = "2"
A = "1"
"a" = "3"
)");
  // The file uses every form: top-level scalars, an inline table for setup, a [play] table, and
  // [mac] with its environment subtable. grf_version sits at the u32 maximum.
  LauncherConfig c = load_config();
  LauncherConfig want = embedded_config();
  want.site_url = "http://10.0.0.1";
  want.plist_url = "http://10.0.0.1/p.txt";
  want.patch_url = "http://10.0.0.1/d";
  want.default_grf_name = "otro.grf";
  want.in_place = true;
  want.check_integrity = false;
  want.create_grf = false;
  want.grf_version = 4294967295u;
  want.setup.path = "Instalar.exe";
  want.play.arguments = {"-1", "dos"};  // path and exit_on_success keep theirs
  want.cliente_url = "https://x.test/c.zip";
  want.graficos = "integrado";
  want.escritorio_virtual = "Taleno,1024x768";
  want.x87 = false;
  want.wine_debug = "warn+all";
  // Environment pairs come out sorted by key in byte order, uppercase before lowercase, not in
  // file order.
  want.entorno = {{"A", "1"}, {"B", "2"}, {"a", "3"}};
  EXPECT_EQ(c, want);
  EXPECT_EQ(c.play, (ProgramConfig{"Taleno-RO.exe", {"-1", "dos"}, true}));
}

TEST(Override, ArrayFormsOfTheTablesTakeValuesInKeyOrder) {
  // Arrays fill fields by position. An array longer than the struct, like play's fourth item, is
  // accepted and the extra item ignored, while a shorter one is rejected further below.
  auto o = parse_override(R"(
play = ["juego.exe", ["-a"], false, "de mas"]
setup = ["s.exe", [], true]
mac = ["https://c.test/z.zip", "integrado", "", true, "-all", { Z = "1", M = "2" }]
)");
  ASSERT_TRUE(o) << o.error().message();
  LauncherConfig c = embedded_config();
  // The preset values show that the override replaces them: setup's old arguments and a named
  // virtual desktop.
  c.escritorio_virtual = "antes";
  c.setup.arguments = {"viejo"};
  apply_override(std::move(*o), c);
  EXPECT_EQ(c.play, (ProgramConfig{"juego.exe", {"-a"}, false}));
  EXPECT_EQ(c.setup, (ProgramConfig{"s.exe", {}, true}));  // an empty array clears the list
  EXPECT_EQ(c.cliente_url, "https://c.test/z.zip");
  EXPECT_FALSE(c.escritorio_virtual);  // the empty string means no virtual desktop
  // The inline table's keys are sorted too, so M comes before Z.
  EXPECT_EQ(c.entorno, (std::vector<std::pair<std::string, std::string>>{{"M", "2"}, {"Z", "1"}}));
}

TEST(Override, EmptyEntornoTableEmptiesTheList) {
  LauncherConfig c = embedded_config();
  c.entorno = {{"X", "1"}};
  // A present but empty [mac.entorno] table replaces the list with nothing.
  apply_override(*parse_override("[mac.entorno]\n"), c);
  EXPECT_TRUE(c.entorno.empty());
}

// One refused override: the text appended after a valid first line, the error's expected first
// line, and the schema message it must end with.
struct Rejected {
  const char* text;
  const char* first_line;
  const char* message;
};

class OverrideRejected : public ::testing::TestWithParam<Rejected> {};

// The whole file is refused with one warning naming the file, the position
// and the schema's message; nothing of it is applied.
TEST_P(OverrideRejected, WarnsOnceAndKeepsEveryEmbeddedValue) {
  const Rejected& r = GetParam();
  TempHome home;
  auto file = home.make_client() / "taleno-launcher.toml";
  write_text(file, std::string("site_url = \"http://10.9.9.9\"\n") + r.text);
  log::Capture cap;
  EXPECT_EQ(load_config(), embedded_config());
  auto records = cap.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string& warning = records[0].message;
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].target, "taleno_launcher::config");
  // The warning wraps the multi-line parse report in parentheses: the file path, then the report's
  // first line, then its last line. The source excerpt between them is left unchecked.
  std::string head = file.string() + " es ilegible (" + r.first_line + "\n";
  EXPECT_TRUE(warning.starts_with(head)) << warning;
  std::string tail = std::string("\n") + r.message + "\n); se usan los valores embebidos";
  EXPECT_TRUE(warning.ends_with(tail)) << warning;
}

// The cases cover unknown keys at each level, numbers outside u32, values of the wrong type, wrong
// table or list shapes, and arrays too short for their struct. Each position is the column where
// the offending key or value starts.
INSTANTIATE_TEST_SUITE_P(
    Schema, OverrideRejected,
    ::testing::Values(
        Rejected{"wine_url = \"https://x\"\n", "TOML parse error at line 2, column 1",
                 "unknown field `wine_url`, expected one of `site_url`, `plist_url`, `patch_url`, "
                 "`default_grf_name`, `in_place`, `check_integrity`, `create_grf`, `grf_version`, `play`, "
                 "`setup`, `mac`"},
        Rejected{"grf_version = -1\n", "TOML parse error at line 2, column 15",
                 "invalid value: integer `-1`, expected u32"},
        Rejected{"grf_version = 4294967296\n", "TOML parse error at line 2, column 15",
                 "invalid value: integer `4294967296`, expected u32"},
        Rejected{"grf_version = 3.0\n", "TOML parse error at line 2, column 15",
                 "invalid type: floating point `3.0`, expected u32"},
        Rejected{"grf_version = \"3\"\n", "TOML parse error at line 2, column 15",
                 "invalid type: string \"3\", expected u32"},
        Rejected{"in_place = \"true\"\n", "TOML parse error at line 2, column 12",
                 "invalid type: string \"true\", expected a boolean"},
        Rejected{"[mac]\nx87 = \"false\"\n", "TOML parse error at line 3, column 7",
                 "invalid type: string \"false\", expected a boolean"},
        Rejected{"[mac.entorno]\nA = \"1\"\nB = 2\n", "TOML parse error at line 4, column 5",
                 "invalid type: integer `2`, expected a string"},
        Rejected{"[mac]\nentorno = [\"A=1\"]\n", "TOML parse error at line 3, column 11",
                 "invalid type: sequence, expected a map"},
        Rejected{"[play]\narguments = \"-x\"\n", "TOML parse error at line 3, column 13",
                 "invalid type: string \"-x\", expected a sequence"},
        Rejected{"[play]\narguments = [\"-x\", 1]\n", "TOML parse error at line 3, column 20",
                 "invalid type: integer `1`, expected a string"},
        Rejected{"play = \"juego.exe\"\n", "TOML parse error at line 2, column 8",
                 "invalid type: string \"juego.exe\", expected struct ProgramOverride"},
        Rejected{"mac = true\n", "TOML parse error at line 2, column 7",
                 "invalid type: boolean `true`, expected struct MacOverride"},
        Rejected{"[setup]\nruta = \"s.exe\"\n", "TOML parse error at line 3, column 1",
                 "unknown field `ruta`, expected one of `path`, `arguments`, `exit_on_success`"},
        Rejected{"[mac]\nwine_url = \"x\"\n", "TOML parse error at line 3, column 1",
                 "unknown field `wine_url`, expected one of `cliente_url`, `graficos`, `escritorio_virtual`, "
                 "`x87`, `wine_debug`, `entorno`"},
        Rejected{"play = [\"a.exe\", []]\n", "TOML parse error at line 2, column 8",
                 "invalid length 2, expected struct ProgramOverride with 3 elements"},
        Rejected{"mac = [\"u\", \"g\", \"\", true, \"-all\"]\n", "TOML parse error at line 2, column 7",
                 "invalid length 5, expected struct MacOverride with 6 elements"},
        Rejected{"play = [\"a.exe\", [], \"true\"]\n", "TOML parse error at line 2, column 22",
                 "invalid type: string \"true\", expected a boolean"}));

// Syntax faults, duplicate keys included, come from the TOML reader: only the
// first line's form is ours.
TEST(OverrideRejected, SyntaxErrorsGiveTheirPosition) {
  // Each text is invalid at the TOML level. Only the prefix is compared, because the column and
  // the excerpt come from the TOML reader.
  for (auto [text, first] : {std::pair{"in_place = true\nin_place = false\n", "TOML parse error at line 2, column "},
                             std::pair{"site_url = \n", "TOML parse error at line 1, column "},
                             std::pair{"[mac\n", "TOML parse error at line 1, column "}}) {
    auto o = parse_override(text);
    ASSERT_FALSE(o) << text;
    EXPECT_TRUE(o.error().message().starts_with(first)) << o.error().message();
  }
}

TEST(OverrideRejected, UnreadableFilesWarnWithTheReadError) {
  TempHome home;
  auto client = home.make_client();
  auto file = client / "taleno-launcher.toml";
  {
    // A directory at the override path fails when read, and the warning then carries the OS error
    // text with no parse report.
    std::filesystem::create_directory(file);
    log::Capture cap;
    EXPECT_EQ(load_config(), embedded_config());
    EXPECT_TRUE(cap.has(spdlog::level::warn, file.string() + " es ilegible (Is a directory (os error 21)); se usan "
                                                             "los valores embebidos"));
    std::filesystem::remove(file);
  }
  {
    // Bytes that are not UTF-8 are refused before any TOML parsing.
    write_text(file, "site_url = \"http://\xff\xfe\"\n");
    log::Capture cap;
    EXPECT_EQ(load_config(), embedded_config());
    EXPECT_TRUE(cap.has(spdlog::level::warn, file.string() + " es ilegible (stream did not contain valid UTF-8); se "
                                                             "usan los valores embebidos"));
  }
}

// Only a regular file is read, opened without waiting and up to a bound: a
// FIFO, a device or a longer file gets the warning without blocking or
// filling memory. A link to a regular file is still read.
TEST(OverrideRejected, OnlyARegularFileUpToTheBoundIsRead) {
  TempHome home;
  auto client = home.make_client();
  auto file = client / "taleno-launcher.toml";
  const std::string valid = "site_url = \"http://10.9.9.9\"\n";
  // padded(n) makes a file of exactly n bytes: the valid line, then n minus its length minus one
  // '#', then a newline. With the 29-byte valid line, padded(100) is 29 + 70 + 1 bytes.
  auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size() - 1, '#') + "\n"; };
  struct Row {
    std::string name;
    std::function<void()> make;
    std::string error;  // empty: read and applied
  };
  // The bound appears in the warning in decimal.
  const std::string bound = std::to_string(kOverrideMaxBytes);
  // A FIFO and a link to a device must be refused without blocking on open or read. A file one
  // byte over the bound is refused, a file exactly at the bound is read, and a link to a regular
  // file is followed.
  for (const Row& row : std::vector<Row>{
           {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
           {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, "not a regular file"},
           {"over the bound", [&] { write_text(file, padded(kOverrideMaxBytes + 1)); }, "longer than " + bound + " bytes"},
           {"at the bound", [&] { write_text(file, padded(kOverrideMaxBytes)); }, ""},
           {"link to a file", [&] {
              write_text(client / "real.toml", valid);
              std::filesystem::create_symlink(client / "real.toml", file);
            }, ""}}) {
    SCOPED_TRACE(row.name);
    // Each row starts with no file at the path. remove on a missing path only returns false, and
    // on a symlink it removes the link, not its target.
    std::filesystem::remove(file);
    row.make();
    log::Capture cap;
    LauncherConfig c = load_config();
    // An empty error marks a row that must be applied.
    if (row.error.empty()) {
      EXPECT_EQ(c.site_url, "http://10.9.9.9");
      EXPECT_TRUE(cap.has(spdlog::level::info, "Configuracion sobreescrita desde " + file.string()));
    } else {
      EXPECT_EQ(c, embedded_config());
      EXPECT_TRUE(cap.has(spdlog::level::warn,
                          file.string() + " es ilegible (" + row.error + "); se usan los valores embebidos"));
      // A refused file yields exactly one record: the warning.
      EXPECT_EQ(cap.records().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace taleno
