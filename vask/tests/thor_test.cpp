/*
 * Tests the THOR patch reader by building patch bytes in memory, writing each to a temporary
 * directory and opening it with open_thor, then looking entries up with find_thor_entry and
 * reading them with read_thor_entry. Byte layouts come from the fixture helpers (thor_header,
 * thor_table, ByteWriter, zlib_compress). The offsets poked by hand rely on a header of 32 bytes
 * when the target name is empty, each target byte adding one. Failing opens and reads are checked
 * against the exact display text of their errors.
 */
#include <gtest/gtest.h>

#include "fixture_bytes.hpp"
#include "thor_writer.hpp"
#include "vask/thor.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

// Every call writes to the same name "p.thor", so each open replaces the previous case's file in
// the directory.
Result<ThorArchive> open_bytes(const TempDir& dir, const Bytes& bytes) {
  write_file(dir / "p.thor", bytes);
  return open_thor(dir / "p.thor");
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A multiple-files patch whose table (inflated) is `table`, placed right after the description.
Bytes multi_with_table(const Bytes& table, std::string_view target = "") {
  ByteWriter w;
  w.raw(thor_header(1, 1, kThorMultiple, target));
  const Bytes z = zlib_compress(table);
  // The table is placed after the 4-byte size and the 4-byte offset that are written next, hence
  // the 8. With an empty target this gives 32 + 8 = 40.
  const auto table_offset = static_cast<std::uint32_t>(w.size() + 8);
  w.i32(static_cast<std::int32_t>(z.size())).u32(table_offset).raw(z);
  return w.out;
}

}  // namespace

TEST(Thor, MultipleFilesRoundTrip) {
  TempDir dir;
  ThorPatch p;
  p.target_grf_name = "sub/data.grf";
  p.files = {{"data\\\xC3\xA9t\xC3\xA9.txt", "content \xE2\x82\xAC"}, {"data\\gone.bmp", "", true},
             {"data.integrity", "x=0x1"}, {"empty", ""}};
  auto t = open_bytes(dir, thor_multiple_files(p));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->mode, ThorMode::MultipleFiles);
  EXPECT_TRUE(t->merge_into_grf);
  EXPECT_EQ(t->file_count, 4u);
  EXPECT_EQ(t->target_grf_name, "sub/data.grf");
  ASSERT_EQ(t->entries.size(), 4u);
  // The removal record carries no data, so offset and both sizes stay 0 and the last field, the
  // removal mark, is set.
  EXPECT_EQ(*find_thor_entry(*t, "data\\gone.bmp"), (ThorEntry{"data\\gone.bmp", 0, 0, 0, true}));
  EXPECT_EQ(text(*read_thor_entry(*t, "data\\\xC3\xA9t\xC3\xA9.txt")), "content \xE2\x82\xAC");
  EXPECT_EQ(text(*read_thor_entry(*t, "data.integrity")), "x=0x1");
  EXPECT_EQ(text(*read_thor_entry(*t, "empty")), "");
  // Lookup is case-sensitive: the upper-case spelling of a stored name finds nothing.
  EXPECT_EQ(find_thor_entry(*t, "DATA.INTEGRITY"), nullptr);
  EXPECT_TRUE(read_thor_entry(*t, "missing").error().is<EntryNotFound>());
}

TEST(Thor, SingleFile) {
  TempDir dir;
  ThorPatch p;
  p.merge_into_grf = false;
  p.target_grf_name = "abc";
  p.files = {{"data\\one.txt", "only file"}};
  auto t = open_bytes(dir, thor_single_file(p));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->mode, ThorMode::SingleFile);
  EXPECT_FALSE(t->merge_into_grf);
  ASSERT_EQ(t->entries.size(), 1u);
  const ThorEntry& e = t->entries.at("data\\one.txt");
  // With an empty target, 32 header bytes plus a flag byte, two 4-byte sizes and the name's length
  // byte make 42. The target "abc" adds 3 and the 12-byte name adds 12, so the data starts at 57.
  EXPECT_EQ(e.offset, 42u + 3u + 12u);
  EXPECT_EQ(e.real_size, 9);
  EXPECT_EQ(text(*read_thor_entry(*t, "data\\one.txt")), "only file");
}

TEST(Thor, HeaderFlag) {
  TempDir dir;
  for (auto [flag, merge] : {std::pair{0, false}, {1, true}, {2, false}}) {
    Bytes b = multi_with_table(thor_table({ThorRecord{"a", 1}}));
    // Byte 24 holds the merge flag. Only the value 1 sets merge_into_grf, so 2 counts as not
    // merging.
    b[24] = static_cast<std::uint8_t>(flag);
    auto t = open_bytes(dir, b);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->merge_into_grf, merge) << flag;
  }
}

TEST(Thor, OpenErrors) {
  TempDir dir;
  const Bytes sig = to_bytes(kThorSignature);
  const std::string header_error = "failed to parse archive: Failed to parse THOR header";
  Bytes bad_table = multi_with_table(thor_table({ThorRecord{"a", 1}}));
  // With an empty target the compressed table starts at 32 + 8 = 40, so this flips the first zlib
  // header byte.
  bad_table[40] ^= 0xFF;  // the zlib header of the table
  ByteWriter negative;
  negative.raw(thor_header(1, 1, kThorMultiple, "")).i32(-1).u32(40);
  ByteWriter zero_offset;
  zero_offset.raw(thor_header(1, 1, kThorMultiple, "")).i32(10).u32(0);
  ByteWriter in_header;
  // With the 2-byte target the description ends at 42, so offset 41 points inside it.
  in_header.raw(thor_header(1, 1, kThorMultiple, "ab")).i32(10).u32(41);
  ByteWriter single_short;
  single_short.raw(thor_header(1, 1, kThorSingle, "")).u8(0).i32(1).i32(1);
  ByteWriter single_name_cut;
  single_name_cut.raw(thor_header(1, 1, kThorSingle, "")).u8(0).i32(1).i32(1).u8(5).str("abc");
  // A NUL inside a name: no GRF table could hold it, as a path it names another file.
  ByteWriter single_nul;
  single_nul.raw(thor_header(1, 1, kThorSingle, "")).u8(0).i32(1).i32(1).u8(3).raw(Bytes{'x', 0, 'y'}).u8(0);
  ByteWriter nul_record;
  // A table record is laid out as a length byte, the name, a flags byte, a u32 offset and two i32
  // sizes. This one is complete except for the NUL inside its name.
  nul_record.u8(3).raw(Bytes{'x', 0, 'y'}).u8(0).u32(100).i32(5).i32(6);
  struct Case {
    const char* what;
    Bytes file;
    std::string display;
  };
  // A patch that opens but for its target name.
  auto with_target = [](std::string_view target) { return multi_with_table(thor_table({ThorRecord{"a", 1}}), target); };
  const Case cases[] = {
      {"empty file", {}, header_error},
      {"other signature", concat({to_bytes("ASSF (C) 2008 Kurtel DEV"), Bytes(20, 0)}), header_error},
      {"31 bytes", concat({sig, Bytes(7, 0)}), header_error},
      {"target name not UTF-8", thor_header(1, 0, kThorMultiple, "\xE9"), header_error},
      // Every path built from the target (archive, journal, backup) would be
      // cut at a NUL and so name the archive itself; a control character
      // names no archive a server means.
      {"NUL in the target name", with_target(std::string("data.grf\0x", 10)), header_error},
      {"NUL ending the target name", with_target(std::string("data.grf\0", 9)), header_error},
      {"line feed in the target name", with_target("data.grf\n"), header_error},
      {"unit separator in the target name", with_target("da\x1Fta.grf"), header_error},
      {"DEL in the target name", with_target("data\x7F.grf"), header_error},
      {"C1 control in the target name", with_target("data\xC2\x85.grf"), header_error},
      {"mode 0x22", thor_header(1, 0, 0x22, ""), "failed to parse archive: Invalid THOR header mode"},
      {"single file, nothing after the header", thor_header(1, 0, kThorSingle, ""),
       "failed to parse archive: Failed to parse THOR file table"},
      {"single file, sizes cut", single_short.out, "failed to parse archive: Failed to parse THOR file entry"},
      {"single file, name cut", single_name_cut.out, "failed to parse archive: Failed to parse THOR file entry"},
      {"multiple files, description cut", concat({thor_header(1, 0, kThorMultiple, ""), Bytes(7, 0)}),
       "failed to parse archive: Failed to parse THOR file table"},
      {"table offset 0", zero_offset.out, "failed to parse archive: Invalid THOR file table offset"},
      {"table offset inside the description", in_header.out, "failed to parse archive: Invalid THOR file table offset"},
      {"table size with the top bit set", negative.out, "failed to parse archive: Invalid THOR file table size"},
      {"table does not inflate", bad_table, "io error: corrupt deflate stream"},
      {"last name longer than the table", multi_with_table(concat({thor_table({ThorRecord{"a", 1}}), Bytes{9, 'x'}})),
       "failed to parse archive: Failed to parse THOR file entries"},
      {"first record cut after its name", multi_with_table(Bytes{1, 'a'}),
       "failed to parse archive: Failed to parse THOR file entries"},
      {"single file, NUL in the name", single_nul.out, "failed to parse archive: Failed to parse THOR file entry"},
      {"NUL in a later name", multi_with_table(concat({thor_table({ThorRecord{"a", 0, 100, 5, 6}}), nul_record.out})),
       "failed to parse archive: Failed to parse THOR file entries"},
  };
  // SCOPED_TRACE names the case, so a failing assertion says which malformed file produced it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = open_bytes(dir, c.file);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), c.display);
  }
  Bytes long_target = thor_header(1, 0, kThorMultiple, "abcdef");
  // Dropping two bytes leaves the 6-byte target name running past the end of the file.
  long_target.resize(long_target.size() - 2);
  EXPECT_EQ(open_bytes(dir, long_target).error().display(), header_error);
  // A missing file reports the operating system's error text through the io error prefix.
  EXPECT_EQ(open_thor(dir / "missing.thor").error().display(), "io error: No such file or directory (os error 2)");
}

// Spaces, letters beyond ASCII and the no-break space are no control characters.
TEST(Thor, PrintableTargetNamesOpen) {
  TempDir dir;
  // The cases cover a plain space, accented letters, the no-break space encoded as C2 A0 and a
  // three-byte euro sign after a slash. All of them must pass the control-character check and come
  // back unchanged.
  for (std::string_view target : {"mis datos.grf", "d\xC3\xA1tos.grf", "data\xC2\xA0.grf", "sub/\xE2\x82\xAC.grf"}) {
    auto t = open_bytes(dir, multi_with_table(thor_table({ThorRecord{"a", 1}}), target));
    ASSERT_TRUE(t) << target << ": " << t.error().display();
    EXPECT_EQ(t->target_grf_name, target);
  }
}

TEST(Thor, TablesThatEndEarly) {
  TempDir dir;
  ByteWriter zero_size;
  // A table size of 0 opens with no entries, while file_count still reports the 99 given in the
  // header.
  zero_size.raw(thor_header(1, 99, kThorMultiple, "")).i32(0).u32(40);
  auto none = open_bytes(dir, zero_size.out);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->file_count, 99u);

  // ThorRecord fields run name, flags, offset, compressed size, real size. ThorEntry holds name,
  // compressed size, real size, offset and the removal mark, so {"a", 2, 200, 7, 8} becomes {"a",
  // 7, 8, 200, false}.
  const Bytes full = thor_table({ThorRecord{"a", 0, 100, 5, 6}, ThorRecord{"gone", 1}, ThorRecord{"a", 2, 200, 7, 8}});
  auto dup = open_bytes(dir, multi_with_table(full));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->entries.size(), 2u);
  EXPECT_EQ(dup->entries.at("a"), (ThorEntry{"a", 7, 8, 200, false}));  // the second record wins
  // The last record ends right after its flags byte: dropped.
  auto cut = open_bytes(dir, multi_with_table(concat({thor_table({ThorRecord{"a", 0, 100, 5, 6}}), Bytes{1, 'b', 0}})));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->entries.size(), 1u);
  auto no_flags = open_bytes(dir, multi_with_table(concat({thor_table({ThorRecord{"a", 0, 100, 5, 6}}), Bytes{1, 'b'}})));
  ASSERT_TRUE(no_flags);
  EXPECT_EQ(no_flags->entries.size(), 1u);
}

TEST(Thor, ReadEntryChecksItsLength) {
  TempDir dir;
  const Bytes z = zlib_compress("0123456789");
  ByteWriter w;
  w.raw(thor_header(1, 5, kThorMultiple, ""));
  // The compressed data sits right after the table size and table offset, at 40. The table itself
  // follows the data.
  const auto data = static_cast<std::uint32_t>(w.size() + 8);
  const auto zs = static_cast<std::int32_t>(z.size());
  // Every record points at the same compressed "0123456789" and varies only the size claims,
  // offset or truncation.
  const Bytes table = zlib_compress(thor_table({
      ThorRecord{"ok", 0, data, zs, 10},
      ThorRecord{"short", 0, data, zs, 11},
      ThorRecord{"long", 0, data, zs, 9},
      ThorRecord{"cut", 0, data, zs - 6, 10},
      ThorRecord{"corrupt", 0, data + 2, zs - 2, 10},
      ThorRecord{"negative", 0, data, -5, 10},
      ThorRecord{"past the end", 0, data, 0x7FFFFFFF, 10},
      ThorRecord{"claims 2 GiB", 0, data, zs, 0x7FFFFFFF},
      ThorRecord{"no checksum", 0, data, zs - 4, 10},
  }));
  w.i32(static_cast<std::int32_t>(table.size())).u32(data + static_cast<std::uint32_t>(z.size()));
  w.raw(z).raw(table);
  auto t = open_bytes(dir, w.out);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(text(*read_thor_entry(*t, "ok")), "0123456789");
  // The compressed size reaching past the file's end is cut to what is there, and the full stream
  // still inflates to 10 bytes.
  EXPECT_EQ(text(*read_thor_entry(*t, "past the end")), "0123456789");  // reads what the file holds
  // A stream that lacks its Adler-32 but yields the whole content, as zlib's
  // lenient end has always taken it.
  EXPECT_EQ(text(*read_thor_entry(*t, "no checksum")), "0123456789");
  const std::string mismatch = "failed to parse archive: Decompressed content is not as expected";
  // A real size one byte above (11) or below (9) what the stream yields fails as a mismatch rather
  // than padding or truncating.
  EXPECT_EQ(read_thor_entry(*t, "short").error().display(), mismatch);
  EXPECT_EQ(read_thor_entry(*t, "long").error().display(), mismatch);
  // Losing 6 compressed bytes cuts into the deflate data itself, so fewer than 10 bytes come out.
  // Losing only the 4-byte checksum, as in the previous case, still succeeds.
  EXPECT_EQ(read_thor_entry(*t, "cut").error().display(), mismatch);
  EXPECT_EQ(read_thor_entry(*t, "claims 2 GiB").error().display(), mismatch);
  // Starting 2 bytes in skips the zlib header, so the inflater fails instead of returning short
  // output.
  EXPECT_EQ(read_thor_entry(*t, "corrupt").error().display(), "io error: corrupt deflate stream");
  // A negative compressed size is refused before any read, with its own error rather than the
  // mismatch.
  EXPECT_EQ(read_thor_entry(*t, "negative").error().display(), "failed to parse archive: Invalid THOR entry size");
}
