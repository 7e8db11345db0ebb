// Large GRF archives for the benchmarks, written to disk as a stream (the
// fixture writers of the tests build archives in memory, which does not
// scale to a gibibyte), and a small timing helper.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace taleno::bench {

// An archive of `entries` entries of `entry_size` stored bytes each, named
// "data\\archivo{i}.bin" (flags 1; the bytes are not a zlib stream, which
// copying never looks at).
void write_big_archive(const std::filesystem::path& path, std::uint32_t version, std::size_t entries,
                       std::size_t entry_size);

// A folder for the benchmark's files: $TALENO_BENCH_DIR or the system's
// temporary folder, with a fresh sub-folder removed when dropped.
class BenchDir {
 public:
  BenchDir();
  ~BenchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes dirty pages back (untimed), so that a timed step does not pay for
// the writeback of the one before it.
void settle();

// The rebuild and the conversion leave the freeing of the old archive's
// blocks to a thread of their own. Waits (at most 60 s) until the process
// is back to `threads` threads, so that the next timed step does not share
// the disk with it; the seconds waited.
double wait_for_threads(std::size_t threads);
// The threads of this process right now.
std::size_t thread_count();

// Seconds taken by a durable copy, `cp src dst` and then `sync dst` (an
// fsync of the copy), as the operation itself returns only once its result
// is on the disk (the copy is then removed, untimed). GNU cp copies inside
// the kernel (copy_file_range). Started without a shell, as the operation
// itself needs none.
double time_durable_cp(const std::filesystem::path& src, const std::filesystem::path& dst);
// Runs a program to its end (no shell), aborting when it fails.
void run_command(std::vector<std::string> args);
// The same with `dd bs=1M`, a copy through user space by read and write, as
// the archive builder copies entries.
double time_dd(const std::filesystem::path& src, const std::filesystem::path& dst);

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds that `step` takes.
template <class Step>
double timed(Step&& step) {
  auto t0 = std::chrono::steady_clock::now();
  step();
  return seconds_since(t0);
}

// The counters every copy-against benchmark reports: mean seconds of the
// operation (under `name`), of the durable copy ("cp_s": cp and sync) and of
// dd, and the two ratios.
// `synced_total`: the operation's seconds up to the end of the sync of the
// new archive and the deletion of the old one, left to a thread ("synced_s",
// "ratio_synced"); `freed_total`: up to the end of the freeing of the old
// one's blocks after that ("freed_s", "ratio_freed").
inline void report_against_copies(benchmark::State& state, const char* name, double op_total, double synced_total,
                                  double freed_total, double cp_total, double dd_total,
                                  std::int64_t bytes_per_iteration) {
  auto n = static_cast<double>(state.iterations());
  state.counters["cp_s"] = cp_total / n;
  state.counters[name] = op_total / n;
  state.counters["synced_s"] = synced_total / n;
  state.counters["ratio_synced"] = synced_total / cp_total;
  state.counters["freed_s"] = freed_total / n;
  state.counters["ratio_freed"] = freed_total / cp_total;
  state.counters["dd_s"] = dd_total / n;
  state.counters["ratio"] = op_total / cp_total;
  state.counters["ratio_dd"] = op_total / dd_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes_per_iteration);
}

}  // namespace taleno::bench
