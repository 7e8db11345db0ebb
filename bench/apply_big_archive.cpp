/*
 * Writes a GRF archive to disk as a stream, one entry block at a time, so a large archive never
 * has to sit in memory. It writes zeroed room for the header, then the entries, then the
 * compressed file table, and finally seeks back to fill in the header once the table's offset is
 * known. The timing helpers around it share one pattern: `settle` flushes earlier writes, the
 * clock starts, and any copy produced is removed only after the clock stops. `run_command` starts
 * programs without a shell and aborts on any failure.
 */
#include "apply_big_archive.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"

namespace taleno::bench {

void write_big_archive(const std::filesystem::path& path, std::uint32_t version, std::size_t entries,
                       std::size_t entry_size) {
  // The major version is the second byte of `version`: 0x300 gives 3 and 0x200 gives 2.
  const std::uint32_t major = (version >> 8) & 0xFF;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(std::string(46, '\0').data(), 46);

  // A fixed seed makes every run write the same bytes.
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> block(entry_size);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  std::vector<vask::testing::GrfRecord> records;
  for (std::size_t i = 0; i < entries; ++i) {
    vask::testing::GrfRecord r;
    std::string name = "data\\archivo" + std::to_string(i) + ".bin";
    r.name.assign(name.begin(), name.end());
    r.compressed_size = r.aligned_size = static_cast<std::uint32_t>(entry_size);
    r.real_size = static_cast<std::uint32_t>(entry_size * 2);
    // Entries lie back to back. With 1024 entries of 1 MiB, entry 5 starts at 5 MiB and the table
    // at 1 GiB.
    r.stored_offset = i * entry_size;
    // The low 16 bits of `i` go in the first two bytes, so no two of the first 65536 blocks are
    // equal. For example, i=300 gives 44 and 1.
    block[0] = static_cast<std::uint8_t>(i);
    block[1] = static_cast<std::uint8_t>(i >> 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    records.push_back(std::move(r));
  }
  const std::uint64_t table_offset = entries * entry_size;
  auto table = vask::testing::grf_table(records, major);
  auto z = vask::testing::zlib_compress(table);
  vask::testing::ByteWriter tail;
  if (major == 3) tail.u32(0);
  tail.u32(static_cast<std::uint32_t>(z.size())).u32(static_cast<std::uint32_t>(table.size())).raw(z);
  out.write(reinterpret_cast<const char*>(tail.out.data()), static_cast<std::streamsize>(tail.out.size()));

  auto n = static_cast<std::uint32_t>(entries);
  auto header = major == 3 ? vask::testing::grf_header_eh(table_offset, n, version)
                           : vask::testing::grf_header_mom(static_cast<std::uint32_t>(table_offset), 0, n + 7, version);
  // The header goes last because it needs `table_offset` and the entry count.
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
}

BenchDir::BenchDir() {
  const char* base = std::getenv("TALENO_BENCH_DIR");
  std::string pattern =
      ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "taleno-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `pattern` itself, and failure aborts.
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

BenchDir::~BenchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void settle() { ::sync(); }

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux lists one entry per thread under /proc/self/task.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

double wait_for_threads(std::size_t threads) {
  auto t0 = std::chrono::steady_clock::now();
  while (thread_count() > threads && seconds_since(t0) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return seconds_since(t0);
}

void run_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  // Aborts if the spawn fails, if the wait fails, if the program dies by a signal, or if it exits
  // nonzero.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
}

double time_durable_cp(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // Settling happens before t0, so earlier writeback stays out of the timing.
  settle();
  auto t0 = std::chrono::steady_clock::now();
  run_command({"cp", src.string(), dst.string()});
  run_command({"sync", dst.string()});
  double s = seconds_since(t0);
  std::filesystem::remove(dst);
  return s;
}

double time_dd(const std::filesystem::path& src, const std::filesystem::path& dst) {
  settle();
  auto t0 = std::chrono::steady_clock::now();
  run_command({"dd", "status=none", "bs=1M", "if=" + src.string(), "of=" + dst.string()});
  double s = seconds_since(t0);
  std::filesystem::remove(dst);
  return s;
}

}  // namespace taleno::bench
