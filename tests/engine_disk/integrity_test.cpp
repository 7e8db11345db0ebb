/*
 * Tests the integrity check of THOR patches: reading one checksum value, the CRC-32 against
 * zlib's, the grammar of the name=value list, and verify_patch_integrity on patches written to
 * disk. The VerifyPatch fixture builds each patch from a spec, writes it to one path and verifies
 * it. The Result<bool> separates a list that does not match its entries (false) from a patch or
 * list that cannot be read (an error).
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "patcher/integrity.hpp"
#include "support/disk_fixtures.hpp"

namespace taleno {
namespace {

using testing::RawThorEntry;
using vask::testing::TempDir;
using vask::testing::ThorPatch;

// CRC-32 of "hello" and of "123456789" (the check value of the algorithm).
constexpr std::uint32_t kHello = 0x3610a686;

// The accepted form: any run of lowercase "0x", then an optional '+', then hex digits in either
// case, with any number of leading zeros, fitting 32 bits. "100000000" (2^32) fails, as do "0X",
// '+' before "0x", '-', spaces and an empty digit run.
TEST(IntegrityValue, PrefixesSignAndDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  for (auto [text, value] : {Case{"0x3610a686", kHello}, Case{"3610a686", kHello}, Case{"0x0x0x3610A686", kHello},
                             Case{"+3610a686", kHello}, Case{"0x+3610a686", kHello}, Case{"00000003610a686", kHello},
                             Case{"ffffffff", 0xffffffffu}, Case{"0", 0u},
                             Case{"+0x3610a686", std::nullopt}, Case{"100000000", std::nullopt},
                             Case{"0X3610a686", std::nullopt}, Case{"", std::nullopt}, Case{"0x", std::nullopt},
                             Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{"-1", std::nullopt},
                             Case{" 1", std::nullopt}, Case{"1 ", std::nullopt}, Case{"12g", std::nullopt}}) {
    EXPECT_EQ(parse_integrity_value(text), value) << text;
  }
}

TEST(IntegrityCrc32, SameValuesAsZlib) {
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  // An empty span gives 0, the same start value zlib uses.
  EXPECT_EQ(integrity_crc32({}), 0u);
  EXPECT_EQ(integrity_crc32(bytes("hello")), kHello);
  EXPECT_EQ(integrity_crc32(bytes("123456789")), 0xcbf43926u);
  // Every length and start within a few 64-byte folds, and a large odd run:
  // the vector code's head, body and tail paths.
  std::mt19937 rng(3);
  // A fixed seed makes a failure repeat. The odd size, 1 MiB plus 77, leaves a tail after the last
  // full fold.
  std::vector<std::uint8_t> data((1 << 20) + 77);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  auto zlib_crc = [](std::span<const std::uint8_t> s) {
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), s.data(), s.size()));
  };
  // Starts 0 to 15 shift the alignment, and lengths 0 to 299 cover runs shorter than one 64-byte
  // fold and runs of several folds.
  for (std::size_t start = 0; start < 16; ++start)
    for (std::size_t len = 0; len < 300; ++len) {
      const auto piece = std::span(data).subspan(start, len);
      ASSERT_EQ(integrity_crc32(piece), zlib_crc(piece)) << "start " << start << " length " << len;
    }
  // Starting at byte 5 misaligns the large run's head.
  EXPECT_EQ(integrity_crc32(std::span(data).subspan(5)), zlib_crc(std::span(data).subspan(5)));
}

TEST(IntegrityTable, LineGrammar) {
  auto table = parse_integrity_table(
      "data\\a.txt=0x3610a686\r\n"
      "\t data\\b.txt=1 \n"           // ends trimmed
      "data\\c.txt = 0x1\n"           // value starts with a space: skipped
      "data\\d.txt =2\n"              // the space belongs to the name
      "data\\e.txt=3=ignorado\n"      // text after a second '=' ignored
      "data\\f.txt=4\n"
      "data\\f.txt=5\n"               // the later line wins
      "=6\n"                          // an empty name is a name
      "sin igual\n"
      "\n"
      "Data\\A.TXT=7");
  // Keys keep their case and spaces: "data\\d.txt " ends in a space and "Data\\A.TXT" is its own
  // key. data\\c.txt is absent.
  std::unordered_map<std::string, std::uint32_t> want = {
      {"data\\a.txt", kHello}, {"data\\b.txt", 1}, {"data\\d.txt ", 2}, {"data\\e.txt", 3},
      {"data\\f.txt", 5},      {"", 6},            {"Data\\A.TXT", 7}};
  EXPECT_EQ(table, want);
}

class VerifyPatch : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path patch = dir / "p.thor";

  // Each call overwrites the same patch file, so in a loop every case replaces the last.
  Result<bool> verify(const ThorPatch& p) {
    testing::write_bytes(patch, vask::testing::thor_multiple_files(p));
    return verify_patch_integrity(patch);
  }
  // Next to the list sit a normal entry, an empty entry and one whose third field is true. This
  // lets the cases check each kind.
  static ThorPatch with_list(std::string list) {
    ThorPatch p;
    p.files = {{"data\\a.txt", "hello"}, {"data\\vacio.txt", ""}, {"data\\borrado.bmp", "", true},
               {"data.integrity", std::move(list)}};
    return p;
  }
};

TEST_F(VerifyPatch, OutcomeOfTheList) {
  struct Case {
    const char* list;
    bool valid;
  };
  for (auto [list, valid] : {
           Case{"data\\a.txt=0x3610a686\ndata\\vacio.txt=0\n", true},
           Case{"data\\a.txt=3610A686\r\n", true},
           Case{"", true},
           Case{"basura\n\n = \ndata\\a.txt = 0x1\n", true},    // nothing parses: nothing checked
           Case{"data\\a.txt=0x3610a687\n", false},
           Case{"data\\a.txt=0x1\ndata\\a.txt=0x3610a686\n", true},  // the later line counts
           Case{"data\\A.txt=0x3610a686\n", false},               // names match exactly
           Case{"data\\falta.txt=0\n", false},
           Case{"data\\borrado.bmp=0\n", true},                   // a removed entry reads as empty
           Case{"data\\borrado.bmp=0x3610a686\n", false},
       }) {
    // Reading must succeed, so a false below means a mismatch and never an error.
    auto r = verify(with_list(list));
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, valid) << list;
  }
}

// A patch with no data.integrity entry verifies as true whatever its entries hold.
TEST_F(VerifyPatch, WithoutListAnyContentIsValid) {
  ThorPatch p;
  p.files = {{"data\\a.txt", "hello"}};
  EXPECT_EQ(verify(p), true);
}

// Raw entries declare their inflated sizes. "hello" is 5 bytes but is declared 6, so its correct
// CRC still gives false, not an error. The list's 20 is its true length: 10 name bytes, '=', 8 hex
// digits and '\n'.
TEST_F(VerifyPatch, ListedEntryOfTheWrongInflatedLengthIsNotValid) {
  auto z = vask::testing::zlib_compress("hello");
  auto list = vask::testing::zlib_compress("data\\a.txt=3610a686\n");
  testing::write_bytes(patch, testing::thor_raw(true, "", {RawThorEntry{"data\\a.txt", z, 6},
                                                           RawThorEntry{"data.integrity", list, 20}}));
  EXPECT_EQ(verify_patch_integrity(patch), false);
}

// The list is declared 5 bytes but inflates to 20, so reading the list itself fails. The library's
// message follows the patch prefix.
TEST_F(VerifyPatch, UnreadableListIsAnErrorWithoutCause) {
  auto list = vask::testing::zlib_compress("data\\a.txt=3610a686\n");
  testing::write_bytes(patch, testing::thor_raw(true, "", {RawThorEntry{"data.integrity", list, 5}}));
  auto r = verify_patch_integrity(patch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "El archivo de integridad del parche es invalido: failed to parse archive: Decompressed content is not as "
            "expected");
}

// A missing file and bytes that are no THOR header both fail at opening. The OS or parser message
// is appended to the same prefix.
TEST_F(VerifyPatch, MissingOrDamagedPatchCannotBeOpened) {
  auto r = verify_patch_integrity(dir / "no-existe.thor");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo abrir el parche: io error: No such file or directory (os error 2)");
  testing::write_bytes(patch, vask::testing::to_bytes("no es un parche"));
  r = verify_patch_integrity(patch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "No se pudo abrir el parche: failed to parse archive: Failed to parse THOR header");
}

}  // namespace
}  // namespace taleno
