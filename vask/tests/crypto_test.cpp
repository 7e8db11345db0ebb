/*
 * Tests the cipher used on GRF entry names and the version 1 table parser. des_round, shuffle and
 * exchange are checked against fixed values. block_steps gives the step for each 8-byte block of a
 * name, and decipher_name_bytes applies them to stored bytes. Names enciphered by the test writer
 * must decipher back to themselves at lengths around those step boundaries. parse_table_v1 is
 * checked for how it derives sizes, offsets and digit counts, for where its record list ends or
 * fails, and for reading a whole archive with 256-byte names.
 */
#include <gtest/gtest.h>

#include <array>

#include "fixture_bytes.hpp"
#include "grf/crypto.hpp"
#include "grf_writer.hpp"
#include "vask/grf.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

// Takes the block by value, runs the round in place and returns it, so fixed inputs stay
// untouched.
std::array<std::uint8_t, 8> round_of(std::array<std::uint8_t, 8> b) {
  crypto::des_round(b);
  return b;
}

Bytes nibble_swapped(Bytes b) {
  // Swaps the two 4-bit halves of each byte, so 0x01 becomes 0x10.
  for (auto& x : b) x = static_cast<std::uint8_t>((x << 4) | (x >> 4));
  return b;
}

}  // namespace

TEST(Cipher, DesRoundMatchesKnownValuesAndIsItsOwnInverse) {
  const std::array<std::uint8_t, 8> zero{};
  const std::array<std::uint8_t, 8> zero_out{0x04, 0x04, 0x01, 0x55, 0x55, 0x01, 0x54, 0x55};
  const std::array<std::uint8_t, 8> seq{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::array<std::uint8_t, 8> seq_out{0x51, 0x76, 0x05, 0x76, 0x98, 0xEA, 0xD9, 0xEB};
  EXPECT_EQ(round_of(zero), zero_out);
  EXPECT_EQ(round_of(seq), seq_out);
  // Running the round on its own output gives back the input, so one function both enciphers and
  // deciphers.
  EXPECT_EQ(round_of(zero_out), zero);
  EXPECT_EQ(round_of(seq_out), seq);
}

TEST(Cipher, ShuffleAndExchangeTable) {
  std::array<std::uint8_t, 8> b{0, 1, 2, 3, 4, 5, 6, 0x2B};
  crypto::shuffle(b);
  // The eighth byte goes through exchange: 0x2B maps to 0x00, a pair checked below.
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{3, 4, 6, 0, 1, 2, 5, 0x00}));
  std::array<std::uint8_t, 8> c{0, 1, 2, 3, 4, 5, 6, 0x41};
  crypto::shuffle(c);
  EXPECT_EQ(c[7], 0x41);
  const std::pair<int, int> pairs[] = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF},
                                       {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
  for (auto [x, y] : pairs) {
    EXPECT_EQ(crypto::exchange(static_cast<std::uint8_t>(x)), y);
    EXPECT_EQ(crypto::exchange(static_cast<std::uint8_t>(y)), x);
  }
  // 0x41 maps to itself, which is why c[7] stays 0x41 after the shuffle.
  EXPECT_EQ(crypto::exchange(0x41), 0x41);
}

TEST(Cipher, WhichBlocksOfA256ByteNameAreTouched) {
  // 256 bytes make 32 blocks of 8.
  auto steps = crypto::block_steps(256);
  ASSERT_EQ(steps.size(), 32u);
  for (std::size_t k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    auto expected = crypto::BlockStep::None;
    // Blocks 0 to 19 get the round, then from 21 to 30 every third block does, and the last block
    // is shuffled.
    if (k < 20 || k == 21 || k == 24 || k == 27 || k == 30) expected = crypto::BlockStep::Round;
    if (k == 31) expected = crypto::BlockStep::Shuffle;
    EXPECT_EQ(steps[k], expected);
  }
  // 424 bytes make 53 blocks; blocks 41 and 52 are shuffled and block 40 is untouched.
  auto long_steps = crypto::block_steps(8 * 53);
  EXPECT_EQ(long_steps[41], crypto::BlockStep::Shuffle);
  EXPECT_EQ(long_steps[52], crypto::BlockStep::Shuffle);
  EXPECT_EQ(long_steps[40], crypto::BlockStep::None);
}

TEST(Cipher, DeciphersFromTheStoredBytes) {
  // Stored bytes whose halves, once exchanged, are the DES test input.
  Bytes stored = nibble_swapped({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x14});
  // The first block, after swapping nibbles, is the round's input seq, and its output is seq_out.
  EXPECT_EQ(crypto::decipher_name_bytes(stored),
            (Bytes{0x51, 0x76, 0x05, 0x76, 0x98, 0xEA, 0xD9, 0xEB, 0x14}));
  // Short names only have their halves exchanged; trailing NULs go.
  EXPECT_EQ(crypto::decipher_name(Bytes{0x16, 0x26, 0x00, 0x00}), "ab");
  EXPECT_EQ(crypto::decipher_name(Bytes{0x00, 0x00}), "");
}

TEST(Cipher, EncipheredNamesRoundTripAtEveryLength) {
  // These lengths cover no block, a partial block, exactly one block, one block plus a byte, and
  // 20, 21, 32 and 53 blocks, around where the step pattern changes.
  for (std::size_t len : {0u, 7u, 8u, 9u, 160u, 168u, 256u, 424u}) {
    Bytes plain;
    for (std::size_t i = 0; i < len; ++i) plain.push_back(static_cast<std::uint8_t>('a' + i % 26));
    EXPECT_EQ(crypto::decipher_name_bytes(encipher_name(plain)), plain) << len;
  }
}

namespace {

// Builds a version 1 table holding one record with flags 3.
Bytes v1_record(std::string_view name, std::uint32_t compressed, std::uint32_t aligned, std::uint32_t real,
                std::uint32_t offset) {
  return grf_table({GrfRecord{cp1252(name), compressed, aligned, real, 3, offset}}, 1);
}

}  // namespace

TEST(TableV1, DerivesSizesOffsetsAndDigitCount) {
  // x.gnd and x.GND are kept as two entries, so names are not folded by case.
  auto t = parse_table_v1(concat({v1_record("data\\a.bmp", 1234, 1240, 5000, 10), v1_record("x.gnd", 77, 80, 9, 0),
                                  v1_record("x.GND", 77, 80, 9, 0), v1_record("ab", 5, 8, 9, 0)}),
                          4);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 4u);
  const GrfEntry& a = t->at("data\\a.bmp");
  EXPECT_EQ(a.compressed_size, 1234u);
  EXPECT_EQ(a.aligned_size, 1240u);
  EXPECT_EQ(a.real_size, 5000u);
  EXPECT_EQ(a.flags, 3);
  // The stored offset 10 gives 56, 46 bytes further on.
  EXPECT_EQ(a.offset, 56u);
  EXPECT_EQ(a.digit_count, 4u);
  EXPECT_EQ(t->at("x.gnd").digit_count, 0u);
  // The digit count depends on the name: it differs between x.gnd and x.GND.
  EXPECT_EQ(t->at("x.GND").digit_count, 2u);
  EXPECT_EQ(t->at("ab").digit_count, 0u);
}

TEST(TableV1, SizesWrapAroundIn32Bits) {
  ByteWriter w;
  w.u32(6).u16(0).u32(0).u32(0).u32(0).u32(10).u8(0).u32(0);  // A = 0, B = 0, real size 10
  // Both stored fields are zero, so the derived sizes wrap around in 32 bits instead of the parse
  // failing.
  auto t = parse_table_v1(w.out, 1);
  ASSERT_TRUE(t);
  const GrfEntry& e = t->at("");
  EXPECT_EQ(e.compressed_size, static_cast<std::uint32_t>(0u - 10u - 715u));
  EXPECT_EQ(e.aligned_size, static_cast<std::uint32_t>(0u - 37579u));
}

TEST(TableV1, WhereTheListEndsAndWhereTheTableFails) {
  const Bytes first = v1_record("first.txt", 1, 1, 1, 0);
  const Bytes second = v1_record("second.txt", 1, 1, 1, 0);
  // Start of the last 21 bytes of the second record, which the cases below treat as its fixed
  // fields.
  const std::size_t second_fields = second.size() - 21;
  struct Case {
    const char* what;
    Bytes table;
    std::int64_t count;
    int entries;  // -1: the table fails
  };
  const Case cases[] = {
      {"count 0 reads nothing", Bytes{1, 2}, 0, 0},
      {"count limits the records", concat({first, second}), 1, 1},
      {"negative count reads everything", concat({first, second}), -5, 2},
      {"1 to 3 bytes left end the list", concat({first, Bytes{1, 2, 3}}), 5, 1},
      {"4 or 5 bytes left fail", concat({first, Bytes{9, 0, 0, 0, 1}}), 5, -1},
      {"name end below 6 fails", concat({first, Bytes{5, 0, 0, 0, 0, 0}}), 5, -1},
      {"name past the end fails", concat({first, Bytes{200, 0, 0, 0, 0, 0, 1}}), 5, -1},
      {"cut inside the fixed fields ends the list",
       concat({first, Bytes(second.begin(), second.begin() + static_cast<long>(second_fields + 4))}), 5, 1},
      {"fewer than 4 bytes of fixed fields fail",
       concat({first, Bytes(second.begin(), second.begin() + static_cast<long>(second_fields + 3))}), 5, -1},
      {"an empty table fails", Bytes{}, 1, -1},
      {"a cut first record fails", Bytes(first.begin(), first.end() - 1), 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = parse_table_v1(c.table, c.count);
    if (c.entries < 0) {
      EXPECT_FALSE(t);
    } else {
      ASSERT_TRUE(t);
      EXPECT_EQ(t->size(), static_cast<std::size_t>(c.entries));
    }
  }
}

TEST(TableV1, ArchiveWith256ByteNames) {
  TempDir dir;
  GrfSpec spec;
  spec.version = 0x103;
  std::string long_a = "data\\" + std::string(247, 'a') + ".bmp";  // 256 bytes
  // The UTF-8 é is two bytes but one windows-1252 byte, so both names are 256 bytes once stored.
  std::string long_b = "data\\" + std::string(246, 'b') + "\xC3\xA9.txt";  // 256 windows-1252 bytes, é inside
  ASSERT_EQ(long_a.size(), 256u);
  spec.files = {GrfFile::stored(long_a, "AAAA"), GrfFile::stored(long_b, "BBBBBB"), GrfFile::stored("c.gat", "C")};
  spec.seed = 4;
  write_file(dir / "old.grf", grf_archive(spec));
  auto archive = open_archive(dir / "old.grf");
  ASSERT_TRUE(archive) << archive.error().display();
  // Version 0x103 splits into major 1 and minor 3.
  EXPECT_EQ(archive->version_major, 1u);
  EXPECT_EQ(archive->version_minor, 3u);
  EXPECT_EQ(archive->file_count, 3);
  EXPECT_EQ(archive->seed, 4u);
  ASSERT_EQ(archive->entries.size(), 3u);
  const GrfEntry* b = find_grf_entry(*archive, long_b);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->real_size, 6u);
  // The blocks are stored uncompressed and in order, so long_b starts after the 4 bytes of "AAAA".
  EXPECT_EQ(b->offset, 46u + 4u);
  auto bytes = read_stored_bytes(*archive, *b);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, to_bytes("BBBBBB"));
  EXPECT_EQ(find_grf_entry(*archive, "c.gat")->digit_count, 0u);
  EXPECT_EQ(find_grf_entry(*archive, long_a)->digit_count, 1u);
}
