// Opening a version-3 archive of 300,000 entries, against reading and
// inflating its file table alone with zlib (the floor of a zlib reader).
// The table alone is also inflated with libdeflate and ISA-L's igzip, the
// two faster inflaters Debian has, to compare them on the same stream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_fixtures.hpp"
#include "vask/grf.hpp"

namespace {

// packed holds the compressed table bytes; inflated_len is the size the table info says they
// inflate to.
struct PackedTable {
  std::vector<std::uint8_t> packed;
  std::uint32_t inflated_len = 0;
};

// The same file work as the reader: header, table information, table.
PackedTable read_packed_table(benchmark::State& state) {
  // The read runs inside each timed loop, so every inflate benchmark times the file reads as well,
  // as opening the archive does.
  const auto& path = vask::bench::large_table_archive();
  PackedTable t;
  int fd = ::open(path.c_str(), O_RDONLY);
  std::uint8_t header[46];
  std::uint8_t info[12];
  std::uint64_t table_offset;
  std::uint32_t packed_len;
  if (::pread(fd, header, 46, 0) != 46) state.SkipWithError("read");
  // The table offset is the 8 bytes at header offset 30, counted from the end of the 46-byte
  // header.
  std::memcpy(&table_offset, header + 30, 8);
  if (::pread(fd, info, 12, static_cast<off_t>(46 + table_offset)) != 12) state.SkipWithError("read");
  // In the 12-byte info block, bytes 4 to 7 give the packed length and bytes 8 to 11 the inflated
  // length.
  std::memcpy(&packed_len, info + 4, 4);
  std::memcpy(&t.inflated_len, info + 8, 4);
  t.packed.resize(packed_len);
  // The packed table starts right after the 12-byte info block.
  if (::pread(fd, t.packed.data(), packed_len, static_cast<off_t>(46 + table_offset + 12)) !=
      static_cast<ssize_t>(packed_len))
    state.SkipWithError("read");
  ::close(fd);
  return t;
}

void BM_InflateTableOnly(benchmark::State& state) {
  for (auto _ : state) {
    PackedTable t = read_packed_table(state);
    std::vector<std::uint8_t> table(t.inflated_len);
    // uncompress sets len to the bytes it wrote; only its return code is checked.
    uLongf len = t.inflated_len;
    if (uncompress(table.data(), &len, t.packed.data(), static_cast<uLong>(t.packed.size())) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_InflateTableOnly)->Unit(benchmark::kMillisecond);

void BM_InflateTableOnlyLibdeflate(benchmark::State& state) {
  // One decompressor is allocated before the loop and reused by every iteration.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    PackedTable t = read_packed_table(state);
    std::vector<std::uint8_t> table(t.inflated_len);
    // With a null actual-size pointer, libdeflate succeeds only when the output fills table.size()
    // exactly, so a short table counts as a failure.
    if (libdeflate_zlib_decompress(d, t.packed.data(), t.packed.size(), table.data(), table.size(), nullptr) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(table.data());
  }
  libdeflate_free_decompressor(d);
}
BENCHMARK(BM_InflateTableOnlyLibdeflate)->Unit(benchmark::kMillisecond);

void BM_InflateTableOnlyIsal(benchmark::State& state) {
  // The state is reinitialised by isal_inflate_init in each iteration, so nothing carries from one
  // run to the next.
  auto st = std::make_unique<inflate_state>();
  for (auto _ : state) {
    PackedTable t = read_packed_table(state);
    std::vector<std::uint8_t> table(t.inflated_len);
    isal_inflate_init(st.get());
    // ISAL_ZLIB makes igzip read the zlib wrapper and check its checksum, as uncompress does.
    st->crc_flag = ISAL_ZLIB;
    st->next_in = t.packed.data();
    st->avail_in = static_cast<std::uint32_t>(t.packed.size());
    st->next_out = table.data();
    st->avail_out = static_cast<std::uint32_t>(table.size());
    // ISAL_DECOMP_OK alone can mean the output buffer simply filled up; ISAL_BLOCK_FINISH confirms
    // the stream reached its final block.
    if (isal_inflate(st.get()) != ISAL_DECOMP_OK || st->block_state != ISAL_BLOCK_FINISH)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_InflateTableOnlyIsal)->Unit(benchmark::kMillisecond);

void BM_OpenArchive(benchmark::State& state) {
  const auto& path = vask::bench::large_table_archive();
  for (auto _ : state) {
    auto archive = vask::open_archive(path);
    // The entry count must match the 300,000 the fixture writes, so a partial open is not timed as
    // a success.
    if (!archive || archive->entries.size() != 300000) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(archive->entries.size());
  }
}
BENCHMARK(BM_OpenArchive)->Unit(benchmark::kMillisecond);

}  // namespace
