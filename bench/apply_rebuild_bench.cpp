// Applying a patch into a 1 GiB archive by rebuilding it, against a durable
// copy of the same archive (`cp`, then `sync` of the copy): both read and
// write the whole file once and return once it is on the disk. Goal: the
// rebuild takes at most 1.3 times as long as the copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "apply_big_archive.hpp"
#include "carpeta/backup_removal.hpp"
#include "config/launcher_config.hpp"
#include "fixture_bytes.hpp"
#include "patcher/apply.hpp"
#include "thor_writer.hpp"

namespace taleno::bench {
namespace {

void BM_RebuildPatchVsCp(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEntrySize = 1 << 20;
  BenchDir dir;
  auto client = dir.path() / "cliente";
  write_big_archive(client / "data.grf", 0x300, entries, kEntrySize);

  // Four entries replaced, four new, one removed: the same patch applied
  // again leaves the archive the same size.
  vask::testing::ThorPatch patch;
  patch.target_grf_name = "data.grf";
  std::string content(256 << 10, 'p');
  for (int i = 0; i < 4; ++i) patch.files.push_back({"data\\archivo" + std::to_string(i) + ".bin", content});
  for (int i = 0; i < 4; ++i) patch.files.push_back({"data\\nuevo" + std::to_string(i) + ".bin", content});
  patch.files.push_back({"data\\archivo9.bin", "", true});
  auto patch_path = dir.path() / "p.thor";
  vask::testing::write_file(patch_path, vask::testing::thor_multiple_files(patch));

  LauncherConfig config = embedded_config();
  config.in_place = false;
  double cp_total = 0, dd_total = 0, apply_total = 0, synced_total = 0, freed_total = 0;
  const std::size_t threads = thread_count();
  for (auto _ : state) {
    dd_total += time_dd(client / "data.grf", dir.path() / "copia.grf");
    cp_total += time_durable_cp(client / "data.grf", dir.path() / "copia.grf");
    settle();
    auto t0 = std::chrono::steady_clock::now();
    auto r = apply_thor_patch(patch_path, config, client);
    double s = seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().chain().c_str());
      return;
    }
    apply_total += s;
    const double synced = s + timed(wait_for_backup_removals);
    synced_total += synced;
    freed_total += synced + wait_for_threads(threads);
    state.SetIterationTime(s);
  }
  report_against_copies(state, "apply_s", apply_total, synced_total, freed_total, cp_total, dd_total, static_cast<std::int64_t>(entries * kEntrySize));
}

BENCHMARK(BM_RebuildPatchVsCp)->Arg(1024)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taleno::bench
