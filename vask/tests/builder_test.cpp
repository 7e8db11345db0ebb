/*
 * Exercises GrfBuilder, which writes a GRF archive block by block and then its table and header. A
 * builder comes from open_builder_output on a new or existing file, in which case it starts at
 * that file's end, or from builder_from_archive, which edits an archive in place.
 * import_thor_entry and import_grf_entry place stored bytes through the builder's allocator;
 * remove_builder_entry and replacement give space back to it. finish_archive writes the table and
 * the real header over the 46-byte placeholder, and dropping the builder finishes it too. The
 * tests check exact bytes, round trips through open_archive, free space, refusals and write
 * failures.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "fixture_bytes.hpp"
#include "grf/zlib_stream.hpp"
#include "grf_writer.hpp"
#include "thor_writer.hpp"
#include "vask/builder.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

// Copies len bytes starting at from; the caller keeps from + len within b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t len) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + len));
}

// Writes a multi-file THOR patch under dir/name and opens it again, so each test reads entries the
// way the library stores them; a different name keeps several patches in one folder.
ThorArchive patch(const TempDir& dir, std::vector<ThorFile> files, std::string name = "p.thor") {
  ThorPatch p;
  p.files = std::move(files);
  write_file(dir / name, thor_multiple_files(p));
  auto t = open_thor(dir / name);
  EXPECT_TRUE(t) << t.error().display();
  return std::move(*t);
}

// Creates a fresh file and opens a builder on it; minor defaults to 0, giving versions 0x200 or
// 0x300.
GrfBuilder new_builder(const std::filesystem::path& path, std::uint32_t major, std::uint32_t minor = 0) {
  auto b = open_builder_output(*File::create(path), major, minor);
  EXPECT_TRUE(b) << b.error().display();
  return std::move(*b);
}

// Inflates only the first compressed_size stored bytes, because the stored block can run on to
// aligned_size with padding; the returned "<missing>" and "<corrupt>" strings keep assertion
// failures readable.
std::string content_of(const GrfArchive& a, std::string_view name) {
  const GrfEntry* e = find_grf_entry(a, name);
  if (e == nullptr) return "<missing>";
  Bytes stored = *read_stored_bytes(a, *e);
  auto inflated = zlib::inflate(std::span(stored).first(e->compressed_size));
  if (!inflated) return "<corrupt>";
  return std::string(inflated->bytes.begin(), inflated->bytes.end());
}

// Bytes that do not compress much.
std::string noise(int n) {
  std::string s;
  // Multiplying by 37 modulo 251 gives a sequence that repeats only every 251 bytes.
  for (int i = 0; i < n; ++i) s += static_cast<char>(i * 37 % 251);
  return s;
}

}  // namespace

// With no entries, the table is a zlib stream of zero bytes, and the header's table position is 0,
// relative to the end of the 46-byte header.
TEST(Builder, EmptyArchivesByteForByte) {
  TempDir dir;
  const Bytes empty_stream = zlib_compress(Bytes{});
  {
    GrfBuilder b = new_builder(dir / "v3.grf", 3);
    ASSERT_TRUE(finish_archive(b));
  }
  ByteWriter v3;
  v3.raw(grf_header_eh(0, 0, 0x300));
  // Version 3 puts an extra zero u32 before the compressed and real table sizes; the real size
  // here is 0.
  v3.u32(0).u32(static_cast<std::uint32_t>(empty_stream.size())).u32(0).raw(empty_stream);
  EXPECT_EQ(read_file(dir / "v3.grf"), v3.out);
  {
    // The builder is never finished by hand; its destruction writes the table and header.
    GrfBuilder b = new_builder(dir / "v2.grf", 2);
  }  // the drop finishes it
  ByteWriter v2;
  // Version 2 has no leading zero u32 and goes straight to the compressed and real sizes.
  v2.raw(grf_header_mom(0, 0, 7, 0x200)).u32(static_cast<std::uint32_t>(empty_stream.size())).u32(0).raw(empty_stream);
  EXPECT_EQ(read_file(dir / "v2.grf"), v2.out);
}

TEST(Builder, TableAndHeaderByteForByte) {
  TempDir dir;
  // The UTF-8 é in the name must reach the table as its single windows-1252 byte, which cp1252()
  // produces for the expected record.
  ThorArchive t = patch(dir, {{"data\\\xC3\xA9.txt", "hello hello"}});
  const Bytes stored = *read_thor_stored_bytes(t, t.entries.begin()->second);
  for (std::uint32_t major : {2u, 3u}) {
    SCOPED_TRACE(major);
    {
      GrfBuilder b = new_builder(dir / "a.grf", major, 1);
      ASSERT_TRUE(import_thor_entry(b, t, "data\\\xC3\xA9.txt"));
      ASSERT_TRUE(finish_archive(b));
    }
    const Bytes file = read_file(dir / "a.grf");
    // The one block follows the header directly, so the table starts at 46 + stored size; the
    // header stores this minus 46.
    const std::size_t table_pos = 46 + stored.size();
    // Compressed and aligned sizes both equal the stored size; the real size is 11, the length of
    // "hello hello"; flags 1, offset 0.
    const Bytes table = grf_table({GrfRecord{cp1252("data\\\xC3\xA9.txt"), static_cast<std::uint32_t>(stored.size()),
                                             static_cast<std::uint32_t>(stored.size()), 11, 1, 0}},
                                  major);
    const Bytes z = zlib_compress(table);
    ByteWriter expected;
    if (major == 3) {
      // Minor 1 makes the version 0x301 here and 0x201 below.
      expected.raw(grf_header_eh(table_pos - 46, 1, 0x301)).raw(stored);
      expected.u32(0).u32(static_cast<std::uint32_t>(z.size())).u32(static_cast<std::uint32_t>(table.size())).raw(z);
    } else {
      expected.raw(grf_header_mom(static_cast<std::uint32_t>(table_pos - 46), 0, 8, 0x201)).raw(stored);
      expected.u32(static_cast<std::uint32_t>(z.size())).u32(static_cast<std::uint32_t>(table.size())).raw(z);
    }
    EXPECT_EQ(file, expected.out);
  }
}

TEST(Builder, RoundTripFromPatchesAndArchives) {
  TempDir dir;
  GrfSpec src_spec;
  src_spec.version = 0x200;
  src_spec.padding = 5;
  // The source has padding 5, old.txt has an aligned size 5 bytes larger than its data, and
  // kept.bmp has flags 3, so the copy has to carry these fields through unchanged.
  src_spec.files = {GrfFile::zlib("data\\old.txt", "old content"), GrfFile::zlib("data\\kept.bmp", "kept")};
  src_spec.files[0].aligned_size = static_cast<std::uint32_t>(src_spec.files[0].data.size() + 5);
  src_spec.files[1].flags = 3;
  write_file(dir / "src.grf", grf_archive(src_spec));
  auto src = open_archive(dir / "src.grf");
  ASSERT_TRUE(src);
  // The patch also holds data\old.txt, but only data\new.txt is imported, so the archive's "old
  // content" must survive.
  ThorArchive t = patch(dir, {{"data\\new.txt", std::string(5000, 'n')}, {"data\\old.txt", "patched"}});
  for (std::uint32_t major : {2u, 3u}) {
    SCOPED_TRACE(major);
    {
      GrfBuilder b = new_builder(dir / "out.grf", major);
      // GRF imports copy the stored block and its sizes, flags and aligned size unchanged; the
      // loop below compares each of them.
      for (const auto& [name, e] : src->entries) ASSERT_TRUE(import_grf_entry(b, *src, name));
      ASSERT_TRUE(import_thor_entry(b, t, "data\\new.txt"));
      ASSERT_TRUE(finish_archive(b));
    }
    auto out = open_archive(dir / "out.grf");
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->version_major, major);
    ASSERT_EQ(out->entries.size(), 3u);
    for (const auto& [name, e] : src->entries) {
      const GrfEntry* copy = find_grf_entry(*out, name);
      ASSERT_NE(copy, nullptr) << name;
      EXPECT_EQ(copy->compressed_size, e.compressed_size);
      EXPECT_EQ(copy->real_size, e.real_size);
      EXPECT_EQ(copy->flags, e.flags);
      EXPECT_EQ(copy->aligned_size, e.aligned_size);
      EXPECT_EQ(*read_stored_bytes(*out, *copy), *read_stored_bytes(*src, e));
    }
    EXPECT_EQ(content_of(*out, "data\\old.txt"), "old content");
    EXPECT_EQ(content_of(*out, "data\\new.txt"), std::string(5000, 'n'));
    // A THOR import is written with flags 1.
    EXPECT_EQ(find_grf_entry(*out, "data\\new.txt")->flags, 1);
  }
}

// Stored bytes are copied file to file: in the kernel on one file system,
// through memory across two (tmpfs to the temporary folder refuses the
// kernel copy). Either way the output holds what read_stored_bytes reads,
// including entries cut by the end of the source or lying beyond it.
TEST(Builder, ImportCopiesStoredBytesFileToFile) {
  TempDir out_dir;
  std::vector<std::filesystem::path> parents = {out_dir.path()};
  // /dev/shm, where present, puts the source on another file system so the copy goes through
  // memory instead of the kernel.
  if (std::filesystem::is_directory("/dev/shm")) parents.push_back("/dev/shm");
  const std::string data = noise(300000);
  // Fields are name, compressed, aligned, real, flags and offset; offsets count from the end of
  // the 46-byte header, where the 300000 data bytes start.
  const std::vector<GrfRecord> records = {
      {cp1252("whole"), 10, 200000, 11, 1, 0},
      {cp1252("cut"), 10, 0xFFFFFFF0u, 11, 1, 200000},  // claims far past the end of the file
      {cp1252("beyond"), 10, 64, 11, 1, std::uint64_t{1} << 40},
      {cp1252("empty"), 0, 64, 0, 1, 5},
  };
  const Bytes table = grf_table(records, 3);
  const Bytes packed = zlib_compress(table);
  ByteWriter info;
  info.u32(0).u32(static_cast<std::uint32_t>(packed.size())).u32(static_cast<std::uint32_t>(table.size()));
  // The header's table position is data.size(), so the info fields and the table follow the data.
  const Bytes archive = concat({grf_header_eh(data.size(), 4, 0x300), to_bytes(data), info.out, packed});
  for (const auto& parent : parents) {
    SCOPED_TRACE(parent.string());
    TempDir src_dir(parent);
    write_file(src_dir / "src.grf", archive);
    auto src = open_archive(src_dir / "src.grf");
    ASSERT_TRUE(src) << src.error().display();
    // The output file already holds these bytes; the builder starts after them and must leave them
    // alone.
    const Bytes prefix = to_bytes("not an archive");
    write_file(out_dir / "out.bin", prefix);
    auto b = open_builder_output(*File::open_read_write(out_dir / "out.bin"), 3, 0);
    ASSERT_TRUE(b);
    for (const auto& [name, e] : src->entries) ASSERT_TRUE(import_grf_entry(*b, *src, name)) << name;
    ASSERT_TRUE(finish_archive(*b));
    const Bytes out = read_file(out_dir / "out.bin");
    EXPECT_EQ(slice(out, 0, prefix.size()), prefix);
    for (const auto& [name, e] : src->entries) {
      SCOPED_TRACE(name);
      // An entry with real size 0 gets no bytes copied, whatever its compressed and aligned sizes
      // say.
      const Bytes expected = e.real_size == 0 ? Bytes{} : *read_stored_bytes(*src, e);
      const GrfBuilderEntry& copy = b->entries.find(name)->second;
      EXPECT_EQ(copy.aligned_size, expected.size());
      EXPECT_EQ(copy.compressed_size, e.compressed_size);
      // Builder offsets are relative to the builder's start, so the prefix length is added to find
      // the block in the file.
      EXPECT_EQ(slice(out, prefix.size() + copy.offset, copy.aligned_size), expected);
    }
    EXPECT_EQ(b->entries.find("whole")->second.aligned_size, 200000u);
    // "cut" keeps only what lies between offset 200000 and the file's end: the remaining 100000
    // data bytes, the 12 info bytes and the table.
    EXPECT_EQ(b->entries.find("cut")->second.aligned_size, archive.size() - kGrfHeaderSize - 200000);
    // An offset of 2^40 lies past the end of the file, so nothing is copied and the aligned size
    // is 0.
    EXPECT_EQ(b->entries.find("beyond")->second.aligned_size, 0u);
  }
}

TEST(Builder, StartsAtTheEndOfAnExistingFile) {
  TempDir dir;
  const Bytes prefix(1000, 0x5A);
  write_file(dir / "a.bin", prefix);
  ThorArchive t = patch(dir, {{"x", "payload"}});
  {
    auto b = open_builder_output(*File::open_read_write(dir / "a.bin"), 3, 0);
    ASSERT_TRUE(b);
    // The start is the existing file's length, 1000 bytes.
    EXPECT_EQ(b->start, 1000u);
    ASSERT_TRUE(import_thor_entry(*b, t, "x"));
    // Entry offsets count from the end of the header written at start, so the first block sits at
    // 46, which is file position 1046.
    EXPECT_EQ(b->entries.at("x").offset, 46u);
  }
  const Bytes file = read_file(dir / "a.bin");
  EXPECT_EQ(slice(file, 0, 1000), prefix);
  // The header now begins at the old end of the file.
  EXPECT_EQ(slice(file, 1000, 14), to_bytes(std::string_view("Event Horizon\0", 14)));
  EXPECT_EQ(slice(file, 1046, 7), slice(*read_thor_stored_bytes(t, t.entries.at("x")), 0, 7));
}

TEST(Builder, ImportRules) {
  TempDir dir;
  ThorArchive first = patch(dir, {{"a", noise(300)}, {"empty", ""}}, "1.thor");
  ThorArchive second = patch(dir, {{"a", "short"}}, "2.thor");
  // An empty THOR entry stored with compressed size 0.
  ByteWriter zero;
  // A THOR header followed by an i32 table size and a u32 table position, which is why the table
  // position is the header size plus 8.
  zero.raw(thor_header(1, 1, kThorMultiple, ""));
  const Bytes table = zlib_compress(thor_table({ThorRecord{"zero", 0, 0, 0, 77}}));
  const auto table_offset = static_cast<std::uint32_t>(zero.size() + 8);
  zero.i32(static_cast<std::int32_t>(table.size())).u32(table_offset).raw(table);
  write_file(dir / "0.thor", zero.out);
  auto zt = open_thor(dir / "0.thor");
  ASSERT_TRUE(zt);

  GrfSpec spec;
  spec.files = {GrfFile::stored("nothing", "ignored bytes")};
  spec.files[0].real_size = 0;
  spec.files[0].compressed_size = 33;
  spec.files[0].flags = 9;
  write_file(dir / "g.grf", grf_archive(spec));
  auto g = open_archive(dir / "g.grf");
  ASSERT_TRUE(g);

  GrfBuilder b = new_builder(dir / "out.grf", 3);
  ASSERT_TRUE(import_thor_entry(b, first, "a"));
  const GrfBuilderEntry a1 = b.entries.at("a");
  // The second "a" takes the first one's place, since the new data fits in the old block.
  ASSERT_TRUE(import_thor_entry(b, second, "a"));  // replaced in place: the last block shrinks
  EXPECT_EQ(b.entries.at("a").offset, a1.offset);
  EXPECT_LT(b.entries.at("a").aligned_size, a1.aligned_size);
  EXPECT_EQ(b.entries.at("a").real_size, 5u);

  const std::uint64_t end_before = b.allocator.end;
  ASSERT_TRUE(import_thor_entry(b, *zt, "zero"));
  // Fields are offset, real, compressed, aligned and flags. An entry with nothing to store takes
  // no space and sits at the current end without moving it; its real size 77 is kept.
  EXPECT_EQ(b.entries.at("zero"), (GrfBuilderEntry{end_before, 77, 0, 0, 1}));
  ASSERT_TRUE(import_grf_entry(b, *g, "nothing"));
  // The GRF entry with real size 0 also takes no space, and its compressed size 33 and flags 9 are
  // kept as they are.
  EXPECT_EQ(b.entries.at("nothing"), (GrfBuilderEntry{end_before, 0, 33, 0, 9}));

  EXPECT_TRUE(import_thor_entry(b, first, "absent").error().is<EntryNotFound>());
  EXPECT_TRUE(import_grf_entry(b, *g, "absent").error().is<EntryNotFound>());
  ASSERT_TRUE(finish_archive(b));
  auto out = open_archive(dir / "out.grf");
  ASSERT_TRUE(out);
  // The failed imports of "absent" leave nothing behind: only a, zero and nothing are in the
  // table.
  EXPECT_EQ(out->entries.size(), 3u);
  EXPECT_EQ(content_of(*out, "a"), "short");
}

TEST(Builder, InPlaceKeepsTheArchiveReadable) {
  TempDir dir;
  GrfSpec spec;
  spec.version = 0x201;
  spec.seed = 5;
  spec.files = {GrfFile::zlib("keep", "kept content"), GrfFile::zlib("replace", "old"), GrfFile::zlib("drop", noise(300)),
                GrfFile::zlib("last", "last one")};
  Bytes bytes = grf_archive(spec);
  // Bytes 16 to 29 lie inside the 46-byte header; the builder must rewrite them rather than keep
  // them.
  for (int i = 16; i < 30; ++i) bytes[static_cast<std::size_t>(i)] = 0xAA;
  write_file(dir / "a.grf", bytes);
  ThorArchive t = patch(dir, {{"replace", std::string(2000, 'r')}, {"added", "brand new"}});
  {
    auto before = open_archive(dir / "a.grf");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->seed, 5u);
    auto b = builder_from_archive(*before, dir / "a.grf");
    ASSERT_TRUE(b) << b.error().display();
    // An in-place builder starts at 0 and keeps the archive's minor version.
    EXPECT_EQ(b->start, 0u);
    EXPECT_EQ(b->version_minor, 1u);
    ASSERT_TRUE(remove_builder_entry(*b, "drop"));
    // Removing a name that is not there succeeds and returns false.
    EXPECT_FALSE(*remove_builder_entry(*b, "never there"));
    ASSERT_TRUE(import_thor_entry(*b, t, "added"));  // reuses the hole of "drop"
    // Removing "drop" freed its block, and the smaller new entry is placed at its offset.
    EXPECT_EQ(b->entries.at("added").offset, before->entries.at("drop").offset);
    ASSERT_TRUE(import_thor_entry(*b, t, "replace"));
    ASSERT_TRUE(finish_archive(*b));
  }
  auto after = open_archive(dir / "a.grf");
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->version_major, 2u);
  EXPECT_EQ(after->version_minor, 1u);
  // The rewritten header has seed 0 and its own key bytes, not the 0xAA written above or the
  // original seed 5.
  EXPECT_EQ(after->seed, 0u);
  EXPECT_EQ(after->key[0], 1);
  EXPECT_EQ(after->key[13], 14);
  EXPECT_EQ(after->entries.size(), 4u);
  EXPECT_EQ(content_of(*after, "keep"), "kept content");
  EXPECT_EQ(content_of(*after, "last"), "last one");
  EXPECT_EQ(content_of(*after, "added"), "brand new");
  EXPECT_EQ(content_of(*after, "replace"), std::string(2000, 'r'));
  EXPECT_EQ(find_grf_entry(*after, "drop"), nullptr);
}

TEST(Builder, ReplacingFreesOnlyTheEntrysOwnBlock) {
  TempDir dir;
  GrfSpec spec;
  spec.files = {GrfFile::stored("liar", "0123456789"), GrfFile::stored("neighbour", "NEIGHBOUR!")};
  // "liar" owns the 10 bytes at 46 and "neighbour" the 10 bytes at 56; its compressed size claims
  // 1000.
  spec.files[0].compressed_size = 1000;  // claims more than its 10-byte block
  write_file(dir / "a.grf", grf_archive(spec));
  ThorArchive t = patch(dir, {{"liar", std::string(400, 'x')}});
  {
    auto before = open_archive(dir / "a.grf");
    auto b = builder_from_archive(*before, dir / "a.grf");
    ASSERT_TRUE(b);
    ASSERT_TRUE(import_thor_entry(*b, t, "liar"));
    // Only liar's 10 bytes were freed, so the 400-byte replacement has to go past neighbour's end
    // at 66.
    EXPECT_GE(b->entries.at("liar").offset, 66u);
    ASSERT_TRUE(finish_archive(*b));
  }
  auto after = open_archive(dir / "a.grf");
  ASSERT_TRUE(after);
  EXPECT_EQ(*read_stored_bytes(*after, *find_grf_entry(*after, "neighbour")), to_bytes("NEIGHBOUR!"));
  EXPECT_EQ(content_of(*after, "liar"), std::string(400, 'x'));
}

TEST(Builder, FinishRunsOnceAndTheDropFinishes) {
  TempDir dir;
  ThorArchive t = patch(dir, {{"a", "A"}});
  {
    GrfBuilder b = new_builder(dir / "a.grf", 3);
    ASSERT_TRUE(import_thor_entry(b, t, "a"));
    ASSERT_TRUE(finish_archive(b));
    const Bytes once = read_file(dir / "a.grf");
    // A second finish writes nothing new: the file stays byte for byte the same.
    ASSERT_TRUE(finish_archive(b));
    EXPECT_EQ(read_file(dir / "a.grf"), once);
    // An import after the finish still writes its block but not the table.
    ASSERT_TRUE(import_thor_entry(b, t, "a"));
  }
  auto a = open_archive(dir / "a.grf");
  ASSERT_TRUE(a);
  // The table written by the first finish still lists one entry.
  EXPECT_EQ(a->entries.size(), 1u);
  {
    GrfBuilder b = new_builder(dir / "b.grf", 2);
    // This builder is only dropped, and the drop writes a readable version 2 archive.
    ASSERT_TRUE(import_thor_entry(b, t, "a"));
  }
  auto dropped = open_archive(dir / "b.grf");
  ASSERT_TRUE(dropped) << dropped.error().display();
  EXPECT_EQ(content_of(*dropped, "a"), "A");
}

TEST(Builder, Refusals) {
  TempDir dir;
  // Version 1 is never written: the placeholder stays as it is.
  {
    GrfBuilder b = new_builder(dir / "v1.grf", 1, 2);
    EXPECT_EQ(finish_archive(b).error().display(), "failed to serialize data: Wrong file format version");
  }
  // The 46 zero bytes are the header placeholder written when the builder opened.
  EXPECT_EQ(read_file(dir / "v1.grf"), Bytes(46, 0));
  GrfSpec old;
  old.version = 0x102;
  old.files = {GrfFile::stored("a", "x")};
  write_file(dir / "old.grf", grf_archive(old));
  auto v1 = open_archive(dir / "old.grf");
  ASSERT_TRUE(v1);
  EXPECT_EQ(builder_from_archive(*v1, dir / "old.grf").error().display(),
            "failed to serialize data: Wrong file format version");

  // Version 2 cannot hold a position at or beyond 2^32: refused, nothing written.
  {
    GrfBuilder b = new_builder(dir / "far.grf", 2);
    // The offset is 2^32 past the header, one more than a u32 can hold.
    b.entries.emplace("far", GrfBuilderEntry{(std::uint64_t{1} << 32) + 46, 1, 1, 1, 1});
    EXPECT_EQ(finish_archive(b).error().display(), "int conversion error: number too large to fit in target type");
  }
  // The refusal comes before anything is written, so only the placeholder is in the file.
  EXPECT_EQ(read_file(dir / "far.grf"), Bytes(46, 0));
  {
    GrfBuilder b = new_builder(dir / "far_table.grf", 2);
    // A table at 2^32 past the header cannot be stored in version 2's 32-bit header field.
    b.allocator.end = (std::uint64_t{1} << 32) + 46;
    EXPECT_TRUE(finish_archive(b).error().is<IntConversionError>());
    GrfBuilder c = new_builder(dir / "far3.grf", 3);
    c.allocator.end = (std::uint64_t{1} << 32) + 46;
    EXPECT_TRUE(finish_archive(c));  // version 3 stores 64-bit positions
  }
  EXPECT_EQ(read_file(dir / "far_table.grf"), Bytes(46, 0));
  auto far3 = open_archive(dir / "far3.grf");
  ASSERT_TRUE(far3) << far3.error().display();
  // The header stores the table position relative to its own end: 2^32 + 46 becomes 2^32.
  EXPECT_EQ(far3->table_offset, std::uint64_t{1} << 32);

  // A name windows-1252 cannot write.
  {
    GrfBuilder b = new_builder(dir / "name.grf", 3);
    b.entries.emplace("\xE6\x97\xA5.txt", GrfBuilderEntry{46, 0, 0, 0, 1});
    EXPECT_EQ(finish_archive(b).error().display(), "failed to serialize data: Encoding failed");
  }
}

TEST(Builder, WriteFailures) {
  TempDir dir;
  write_file(dir / "ro.grf", Bytes{});
  auto start = open_builder_output(*File::open_read(dir / "ro.grf"), 3, 0);
  ASSERT_FALSE(start);
  // Opening a builder writes its placeholder header, so a read-only file fails at once.
  EXPECT_EQ(start.error().display(), "io error: Bad file descriptor (os error 9)");

  // Built directly from a read-only file, the builder only fails when finish writes.
  GrfBuilder b(*File::open_read(dir / "ro.grf"), 0, DynAlloc{}, 3, 0);
  auto finished = finish_archive(b);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().is<EncodeError>());
  EXPECT_EQ(finished.error().display(), "integer encoder error: io error: Bad file descriptor (os error 9)");
  // write_u32 reports the same wrapped error as finish_archive.
  EXPECT_EQ(write_u32(b.file, 1).error().display(), finished.error().display());
  EXPECT_TRUE(write_header(b.file, 0, 0, 0x200).error().is<EncodeError>());
}

// A NUL would cut the name in the table and shift every record after it:
// the import is refused before anything is placed, and finishing writes the
// table of what the archive held.
TEST(Builder, NameWithANulIsRefused) {
  TempDir dir;
  GrfSpec spec;
  spec.files = {GrfFile::zlib("data\\a.txt", "A"), GrfFile::zlib("data\\b.txt", "B"), GrfFile::zlib("data\\c.txt", "C")};
  write_file(dir / "a.grf", grf_archive(spec));
  ThorArchive t = patch(dir, {{"xy", "payload"}});
  const std::string nul_name("x\0y", 3);
  ThorEntry e = t.entries.at("xy");
  e.name = nul_name;
  // A copy of the "xy" entry under a name with a NUL inside, so the patch can serve the import.
  t.entries.emplace(nul_name, e);
  const std::string refusal = "failed to serialize data: Entry name holds a NUL byte";
  {
    auto before = open_archive(dir / "a.grf");
    auto b = builder_from_archive(*before, dir / "a.grf");
    ASSERT_TRUE(b) << b.error().display();
    const DynAlloc books = b->allocator;
    auto imported = import_thor_entry(*b, t, nul_name);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().display(), refusal);
    EXPECT_EQ(import_grf_entry(*b, *before, nul_name).error().display(), refusal);
    // The refused imports leave the allocator's end where it was: nothing was placed.
    EXPECT_EQ(b->allocator.end, books.end);
    ASSERT_TRUE(finish_archive(*b));
  }
  auto after = open_archive(dir / "a.grf");
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->entries.size(), 3u);
  EXPECT_EQ(content_of(*after, "data\\a.txt"), "A");
  EXPECT_EQ(content_of(*after, "data\\c.txt"), "C");
  std::vector<std::uint8_t> table;
  // The refusal comes from encode_entry_name itself, which both imports reach before placing data.
  EXPECT_EQ(encode_entry_name(nul_name, table).error().display(), refusal);
}

// Replacing or removing an entry gives back min(compressed_size,
// aligned_size) bytes: the padding of a block stays occupied, and a
// compressed size beyond the block frees nothing of the neighbour.
TEST(Builder, GivesBackTheCompressedBytesOfItsBlock) {
  TempDir dir;
  ThorArchive t = patch(dir, {{"first", noise(300)}});
  struct Case {
    const char* what;
    std::uint32_t compressed;  // of "first", whose block holds 100 bytes at 46
    bool replace;
  };
  const Case cases[] = {{"padded block removed", 60, false},
                        {"padded block replaced", 60, true},
                        {"compressed size beyond the block, removed", 150, false},
                        {"compressed size beyond the block, replaced", 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrfSpec spec;
    // "first" fills the stored 100-byte block at 46 and "next" follows it; only compressed_size
    // varies between the cases.
    spec.files = {GrfFile::stored("first", noise(100)), GrfFile::stored("next", noise(10))};
    spec.files[0].compressed_size = c.compressed;
    write_file(dir / "a.grf", grf_archive(spec));
    auto before = open_archive(dir / "a.grf");
    auto b = builder_from_archive(*before, dir / "a.grf");
    ASSERT_TRUE(b) << b.error().display();
    if (c.replace)
      ASSERT_TRUE(import_thor_entry(*b, t, "first"));  // 300 bytes: placed past "next"
    else
      ASSERT_TRUE(remove_builder_entry(*b, "first"));
    // 60 frees 60 bytes, leaving the padding held; 150 frees only the 100 bytes of the block.
    const std::uint64_t freed = std::min<std::uint64_t>(c.compressed, 100);
    // Exactly one hole at 46, in both cases: a replacement that does not fit is placed elsewhere
    // and its old block is freed all the same.
    EXPECT_EQ(b->allocator.free_by_offset, (std::map<std::uint64_t, std::uint64_t>{{46, freed}}));
  }
}
