// Opening a version-3 archive of 300,000 entries, against reading and
// inflating its file table alone (the floor of any reader).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench_fixtures.hpp"
#include "vask/grf.hpp"

namespace {

void BM_InflateTableOnly(benchmark::State& state) {
  const auto& path = vask::bench::large_table_archive();
  for (auto _ : state) {
    // The same file work as the reader: header, table information, table.
    int fd = ::open(path.c_str(), O_RDONLY);
    std::uint8_t header[46];
    std::uint8_t info[12];
    std::uint64_t table_offset;
    std::uint32_t packed_len, inflated_len;
    if (::pread(fd, header, 46, 0) != 46) state.SkipWithError("read");
    std::memcpy(&table_offset, header + 30, 8);
    if (::pread(fd, info, 12, static_cast<off_t>(46 + table_offset)) != 12) state.SkipWithError("read");
    std::memcpy(&packed_len, info + 4, 4);
    std::memcpy(&inflated_len, info + 8, 4);
    std::vector<std::uint8_t> packed(packed_len);
    if (::pread(fd, packed.data(), packed_len, static_cast<off_t>(46 + table_offset + 12)) !=
        static_cast<ssize_t>(packed_len))
      state.SkipWithError("read");
    ::close(fd);
    std::vector<std::uint8_t> table(inflated_len);
    uLongf len = inflated_len;
    if (uncompress(table.data(), &len, packed.data(), packed_len) != Z_OK) state.SkipWithError("inflate failed");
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
