/*
 * Tests the free-space allocator of an archive's data area, which hands out regions at offsets 46
 * and up and keeps free blocks in two indexes, one by offset and one by length. Helpers build an
 * allocator with a given end and free blocks, and read its free blocks back while checking that
 * both indexes agree. The tests cover best-fit allocation, merging on deallocation, shrinking the
 * end, reallocation, disagreeing indexes, and building the allocator from the entries of an
 * archive written to disk.
 */
#include <gtest/gtest.h>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "vask/dyn_alloc.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

using Blocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (offset, length)

// Sets the end directly and records each free block without merging, so a test starts from exactly
// the layout it lists.
DynAlloc with(std::uint64_t end, Blocks free_blocks) {
  DynAlloc a;
  a.end = end;
  for (auto [o, n] : free_blocks) a.record_free_block(o, n);
  return a;
}

// The free blocks, checking that both indexes agree.
Blocks free_of(const DynAlloc& a) {
  Blocks out(a.free_by_offset.begin(), a.free_by_offset.end());
  Blocks by_size;
  // free_by_size yields (length, offset) pairs; swapping them and sorting by offset makes them
  // comparable with the offset index.
  for (auto [n, o] : a.free_by_size) by_size.emplace_back(o, n);
  std::sort(by_size.begin(), by_size.end());
  EXPECT_EQ(out, by_size) << "indexes disagree";
  return out;
}

}  // namespace

TEST(DynAlloc, AllocateBestFitOrEnd) {
  DynAlloc a;
  // Nothing is free yet, so the first block goes at 46 and the end moves to 46 + 100 = 146.
  EXPECT_EQ(*a.allocate(100), 46u);
  EXPECT_EQ(a.end, 146u);
  EXPECT_EQ(*a.allocate(10), 146u);
  EXPECT_EQ(a.end, 156u);
  ASSERT_TRUE(a.deallocate(46, 100));
  EXPECT_EQ(free_of(a), (Blocks{{46, 100}}));
  // Best fit: the 100-byte hole at 46 takes 30 bytes, and the remaining 70 bytes stay free from
  // 76.
  EXPECT_EQ(*a.allocate(30), 46u);
  EXPECT_EQ(free_of(a), (Blocks{{76, 70}}));
  // 200 bytes fit in no free block (the largest is 70), so they go at the end, 156.
  EXPECT_EQ(*a.allocate(200), 156u);

  DynAlloc b = with(400, {{300, 10}, {100, 10}});
  // Both blocks are 10 bytes long; the one at the lower offset, 100, is taken, leaving 2 bytes at
  // 108.
  EXPECT_EQ(*b.allocate(8), 100u);
  EXPECT_EQ(free_of(b), (Blocks{{108, 2}, {300, 10}}));
  EXPECT_EQ(*b.allocate(0), 108u);  // the smallest block; nothing changes
  EXPECT_EQ(free_of(b), (Blocks{{108, 2}, {300, 10}}));
  DynAlloc c;
  // With nothing free, a zero-length request gets the current end and does not move it.
  EXPECT_EQ(*c.allocate(0), 46u);
  EXPECT_EQ(c.end, 46u);
}

TEST(DynAlloc, DeallocateMerges) {
  DynAlloc a = with(500, {});
  ASSERT_TRUE(a.deallocate(46, 50));
  ASSERT_TRUE(a.deallocate(96, 50));
  EXPECT_EQ(free_of(a), (Blocks{{46, 100}}));
  ASSERT_TRUE(a.deallocate(200, 20));
  ASSERT_TRUE(a.deallocate(180, 20));  // merges with the block after it
  EXPECT_EQ(free_of(a), (Blocks{{46, 100}, {180, 40}}));
  ASSERT_TRUE(a.deallocate(146, 34));  // joins both neighbours
  EXPECT_EQ(free_of(a), (Blocks{{46, 174}}));

  DynAlloc b = with(200, {{120, 30}});
  // The freed block ends at the end (150 + 50 = 200), so the end drops to 150; the free block
  // 120..150 then touches the end too, and the end drops again to 120.
  ASSERT_TRUE(b.deallocate(150, 50));
  EXPECT_EQ(b.end, 120u);
  EXPECT_TRUE(free_of(b).empty());
}

TEST(DynAlloc, Reallocate) {
  struct Case {
    const char* what;
    DynAlloc before;
    std::uint64_t offset, old_len, new_len;
    std::uint64_t result, end;
    Blocks free_after;
  };
  // In "moves to the end", 20 + 5 = 25 bytes in place are less than 50, so the data goes to 300
  // and its old 20 bytes merge with the 5 free bytes into {46, 25}. In "moves back", 10 bytes stay
  // at 46, and 56..66 is freed without merging, since 66..100 is in use.
  const Case cases[] = {
      {"last block grows", with(200, {}), 150, 50, 80, 150, 230, {}},
      {"last block shrinks", with(200, {}), 150, 50, 20, 150, 170, {}},
      {"grows into the free neighbour", with(300, {{66, 30}}), 46, 20, 40, 46, 300, {{86, 10}}},
      {"takes the whole neighbour", with(300, {{66, 30}}), 46, 20, 50, 46, 300, {}},
      {"shrinks beside a free neighbour", with(300, {{66, 30}}), 46, 20, 5, 46, 300, {{51, 45}}},
      {"moves to the end", with(300, {{66, 5}}), 46, 20, 50, 300, 350, {{46, 25}}},
      {"moves back to a hole it freed", with(300, {{100, 100}}), 46, 20, 10, 46, 300, {{56, 10}, {100, 100}}},
  };
  // Each case is copied because reallocate changes the allocator, and the array is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.before.reallocate(c.offset, c.old_len, c.new_len);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(c.before.end, c.end);
    EXPECT_EQ(free_of(c.before), c.free_after);
  }
}

TEST(DynAlloc, IndexesThatDisagreeAreAnError) {
  DynAlloc a = with(500, {{100, 10}});
  a.free_by_size.clear();
  // With the length index emptied, a block found by offset has no matching size entry, and that is
  // an error.
  EXPECT_TRUE(a.remove_free_block(100).error().is<DynAllocError>());
  DynAlloc b = with(500, {{100, 10}});
  // An offset that holds no free block is not an error: the result is an empty optional, and block
  // 100 stays for the next call.
  EXPECT_EQ(*b.remove_free_block(50), std::nullopt);
  EXPECT_EQ(*b.remove_free_block(100), std::optional<std::uint64_t>(10));
  DynAlloc c = with(500, {{100, 10}});
  c.free_by_offset.clear();
  // Clearing the offset index makes allocate fail, although the size index still has a fitting
  // block.
  EXPECT_TRUE(c.allocate(5).error().is<DynAllocError>());
}

namespace {

Result<DynAlloc> from_records(const TempDir& dir, std::vector<GrfRecord> records) {
  const std::uint32_t version = 0x300;
  Bytes table = grf_table(records, version >> 8);
  Bytes z = zlib_compress(table);
  ByteWriter w;
  w.raw(grf_header_eh(0, static_cast<std::uint32_t>(records.size()), version));
  w.u32(0).u32(static_cast<std::uint32_t>(z.size())).u32(static_cast<std::uint32_t>(table.size())).raw(z);
  write_file(dir / "a.grf", w.out);
  auto archive = open_archive(dir / "a.grf");
  if (!archive) return std::unexpected(archive.error());
  return dyn_alloc_from_archive(*archive);
}

GrfRecord at(std::string name, std::uint64_t offset, std::uint32_t aligned) {
  // The record stores the offset relative to the 46-byte header, and the aligned size is used for
  // all three size fields.
  return GrfRecord{to_bytes(name), aligned, aligned, aligned, 1, offset - 46};
}

}  // namespace

TEST(DynAlloc, FromArchive) {
  TempDir dir;
  // The records are listed out of order; sorted by offset they span 46..146 and 200..250, so the
  // gap {146, 54} is free and the end is 250.
  auto gap = from_records(dir, {at("b", 200, 50), at("a", 46, 100)});
  ASSERT_TRUE(gap) << gap.error().display();
  EXPECT_EQ(gap->end, 250u);
  EXPECT_EQ(free_of(*gap), (Blocks{{146, 54}}));
  auto tight = from_records(dir, {at("a", 46, 100), at("b", 146, 7)});
  ASSERT_TRUE(tight);
  EXPECT_TRUE(free_of(*tight).empty());
  EXPECT_EQ(tight->end, 153u);
  // Block b starts at 120, inside a's block 46..146, so the layout is rejected.
  auto overlap = from_records(dir, {at("a", 46, 100), at("b", 120, 7)});
  EXPECT_EQ(overlap.error().display(), "failed to parse archive: Archive is malformed");
  // The offset plus 100 bytes passes the top of the 64-bit range, and this is reported as a
  // malformed archive.
  auto beyond = from_records(dir, {at("a", 46, 100), at("b", ~std::uint64_t{0} - 10, 100)});
  EXPECT_EQ(beyond.error().display(), "failed to parse archive: Archive is malformed");

  ByteWriter empty_table;
  empty_table.raw(grf_header_mom(0, 0, 12, 0x200)).u32(0).u32(0);
  write_file(dir / "e.grf", empty_table.out);
  auto counted = open_archive(dir / "e.grf");
  ASSERT_TRUE(counted);
  // With 12 in the header and an empty table, the archive opens, but there is no last entry to put
  // the end after.
  EXPECT_EQ(dyn_alloc_from_archive(*counted).error().display(), "failed to parse archive: Cannot get last entry");
  ByteWriter zero;
  zero.raw(grf_header_mom(0, 0, 7, 0x200)).u32(0).u32(0);
  write_file(dir / "z.grf", zero.out);
  auto none = open_archive(dir / "z.grf");
  ASSERT_TRUE(none);
  // With 7 in the header the archive has no entries, so the allocator starts at the 46-byte
  // header's end.
  EXPECT_EQ(dyn_alloc_from_archive(*none)->end, 46u);
}
