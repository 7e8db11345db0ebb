// The embedded front end: the table against the folder it was packed from,
// the path fallbacks, decompression and the script digest.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/lookup.hpp"

namespace fs = std::filesystem;
using taleno::assets::Entry;

namespace {

// Whole file as bytes, read in binary mode so no line ending is changed; a file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder the table was packed from, fixed at build time by the TALENO_UI_DIST_DIR definition.
const fs::path kDist = TALENO_UI_DIST_DIR;

// "/assets/" + stem + "-" + an eight-character content hash + extension.
bool is_built_name(std::string_view path, std::string_view stem, std::string_view ext) {
  // For stem "index" and ext ".js" the head is "/assets/index-" (14 characters), so only a
  // 25-character path passes, such as "/assets/index-Ab_c-123.js"; the eight hash characters may
  // be letters, digits, "_" or "-".
  const std::string head = "/assets/" + std::string(stem) + "-";
  if (path.size() != head.size() + 8 + ext.size() || !path.starts_with(head) || !path.ends_with(ext)) return false;
  const std::string_view hash = path.substr(head.size(), 8);
  return std::all_of(hash.begin(), hash.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

TEST(AssetTable, HoldsExactlyTheTenBuiltFilesUnderTheirBuiltNames) {
  const auto table = taleno::assets::entries();
  // The nine built names below plus the start page make ten.
  ASSERT_EQ(table.size(), 10u);
  const std::vector<std::pair<std::string_view, std::string_view>> built = {
      {"assassin-cross", ".png"}, {"barlow-400", ".woff2"},         {"barlow-600", ".woff2"},
      {"crusader", ".png"},       {"index", ".css"},                {"index", ".js"},
      {"jetbrains-mono-400", ".woff2"}, {"marcellus-400", ".woff2"}, {"mvp", ".png"},
  };
  for (const auto& [stem, ext] : built) {
    // Exactly one match per name catches both a missing file and two builds of one file left side
    // by side.
    const auto matches = std::count_if(table.begin(), table.end(), [&](const Entry& e) { return is_built_name(e.path, stem, ext); });
    EXPECT_EQ(matches, 1) << stem << ext;
  }
  EXPECT_NE(taleno::assets::find_exact("/index.html"), nullptr);
  // Strictly increasing paths: the table is sorted, with no path twice.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(AssetTable, DecompressesToTheBytesOfTheBuiltFolder) {
  std::set<std::string> on_disk;
  // Every regular file below the folder, as "/" plus its path relative to the folder with forward
  // slashes, the form that table paths take.
  for (const auto& item : fs::recursive_directory_iterator(kDist)) {
    if (item.is_regular_file()) on_disk.insert("/" + fs::relative(item.path(), kDist).generic_string());
  }
  std::set<std::string> in_table;
  for (const Entry& e : taleno::assets::entries()) {
    in_table.insert(std::string(e.path));
    const auto plain = taleno::assets::decompress(e);
    ASSERT_TRUE(plain.has_value()) << e.path;
    EXPECT_EQ(plain->size(), e.plain_size) << e.path;
    // substr(1) drops the leading "/" so the path joins below kDist instead of replacing it.
    EXPECT_TRUE(*plain == slurp(kDist / std::string(e.path.substr(1)))) << e.path;
  }
  // The same set both ways: no file is left out of the table, and none is in it that the folder
  // lacks.
  EXPECT_EQ(in_table, on_disk);
}

TEST(AssetTable, TextFilesAreStoredCompressed) {
  for (const Entry& e : taleno::assets::entries()) {
    const std::string path(e.path);
    if (path.ends_with(".html") || path.ends_with(".js") || path.ends_with(".css")) {
      // At least two to one: a 1000-byte script must pack into fewer than 500 bytes.
      EXPECT_LT(e.compressed.size() * 2, e.plain_size) << path;
    }
  }
}

TEST(AssetTable, GivesEachFileItsMimeType) {
  for (const Entry& e : taleno::assets::entries()) {
    const std::string ext = fs::path(std::string(e.path)).extension().string();
    // Any extension but the four named is expected to be a PNG, so a new kind of file fails here
    // until it is listed.
    const std::string expected = ext == ".html"    ? "text/html"
                                 : ext == ".js"    ? "text/javascript"
                                 : ext == ".css"   ? "text/css"
                                 : ext == ".woff2" ? "font/woff2"
                                                   : "image/png";
    EXPECT_EQ(e.mime, expected) << e.path;
  }
}

TEST(AssetTable, ScriptDigestIsTheSha256OfTheEmbeddedScript) {
  // sodium_init returns a negative value when the library cannot start, and hashing needs it
  // first.
  ASSERT_EQ(sodium_init() < 0, false);
  const Entry* script = taleno::assets::find_exact(taleno::assets::script_path());
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(std::string(script->path).ends_with(".js"));
  const auto bytes = taleno::assets::decompress(*script);
  ASSERT_TRUE(bytes.has_value());

  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  // Sized for 32 hash bytes in standard base64 with its terminating zero: 44 characters plus one.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  // The digest is a Content-Security-Policy hash source, quotes included, taken over the unpacked
  // bytes, not the stored Brotli ones.
  EXPECT_EQ(taleno::assets::script_digest(), "'sha256-" + std::string(b64) + "'");

  // The page loads exactly this script, and has none of its own inline.
  const auto page = taleno::assets::read("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("src=\"" + std::string(taleno::assets::script_path()) + "\""), std::string::npos);
  // Each "<script" opening, up to its ">", must carry a src attribute; an inline script would not
  // match the one digest.
  for (auto at = page->find("<script"); at != std::string::npos; at = page->find("<script", at + 1)) {
    const std::string tag = page->substr(at, page->find('>', at) - at);
    EXPECT_NE(tag.find(" src="), std::string::npos) << tag;
  }
}

TEST(AssetTable, ReadFallsBackToTheStartPage) {
  const std::string index = *taleno::assets::read("/index.html");
  struct Case {
    std::string path;
    std::string served;
  };
  const std::string script(taleno::assets::script_path());
  // A path without its leading "/" gains it, "/index" gains ".html", and "", "/" or any unknown
  // path gets the start page.
  for (const Case& c : std::vector<Case>{{"", "/index.html"},
                                         {"/", "/index.html"},
                                         {"index.html", "/index.html"},
                                         {"/index", "/index.html"},
                                         {"/art/tema.mp3", "/index.html"},
                                         {"/cuenta/ajustes", "/index.html"},
                                         {script.substr(1), script}}) {
    EXPECT_EQ(taleno::assets::resolve(c.path).path, c.served) << '"' << c.path << '"';
  }
  std::string mime;
  // The fallback also gives the start page's own MIME type, not one guessed from ".mp3".
  const auto music = taleno::assets::read("/art/tema.mp3", &mime);
  ASSERT_TRUE(music.has_value());
  EXPECT_EQ(mime, "text/html");
  EXPECT_EQ(*music, index);
}

// The fallbacks on a table that has every kind of candidate.
TEST(AssetLookup, TriesThePathThenHtmlThenFolderIndexThenStartPage) {
  // Sorted by path as the built table is; the data is empty and the size zero because only the
  // look-up runs.
  const Entry table[] = {
      {"/ayuda.html", "text/html", {}, 0},
      {"/docs/index.html", "text/html", {}, 0},
      {"/index.html", "text/html", {}, 0},
      {"/juego", "application/octet-stream", {}, 0},
      {"/juego.html", "text/html", {}, 0},
  };
  struct Case {
    const char* path;
    const char* served;
  };
  // "/juego" exists itself and wins over "/juego.html"; "/docs" reaches "/docs/index.html", but
  // "/docs/" does not and falls to the start page.
  for (const Case& c : {Case{"/juego", "/juego"}, Case{"/ayuda", "/ayuda.html"}, Case{"ayuda", "/ayuda.html"},
                        Case{"/docs", "/docs/index.html"}, Case{"/docs/", "/index.html"}, Case{"/nada", "/index.html"},
                        Case{"", "/index.html"}}) {
    const Entry* e = taleno::assets::resolve_in(table, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->path, c.served) << '"' << c.path << '"';
  }
  const Entry without_start[] = {{"/otra.html", "text/html", {}, 0}};
  // With no "/index.html" in the table, a path that matches nothing gives nullptr.
  EXPECT_EQ(taleno::assets::resolve_in(without_start, "/nada"), nullptr);
}

TEST(AssetLookup, RefusesCorruptOrShortStreams) {
  const std::string text = "Taleno RO · Launcher";
  // The buffer is sized for the encoder's worst case; size goes in as its capacity and comes back
  // as the bytes written.
  std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, packed.data()));
  packed.resize(size);

  const Entry good{"/t", "text/plain", packed, text.size()};
  EXPECT_EQ(taleno::assets::decompress(good), text);

  // A stated size one byte past what the stream unpacks to is refused, not padded or cut.
  const Entry longer_than_stored{"/t", "text/plain", packed, text.size() + 1};
  EXPECT_EQ(taleno::assets::decompress(longer_than_stored), std::nullopt);

  // Two bytes short: the stream ends before it is complete.
  const std::vector<uint8_t> cut(packed.begin(), packed.end() - 2);
  EXPECT_EQ(taleno::assets::decompress(Entry{"/t", "text/plain", cut, text.size()}), std::nullopt);

  // Bytes that are no Brotli stream at all.
  const std::vector<uint8_t> garbage = {0xff, 0xfe, 0x00, 0x13, 0x37};
  EXPECT_EQ(taleno::assets::decompress(Entry{"/t", "text/plain", garbage, 4}), std::nullopt);
}

}  // namespace
