// What one request for an embedded file costs: look-up plus Brotli
// decompression, which the shell pays on every request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "assets/asset_table.hpp"

namespace {

// The entry with the greatest unpacked size (the first of equal ones); the dereference needs a
// table with at least one entry.
const taleno::assets::Entry& largest() {
  const auto table = taleno::assets::entries();
  return *std::max_element(table.begin(), table.end(),
                           [](const auto& a, const auto& b) { return a.plain_size < b.plain_size; });
}

// Every iteration reads and unpacks the file afresh; the body sizes add up so the report shows
// bytes per second, and a read that fails adds nothing.
void serve(benchmark::State& state, const std::string& path) {
  std::string mime;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = taleno::assets::read(path, &mime);
    benchmark::DoNotOptimize(body);
    bytes += body ? body->size() : 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_StartPage(benchmark::State& state) { serve(state, "/index.html"); }
void BM_Script(benchmark::State& state) { serve(state, std::string(taleno::assets::script_path())); }
void BM_LargestPicture(benchmark::State& state) { serve(state, std::string(largest().path)); }
// A path absent from the table, so each read pays for the fallback and serves the start page.
void BM_MissingPathFallsBack(benchmark::State& state) { serve(state, "/art/tema.mp3"); }

BENCHMARK(BM_StartPage);
BENCHMARK(BM_Script);
BENCHMARK(BM_LargestPicture);
BENCHMARK(BM_MissingPathFallsBack);

}  // namespace

BENCHMARK_MAIN();
