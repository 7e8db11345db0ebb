// Copying every entry of an archive with import_grf_entry (one at a time)
// and import_grf_entries (one batch), against a plain read+write copy of the
// same stored bytes. Throughput in bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "bench_fixtures.hpp"
#include "vask/builder.hpp"

namespace {

constexpr off_t kHeaderSize = 46;

std::uint64_t stored_total(const vask::GrfArchive& a) {
  std::uint64_t n = 0;
  for (const auto& [name, e] : a.entries) n += e.aligned_size;
  return n;
}

// The baseline: each entry read into a buffer and written out, in the
// archive's table order. Argument 46: the bytes land where the import puts
// them, after room for the header (so each write straddles page
// boundaries, as the import's must); argument 0: from the file's start,
// page-aligned.
void BM_PlainCopy(benchmark::State& state) {
  const auto start = static_cast<off_t>(state.range(0));
  auto src = vask::open_archive(vask::bench::bulky_archive());
  const auto out_path = vask::bench::scratch_dir() / "plain.out";
  std::vector<std::uint8_t> buf;
  for (auto _ : state) {
    int in = ::open(vask::bench::bulky_archive().c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    buf.assign(static_cast<std::size_t>(start), 0);
    if (::write(out, buf.data(), buf.size()) != start) state.SkipWithError("write");
    for (const auto& [name, e] : src->entries) {
      buf.resize(e.aligned_size);
      if (::pread(in, buf.data(), buf.size(), static_cast<off_t>(e.offset)) != static_cast<ssize_t>(buf.size()))
        state.SkipWithError("read");
      if (::write(out, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) state.SkipWithError("write");
    }
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_total(*src)));
}
BENCHMARK(BM_PlainCopy)->Arg(kHeaderSize)->Arg(0)->Unit(benchmark::kMillisecond);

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

// The entries in their stored order, as the conversion and the rebuild
// import them: back to back in both files, one kernel copy.
void BM_ImportGrfEntries(benchmark::State& state) {
  auto src = vask::open_archive(vask::bench::bulky_archive());
  const auto out_path = vask::bench::scratch_dir() / "import.out";
  for (auto _ : state) {
    auto b = vask::open_builder_output(*vask::File::create(out_path), 3, 0);
    for (const auto& r : vask::import_grf_entries(*b, *src, vask::grf_names_by_position(*src)))
      if (!r) state.SkipWithError("import failed");
    if (!vask::finish_archive(*b)) state.SkipWithError("finish failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_total(*src)));
}
BENCHMARK(BM_ImportGrfEntries)->Unit(benchmark::kMillisecond);

}  // namespace
