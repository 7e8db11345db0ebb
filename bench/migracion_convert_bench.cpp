// Converting a 1 GiB version-2 archive to version 3, against a durable copy
// of the same archive (`cp`, then `sync` of the copy): both read and write
// the whole file once and return once it is on the disk. Goal: at most 1.3
// times as long as the copy.
#include <benchmark/benchmark.h>

#include "apply_big_archive.hpp"
#include "carpeta/backup_removal.hpp"
#include "migracion/conversion.hpp"

namespace taleno::bench {
namespace {

void BM_ConvertVsCp(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEntrySize = 1 << 20;
  BenchDir dir;
  auto master = dir.path() / "v2.grf";
  auto archive = dir.path() / "cliente" / "data.grf";
  write_big_archive(master, 0x200, entries, kEntrySize);
  std::filesystem::create_directories(archive.parent_path());
  double cp_total = 0, dd_total = 0, convert_total = 0, synced_total = 0, freed_total = 0;
  const std::size_t threads = thread_count();
  for (auto _ : state) {
    std::filesystem::copy_file(master, archive, std::filesystem::copy_options::overwrite_existing);
    dd_total += time_dd(archive, dir.path() / "copia.grf");
    cp_total += time_durable_cp(archive, dir.path() / "copia.grf");
    settle();
    auto t0 = std::chrono::steady_clock::now();
    auto r = convert_grf(archive);
    double s = seconds_since(t0);
    if (!r || *r != entries) {
      state.SkipWithError(r ? "entradas de menos" : r.error().chain().c_str());
      return;
    }
    convert_total += s;
    const double synced = s + timed(wait_for_backup_removals);
    synced_total += synced;
    freed_total += synced + wait_for_threads(threads);
    state.SetIterationTime(s);
  }
  report_against_copies(state, "convert_s", convert_total, synced_total, freed_total, cp_total, dd_total, static_cast<std::int64_t>(entries * kEntrySize));
}

BENCHMARK(BM_ConvertVsCp)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taleno::bench
