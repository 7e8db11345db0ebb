/*
 * These tests open archives built byte by byte. Helpers write a header, a table-information block
 * and a zlib-compressed file table into a temporary file, then open that file. The tests check the
 * parsed header fields, the entries found by name, and the exact error text for inputs that must
 * fail. A version-2 table takes its entry count from the count field less the seed and 7; a
 * version-3 table takes the header count as is. Stored offsets come back shifted by the 46-byte
 * header, a table may end before its count, and a name seen twice keeps its later record.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "vask/grf.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

// Later tests show that the fields after the name are compressed size, aligned size, real size,
// flags and stored offset; the defaults 4, 8, 16 and 1 matter only where a test reads them back.
GrfRecord record(std::string_view name, std::uint64_t stored_offset = 0) {
  return GrfRecord{cp1252(name), 4, 8, 16, 1, stored_offset};
}

// A version-2 archive whose table is exactly `table` (inflated), with `count` in the count field.
Bytes v2_with_table(const Bytes& table, std::uint32_t count_field, std::uint32_t seed = 0,
                    std::optional<std::uint32_t> announced = std::nullopt) {
  Bytes z = zlib_compress(table);
  ByteWriter w;
  // Table offset 0 puts the table information straight after the 46-byte header: compressed
  // length, then inflated length, then the stream, so the stream starts at byte 46 + 8.
  w.raw(grf_header_mom(0, seed, count_field, 0x200)).u32(static_cast<std::uint32_t>(z.size()));
  // Without `announced` the true inflated length is written; passing a value lets a test announce
  // a wrong one.
  w.u32(announced.value_or(static_cast<std::uint32_t>(table.size()))).raw(z);
  return w.out;
}


// A version-3 archive whose table is exactly `table` (inflated), counting `count` entries.
Bytes v3_with_table(const Bytes& table, std::uint32_t count, bool corrupt_checksum = false,
                    std::optional<std::uint32_t> announced = std::nullopt) {
  Bytes z = zlib_compress(table);
  // The last bytes of a zlib stream are its Adler-32 trailer, so flipping the final byte keeps the
  // deflate data readable but fails the checksum.
  if (corrupt_checksum) z.back() ^= 0xFF;
  ByteWriter w;
  // Version-3 table information is 12 bytes: a zero word, the compressed length and the announced
  // length. The case with only 11 bytes shows that all 12 are required.
  w.raw(grf_header_eh(0, count, 0x300)).u32(0).u32(static_cast<std::uint32_t>(z.size()));
  w.u32(announced.value_or(static_cast<std::uint32_t>(table.size()))).raw(z);
  return w.out;
}

Result<GrfArchive> open_bytes(const TempDir& dir, const Bytes& bytes) {
  // Every call writes the same file name, so each case replaces the archive of the one before.
  write_file(dir / "a.grf", bytes);
  return open_archive(dir / "a.grf");
}

}  // namespace

TEST(OpenArchive, RoundTripsEveryVersionWritten) {
  TempDir dir;
  // One or more versions from each major that opens: 1.1, 1.2, 2.0, 2.9, 3.0 and 3.255.
  for (std::uint32_t version : {0x101u, 0x102u, 0x200u, 0x209u, 0x300u, 0x3FFu}) {
    SCOPED_TRACE(version);
    GrfSpec spec;
    spec.version = version;
    spec.padding = 3;
    spec.files = {GrfFile::zlib("data\\texture\\\xC3\xA9t\xC3\xA9.bmp", "content one"),
                  GrfFile::stored("data\\b.txt", "stored")};
    spec.files[1].flags = 5;
    auto a = open_bytes(dir, grf_archive(spec));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->version_major, version >> 8);
    EXPECT_EQ(a->version_minor, version & 0xFF);
    EXPECT_EQ(a->file_count, 2);
    ASSERT_EQ(a->entries.size(), 2u);
    const GrfEntry* e = find_grf_entry(*a, "data\\texture\\\xC3\xA9t\xC3\xA9.bmp");
    ASSERT_NE(e, nullptr);
    // File data starts right after the 46-byte header, so a stored offset of 0 reads back as 46.
    EXPECT_EQ(e->offset, 46u);
    EXPECT_EQ(e->real_size, 11u);
    EXPECT_EQ(e->compressed_size, spec.files[0].data.size());
    // Only versions below 2.0 carry a digit count.
    EXPECT_EQ(e->digit_count.has_value(), version < 0x200);
    const GrfEntry* b = find_grf_entry(*a, "data\\b.txt");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flags, 5);
    // The second file follows the first file's data and the 3 padding bytes: 46 + its size + 3.
    EXPECT_EQ(b->offset, 46u + spec.files[0].data.size() + 3);
    EXPECT_EQ(*read_stored_bytes(*a, *b), to_bytes("stored"));
    // Lookup is exact: neither letter case nor the path separator is folded.
    EXPECT_EQ(find_grf_entry(*a, "DATA\\B.TXT"), nullptr);
    EXPECT_EQ(find_grf_entry(*a, "data/b.txt"), nullptr);
  }
}

TEST(OpenArchive, ErrorsOfTheHeaderAndTable) {
  TempDir dir;
  const Bytes good_table = concat({grf_table({record("a")}, 2)});
  // Count field 8 with seed 0 names one record (8 - 0 - 7).
  Bytes bad_stream = v2_with_table(good_table, 8);
  bad_stream[46 + 8] ^= 0xFF;  // the zlib header byte
  struct Case {
    const char* what;
    Bytes file;
    std::string display;
  };
  // A header is 46 bytes, so 45 bytes run out while reading it, while 46 bytes without a signature
  // fail to parse instead. Versions 1.0, 1.4 and 4 are refused, although 1.1 through 3.x open.
  const Case cases[] = {
      {"shorter than a header", Bytes(45, 0), "io error: failed to fill whole buffer"},
      {"no signature", Bytes(46, 'x'), "failed to parse archive: Failed to parse archive (header)"},
      {"version 1.0", grf_header_mom(0, 0, 7, 0x100), "failed to parse archive: Unsupported archive version"},
      {"version 1.4", grf_header_mom(0, 0, 7, 0x104), "failed to parse archive: Unsupported archive version"},
      {"version 4", grf_header_eh(0, 0, 0x400), "failed to parse archive: Unsupported archive version"},
      {"v2 table information missing", grf_header_mom(0, 0, 8, 0x200), "io error: failed to fill whole buffer"},
      {"v3 table information cut", concat({grf_header_eh(0, 1, 0x300), Bytes(11, 1)}),
       "io error: failed to fill whole buffer"},
      {"table stream corrupt", bad_stream,
       "failed to parse archive: Failed to decompress file table: corrupt deflate stream"},
      {"last name without NUL", v2_with_table(concat({good_table, to_bytes("abc")}), 9),
       "failed to parse archive: Failed to parse file table"},
      {"first record cut after its name", v2_with_table(to_bytes(std::string_view("abc\0\1\2", 6)), 8),
       "failed to parse archive: Failed to parse file table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = open_bytes(dir, c.file);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().display(), c.display);
  }
  // A path that does not exist reports the operating system's error text.
  auto missing = open_archive(dir / "missing.grf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
}

TEST(OpenArchive, TablesThatEndEarlyOrSayLittle) {
  TempDir dir;
  const Bytes r1 = grf_table({record("one", 0)}, 2);
  const Bytes r2 = grf_table({GrfRecord{cp1252("two"), 1, 2, 3, 4, 5}}, 2);
  const Bytes r2_again = grf_table({GrfRecord{cp1252("two"), 9, 9, 9, 9, 9}}, 2);
  const Bytes r3 = grf_table({record("three", 0)}, 2);
  struct Case {
    const char* what;
    Bytes file;
    std::size_t entries;
  };
  ByteWriter w;
  // The count field says 93 records (100 - 0 - 7), yet the compressed length is 0 and 50 bytes are
  // announced; the archive still opens, empty.
  w.raw(grf_header_mom(0, 0, 100, 0x200)).u32(0).u32(50);
  // Unlike the failing cases above, each of these opens. A table that ends early keeps the records
  // it has, and a count of 0 (10 - 3 - 7) reads none. The cut case keeps the name "two", its NUL
  // and the first 16 bytes of its record; a cut in a later record only ends the table, while a cut
  // in the first record fails it.
  const Case cases[] = {
      {"v1 table position at the end", grf_header_mom(0, 0, 9, 0x101), 0},
      {"v2 compressed length 0", w.out, 0},
      {"count field 10, seed 3", v2_with_table(concat({r1, r2}), 10, 3), 0},
      {"negative count reads every record", v2_with_table(concat({r1, r2, r3}), 5), 3},
      {"header counts two of three", v2_with_table(concat({r1, r2, r3}), 9), 2},
      {"second record cut after its name",
       v2_with_table(concat({r1, Bytes(r2.begin(), r2.begin() + 4 + 16)}), 10), 1},
      {"same name twice", v2_with_table(concat({r2, r2_again}), 9), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = open_bytes(dir, c.file);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->entries.size(), c.entries);
  }
  // The later record of a repeated name wins: compressed size 9, offset 9 + 46.
  auto twice = open_bytes(dir, v2_with_table(concat({r2, r2_again}), 9));
  EXPECT_EQ(twice->entries.at("two").compressed_size, 9u);
  EXPECT_EQ(twice->entries.at("two").offset, 9u + 46u);
  auto negative = open_bytes(dir, v2_with_table(concat({r1, r2, r3}), 5));
  // The count stays negative, 5 - 0 - 7 = -2, even though all three records were read.
  EXPECT_EQ(negative->file_count, -2);
}

TEST(OpenArchive, HeaderFields) {
  // Event Horizon bytes 14-15 may hold anything; the signature does not fix the version.
  Bytes eh = grf_header_eh(0x1122334455, 3, 0x00010200);
  eh[14] = 0xAB;
  eh[15] = 0xCD;
  auto h = parse_header(eh);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->table_offset, 0x1122334455u);
  EXPECT_EQ(h->file_count, 3);
  // 0x00010200 reads as major 2, minor 0; the byte above them plays no part in either.
  EXPECT_EQ(h->version_major, 2u);
  EXPECT_EQ(h->version_minor, 0u);
  auto mom = parse_header(grf_header_mom(7, 10, 12, 0x301));
  ASSERT_TRUE(mom);
  EXPECT_EQ(mom->seed, 10u);
  // The count field less the seed and 7: 12 - 10 - 7 = -5.
  EXPECT_EQ(mom->file_count, -5);
  EXPECT_EQ(mom->key[0], 1);
  EXPECT_EQ(mom->key[13], 14);
  EXPECT_EQ(mom->version_major, 3u);
}

TEST(DecodeName, WindowsCodePage) {
  // 0x80 and 0x9F decode to the euro sign and Y with diaeresis; 0x81 and 0x8D have no cp1252
  // character and map to the code point of the same number.
  const Bytes high = {0x80, 0x81, 0x8D, 0x9F, 0xE9, 0x41};
  auto s = decode_name(high);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "\u20AC\u0081\u008D\u0178\u00E9A");
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  auto every = decode_name(all);
  ASSERT_TRUE(every);
  EXPECT_EQ(cp1252(*every), all);  // every byte has exactly one character
}

// Tables far longer than the buffer the reader inflates into: records cut at
// every possible place of a buffer's end, and a name longer than the buffer.
TEST(OpenArchive, TablesLongerThanTheReadBuffer) {
  TempDir dir;
  // The name is written in UTF-8; cp1252 turns its é into one table byte.
  const std::string long_name = "data\\" + std::string(700 * 1024, 'x') + "\\\xC3\xA9.bmp";
  auto name_of = [&](std::uint32_t i) {
    if (i == 12345) return long_name;
    // Lengths that vary record by record, some names beyond ASCII.
    return "data\\texture\\" + std::string(i % 61, i % 3 == 0 ? 'a' : 'b') +
           (i % 5 == 0 ? "\\\xE2\x82\xAC\xC3\xBF" : "\\") + std::to_string(i) + ".bmp";
  };
  std::vector<GrfRecord> records;
  std::size_t long_at = 0;  // where the long name's record starts
  for (std::uint32_t i = 0; i < 30000; ++i) {
    records.push_back(GrfRecord{cp1252(name_of(i)), i, i + 1, i + 2, static_cast<std::uint8_t>(i), 1000ull * i});
    // Each version-3 record is its cp1252 name, a NUL and 21 bytes of fields, so long_at sums
    // these for records 0 through 12344.
    if (i < 12345) long_at += records.back().name.size() + 1 + 21;
  }
  const Bytes table = grf_table(records, 3);
  auto a = open_bytes(dir, v3_with_table(table, 30000));
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_EQ(a->entries.size(), 30000u);
  for (std::uint32_t i = 0; i < 30000; ++i) {
    const GrfEntry* e = find_grf_entry(*a, name_of(i));
    ASSERT_NE(e, nullptr) << i;
    ASSERT_EQ(e->compressed_size, i);
    ASSERT_EQ(e->aligned_size, i + 1);
    ASSERT_EQ(e->real_size, i + 2);
    ASSERT_EQ(e->flags, static_cast<std::uint8_t>(i));
    // The stored offset 1000 * i comes back shifted by the 46-byte header.
    ASSERT_EQ(e->offset, 1000ull * i + 46);
  }
  // The archive moves with its names.
  GrfArchive moved = std::move(*a);
  // The real size is i + 2 for i = 12345.
  EXPECT_EQ(find_grf_entry(moved, long_name)->real_size, 12347u);

  // A stream that is corrupt past the records the header counts still fails.
  auto counted = open_bytes(dir, v3_with_table(table, 2));
  ASSERT_TRUE(counted);
  // In version 3 the header count is used as is, so a count of 2 gives two entries.
  EXPECT_EQ(counted->entries.size(), 2u);
  auto corrupt = open_bytes(dir, v3_with_table(table, 2, true));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().display(),
            "failed to parse archive: Failed to decompress file table: corrupt deflate stream");
  // Cut inside the long name, which then has no NUL: the table fails; cut
  // right before it: the records before it are the table.
  Bytes head(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(long_at + 300 * 1024));
  auto cut_long = open_bytes(dir, v3_with_table(head, 30000));
  ASSERT_FALSE(cut_long);
  EXPECT_EQ(cut_long.error().display(), "failed to parse archive: Failed to parse file table");
  head.resize(long_at);
  auto before_long = open_bytes(dir, v3_with_table(head, 30000));
  ASSERT_TRUE(before_long);
  // The header counts 30000, but the table ends after record 12344, and those 12345 records are
  // kept.
  EXPECT_EQ(before_long->entries.size(), 12345u);
}

// A table that inflates to the length its archive announces is read whole,
// its names written over its own records; any other is read as a stream.
// Both give the same entries: names that decode far longer than their
// records (0x80 is three bytes of UTF-8) first, where no record lies behind
// them yet, and among others later; names longer than one scan; an empty
// name; a name met twice.
TEST(OpenArchive, TablesReadWholeAndStreamedGiveTheSameEntries) {
  TempDir dir;
  std::string euros;
  // 300 euro signs take 900 bytes in UTF-8 but only 300 in the cp1252 table.
  for (int i = 0; i < 300; ++i) euros += "\u20AC";
  std::vector<std::pair<std::string, GrfRecord>> expected;  // UTF-8 name, record
  auto add = [&](const std::string& name, std::uint32_t i) {
    expected.emplace_back(name, GrfRecord{cp1252(name), i, i + 1, i + 2, static_cast<std::uint8_t>(i), 77ull * i});
  };
  // The first 80 euro signs, each 3 bytes long.
  const std::string some_euros = euros.substr(0, 80 * 3);
  add(euros, 0);
  add("", 1);
  for (std::uint32_t i = 2; i < 3000; ++i) {
    // The branches give names of many euro signs at the start and again at 1500, shorter euro
    // names for 4 to 11, one 5000-character name at 2000, and accented names elsewhere.
    if (i < 4 || i == 1500) add(euros + "\\" + std::to_string(i), i);
    else if (i < 12) add(some_euros + std::to_string(i), i);
    else if (i == 2000) add("data\\" + std::string(5000, 'x') + ".bmp", i);
    else add("data\\texture\\\u00E9l\u00E9ment\\" + std::to_string(i) + ".bmp", i);
  }
  // Record 3000 has the name of record 17, so 3001 records give 3000 entries.
  add("data\\texture\\\u00E9l\u00E9ment\\17.bmp", 3000);  // replaces record 17
  std::vector<GrfRecord> records;
  for (const auto& [name, r] : expected) records.push_back(r);
  for (const std::uint32_t version : {2u, 3u}) {
    const Bytes table = grf_table(records, version);
    const auto size = static_cast<std::uint32_t>(table.size());
    const auto count = static_cast<std::uint32_t>(records.size());
    auto archive = [&](std::uint32_t announced) {
      // A version-2 count field of count + 7 with seed 0 yields exactly count records.
      return version == 2 ? v2_with_table(table, count + 7, 0, announced) : v3_with_table(table, count, false, announced);
    };
    // The table's exact length, 4096 bytes too many, one byte short, and half.
    for (const std::uint32_t announced : {size, size + 4096, size - 1, size / 2}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", " << announced << " of " << size << " bytes announced");
      auto a = open_bytes(dir, archive(announced));
      ASSERT_TRUE(a) << a.error().display();
      ASSERT_EQ(a->entries.size(), records.size() - 1);
      for (const auto& [name, r] : expected) {
        // Each record's compressed size equals its index i, which serves as its identity here.
        if (r.compressed_size == 17) continue;  // the record named again later
        const GrfEntry* e = find_grf_entry(*a, name);
        ASSERT_NE(e, nullptr) << r.compressed_size;
        EXPECT_EQ(e->name, name);
        EXPECT_EQ(e->aligned_size, r.aligned_size);
        EXPECT_EQ(e->offset, r.stored_offset + 46);
        EXPECT_EQ(e->flags, r.flags);
      }
      EXPECT_EQ(a->entries.at("data\\texture\\\u00E9l\u00E9ment\\17.bmp").compressed_size, 3000u);
    }
  }
}
