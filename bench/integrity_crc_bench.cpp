// The CRC-32 of the patch integrity check against zlib's crc32 on the same
// 64 MiB buffer (the values must be the same; the pace need not).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "patcher/integrity.hpp"

namespace {

const std::vector<std::uint8_t>& buffer() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(64u << 20);
    std::mt19937 rng(1);
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }();
  return data;
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

void BM_IntegrityCrc32(benchmark::State& state) {
  const auto& data = buffer();
  if (taleno::integrity_crc32(data) != crc32_z(0, data.data(), data.size())) state.SkipWithError("values differ");
  for (auto _ : state) benchmark::DoNotOptimize(taleno::integrity_crc32(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_IntegrityCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
