// Copying every entry of an archive with import_grf_entry, against a plain
// read+write copy of the same stored bytes. Throughput in bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench_fixtures.hpp"
#include "vask/builder.hpp"

namespace {

std::uint64_t stored_total(const vask::GrfArchive& a) {
  std::uint64_t n = 0;
  for (const auto& [name, e] : a.entries) n += e.aligned_size;
  return n;
}

void BM_PlainCopy(benchmark::State& state) {
  auto src = vask::open_archive(vask::bench::bulky_archive());
  const auto out_path = vask::bench::scratch_dir() / "plain.out";
  std::vector<std::uint8_t> buf;
  for (auto _ : state) {
    int in = ::open(vask::bench::bulky_archive().c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    for (const auto& [name, e] : src->entries) {
      buf.resize(e.aligned_size);
      ::lseek(in, static_cast<off_t>(e.offset), SEEK_SET);
      if (::read(in, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) state.SkipWithError("read");
      if (::write(out, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) state.SkipWithError("write");
    }
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_total(*src)));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_ImportGrfEntry(benchmark::State& state) {
  auto src = vask::open_archive(vask::bench::bulky_archive());
  const auto out_path = vask::bench::scratch_dir() / "import.out";
  for (auto _ : state) {
    auto b = vask::open_builder_output(*vask::File::create(out_path), 3, 0);
    for (const auto& [name, e] : src->entries)
      if (!vask::import_grf_entry(*b, *src, name)) state.SkipWithError("import failed");
    if (!vask::finish_archive(*b)) state.SkipWithError("finish failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_total(*src)));
}
BENCHMARK(BM_ImportGrfEntry)->Unit(benchmark::kMillisecond);

}  // namespace
