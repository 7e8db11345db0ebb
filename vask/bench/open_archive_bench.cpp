// Opening a version-3 archive of 300,000 entries, against reading and
// inflating its file table alone (the floor of any reader).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

#include "bench_fixtures.hpp"
#include "fixture_bytes.hpp"
#include "vask/grf.hpp"

namespace {

void BM_InflateTableOnly(benchmark::State& state) {
  const auto& path = vask::bench::large_table_archive();
  for (auto _ : state) {
    // The same file work as the reader: header, table information, table.
    vask::testing::Bytes file = vask::testing::read_file(path);
    std::uint64_t table_offset;
    std::memcpy(&table_offset, file.data() + 30, 8);
    const std::uint8_t* info = file.data() + 46 + table_offset;
    std::uint32_t packed, inflated;
    std::memcpy(&packed, info + 4, 4);
    std::memcpy(&inflated, info + 8, 4);
    std::vector<std::uint8_t> table(inflated);
    uLongf len = inflated;
    if (uncompress(table.data(), &len, info + 12, packed) != Z_OK) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_InflateTableOnly)->Unit(benchmark::kMillisecond);

void BM_OpenArchive(benchmark::State& state) {
  const auto& path = vask::bench::large_table_archive();
  for (auto _ : state) {
    auto archive = vask::open_archive(path);
    if (!archive || archive->entries.size() != 300000) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(archive->entries.size());
  }
}
BENCHMARK(BM_OpenArchive)->Unit(benchmark::kMillisecond);

}  // namespace
