// Applying a patch in place into an archive of many entries: what a player
// with `in_place` waits for. The patch replaces entries with contents of
// their size (each lands over its own block, so the old bytes go to the
// rollback journal first), adds some and removes some; applied again each
// iteration, it changes the same blocks the same way.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "apply_big_archive.hpp"
#include "config/launcher_config.hpp"
#include "fixture_bytes.hpp"
#include "patcher/apply.hpp"
#include "thor_writer.hpp"

namespace taleno::bench {
namespace {

std::string incompressible(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void BM_InPlacePatch(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto replaced = static_cast<std::size_t>(state.range(1));
  constexpr std::size_t kEntrySize = 16 << 10;
  BenchDir dir;
  auto client = dir.path() / "cliente";
  write_big_archive(client / "data.grf", 0x300, entries, kEntrySize);

  vask::testing::ThorPatch patch;
  patch.target_grf_name = "data.grf";
  for (std::size_t i = 0; i < replaced; ++i)
    patch.files.push_back({"data\\archivo" + std::to_string(i * 7 % entries) + ".bin", incompressible(12 << 10, i)});
  for (std::size_t i = 0; i < replaced / 4; ++i)
    patch.files.push_back({"data\\nuevo" + std::to_string(i) + ".bin", incompressible(12 << 10, 1000 + i)});
  for (std::size_t i = 0; i < replaced / 20; ++i)
    patch.files.push_back({"data\\archivo" + std::to_string(entries - 1 - i) + ".bin", "", true});
  auto patch_path = dir.path() / "p.thor";
  vask::testing::write_file(patch_path, vask::testing::thor_multiple_files(patch));

  LauncherConfig config = embedded_config();
  config.in_place = true;
  for (auto _ : state) {
    settle();
    auto t0 = std::chrono::steady_clock::now();
    auto r = apply_thor_patch(patch_path, config, client);
    double s = seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().chain().c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

BENCHMARK(BM_InPlacePatch)->Args({20000, 200})->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taleno::bench
