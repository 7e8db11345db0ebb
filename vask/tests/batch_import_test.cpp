// import_grf_entries against import_grf_entry called name by name: the same
// archive, byte for byte, the same books and the same outcome per name.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "vask/builder.hpp"

using namespace vask;
using namespace vask::testing;

namespace {

Bytes noise(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) % 253);
  return b;
}

// A version-3 archive holding `data` after its header and the given records.
Bytes archive_of(const std::vector<GrfRecord>& records, const Bytes& data) {
  const Bytes table = grf_table(records, 3);
  const Bytes packed = zlib_compress(table);
  ByteWriter info;
  info.u32(0).u32(static_cast<std::uint32_t>(packed.size())).u32(static_cast<std::uint32_t>(table.size()));
  return concat({grf_header_eh(data.size(), static_cast<std::uint32_t>(records.size()), 0x300), data, info.out, packed});
}

GrfRecord record(std::string_view name, std::uint32_t size, std::uint64_t at, std::uint32_t real = 1) {
  return GrfRecord{cp1252(name), size, size, real, 1, at};
}

// The source: runs of entries back to back, broken by gaps, an empty entry
// in the middle of a run, one entry cut short by the end of the file and
// one wholly beyond it.
const std::vector<GrfRecord> kSource = {
    record("a", 1000, 0),        record("b", 2000, 1000),    record("empty", 64, 1500, 0), record("c", 500, 3000),
    record("gap", 700, 4000),    record("d", 300, 4700),     record("tail", 900, 6000),    record("cut", 5000, 7000),
    record("beyond", 64, std::uint64_t{1} << 40),
};
constexpr std::size_t kSourceData = 9000;

struct Outcome {
  std::vector<std::string> results;  // "" for a success, else the error text
  NameMap<GrfBuilderEntry> entries;
  std::uint64_t end = 0;
  std::map<std::uint64_t, std::uint64_t> free_blocks;
  Bytes file;
};

std::vector<std::string> texts(const std::vector<Result<void>>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r ? "" : r.error().display());
  return out;
}

enum class Dest { kNewAfterPrefix, kInPlace };

// A builder on a fresh copy of the destination: a new archive after 14
// bytes that are not an archive, or an existing archive with holes holding
// "b" and "c" (so they are placed again over their old blocks).
GrfBuilder builder_for(Dest dest, const std::filesystem::path& path) {
  if (dest == Dest::kNewAfterPrefix) {
    write_file(path, to_bytes("not an archive"));
    auto b = open_builder_output(*File::open_read_write(path), 3, 0);
    EXPECT_TRUE(b);
    return std::move(*b);
  }
  write_file(path, archive_of({record("x", 400, 0), record("b", 1500, 3000), record("c", 600, 5000),
                               record("y", 100, 8000)},
                              noise(8100, 3)));
  auto a = open_archive(path);
  EXPECT_TRUE(a) << a.error().display();
  auto b = builder_from_archive(*a, path);
  EXPECT_TRUE(b) << b.error().display();
  return std::move(*b);
}

template <class Import>
Outcome run(Dest dest, const std::filesystem::path& path, Import import) {
  Outcome o;
  {
    GrfBuilder b = builder_for(dest, path);
    o.results = import(b);
    o.entries = b.entries;
    o.end = b.allocator.end;
    o.free_blocks = b.allocator.free_by_offset;
    EXPECT_TRUE(finish_archive(b));
  }
  o.file = read_file(path);
  return o;
}

}  // namespace

TEST(BatchImport, NamesByPositionOfTheirBytes) {
  TempDir dir;
  std::vector<GrfRecord> records = {record("z", 10, 20), record("m", 10, 0), record("b", 0, 10, 0),
                                    record("a", 0, 10, 0)};
  write_file(dir / "s.grf", archive_of(records, noise(30, 1)));
  auto src = open_archive(dir / "s.grf");
  ASSERT_TRUE(src);
  EXPECT_EQ(grf_names_by_position(*src), (std::vector<std::string_view>{"m", "a", "b", "z"}));
}

TEST(BatchImport, SameArchiveAsOneByOne) {
  TempDir dir;
  write_file(dir / "src.grf", archive_of(kSource, noise(kSourceData, 1)));
  auto src = open_archive(dir / "src.grf");
  ASSERT_TRUE(src) << src.error().display();
  std::vector<std::string_view> names = grf_names_by_position(*src);
  // A name the source lacks, then names imported a second time (the second
  // import replaces the first one's block).
  for (std::string_view extra : {"absent", "b", "a", "d"}) names.push_back(extra);

  for (Dest dest : {Dest::kNewAfterPrefix, Dest::kInPlace}) {
    SCOPED_TRACE(dest == Dest::kInPlace ? "in place" : "new archive");
    const Outcome single = run(dest, dir / "single.grf", [&](GrfBuilder& b) {
      std::vector<Result<void>> results;
      for (std::string_view name : names) results.push_back(import_grf_entry(b, *src, name));
      return texts(results);
    });
    const Outcome batch =
        run(dest, dir / "batch.grf", [&](GrfBuilder& b) { return texts(import_grf_entries(b, *src, names)); });
    EXPECT_EQ(batch.results, single.results);
    EXPECT_EQ(batch.results[std::size(kSource)], "failed to find file entry");
    EXPECT_EQ(batch.entries, single.entries);
    EXPECT_EQ(batch.end, single.end);
    EXPECT_EQ(batch.free_blocks, single.free_blocks);
    EXPECT_EQ(batch.file, single.file);

    // The new archive begins after the 14 bytes before it.
    const std::size_t skip = dest == Dest::kInPlace ? 0 : 14;
    write_file(dir / "reopened.grf", Bytes(batch.file.begin() + static_cast<long>(skip), batch.file.end()));
    auto out = open_archive(dir / "reopened.grf");
    ASSERT_TRUE(out) << out.error().display();
    for (const GrfRecord& r : kSource) {
      const std::string name(r.name.begin(), r.name.end());
      SCOPED_TRACE(name);
      const GrfEntry* copy = find_grf_entry(*out, name);
      ASSERT_NE(copy, nullptr);
      const Bytes expected = r.real_size == 0 ? Bytes{} : *read_stored_bytes(*src, *find_grf_entry(*src, name));
      EXPECT_EQ(*read_stored_bytes(*out, *copy), expected);
    }
    EXPECT_EQ(find_grf_entry(*out, "cut")->aligned_size,
              std::filesystem::file_size(dir / "src.grf") - kGrfHeaderSize - 7000);
  }
}

// A run the kernel copies only in part (here: the file size limit stops the
// writes): the entries it copied whole are recorded, each of the others is
// copied on its own and fails as it would alone.
TEST(BatchImport, RunCutShortFallsBackToSingleCopies) {
  TempDir dir;
  write_file(dir / "src.grf", archive_of(kSource, noise(kSourceData, 2)));
  auto src = open_archive(dir / "src.grf");
  ASSERT_TRUE(src);
  const std::vector<std::string_view> names = grf_names_by_position(*src);

  auto limited = [&](auto import) {
    return run(Dest::kNewAfterPrefix, dir / "out.grf", [&](GrfBuilder& b) {
      rlimit old{};
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      small.rlim_cur = 14 + 46 + 2500;  // inside "b"
      auto* previous = std::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &small);
      std::vector<std::string> results = import(b);
      ::setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, previous);
      return results;
    });
  };
  const Outcome single = limited([&](GrfBuilder& b) {
    std::vector<Result<void>> results;
    for (std::string_view name : names) results.push_back(import_grf_entry(b, *src, name));
    return texts(results);
  });
  const Outcome batch = limited([&](GrfBuilder& b) { return texts(import_grf_entries(b, *src, names)); });
  ASSERT_EQ(names[1], "b");
  ASSERT_EQ(names[2], "empty");
  EXPECT_EQ(batch.results[0], "");
  EXPECT_EQ(batch.results[1], "io error: File too large (os error 27)");
  EXPECT_EQ(batch.results[2], "");  // nothing to write
  EXPECT_EQ(batch.results[3], "io error: File too large (os error 27)");
  EXPECT_EQ(batch.results, single.results);
  EXPECT_EQ(batch.entries, single.entries);
  EXPECT_EQ(batch.end, single.end);
  EXPECT_EQ(batch.file, single.file);
  EXPECT_TRUE(batch.entries.contains("a"));
  EXPECT_FALSE(batch.entries.contains("b"));
}
