// Applying a loose-file patch of many files, against a durable copy of the
// same files: every new content read and written into a copy of the client
// folder, then one `sync -f` of it. Both start from a fresh copy of the old
// folder, settled on the disk. Goal: the apply takes at most 1.3 times as
// long as the copy.
//
// The patch (argument n): n files written, half of them replacing old files
// and half new, and n / 10 old files removed; about 10.5 KB each, content
// that compresses about two to one, in 100 folders.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "apply_big_archive.hpp"
#include "config/launcher_config.hpp"
#include "fixture_bytes.hpp"
#include "patcher/apply.hpp"
#include "thor_writer.hpp"

namespace taleno::bench {
namespace {

constexpr std::size_t kFolders = 100;

// Half random bytes, half a run of one byte: about two to one in zlib.
std::string content(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, static_cast<char>(rng()));
  for (std::size_t i = 0; i < size / 2; ++i) out[i] = static_cast<char>(rng());
  return out;
}

std::string folder_of(std::size_t i) { return "data/s" + std::to_string(i % kFolders); }

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0)
    std::abort();
}

// Copies `rel` from `src` to `dst` with read and write, as a plain copy does.
void copy_with_read_write(const std::filesystem::path& src, const std::filesystem::path& dst, std::string& buffer) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) std::abort();
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) std::abort();
    if (n == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  }
  if (::close(in) != 0 || ::close(out) != 0) std::abort();
}

void BM_LooseApplyVsDurableCopy(benchmark::State& state) {
  const auto written = static_cast<std::size_t>(state.range(0));
  const std::size_t replaced = written / 2, removed = written / 10;
  constexpr std::size_t kFileSize = 10500;
  BenchDir dir;
  const auto old_client = dir.path() / "viejo", source = dir.path() / "fuente";
  std::mt19937_64 rng(7);

  // The old client folder: the files the patch replaces and removes. The
  // source folder: every new content, for the copy.
  vask::testing::ThorPatch patch;
  patch.merge_into_grf = false;
  std::vector<std::string> names;  // relative paths of the written files
  for (std::size_t f = 0; f < kFolders; ++f) {
    std::filesystem::create_directories(old_client / ("data/s" + std::to_string(f)));
    std::filesystem::create_directories(source / ("data/s" + std::to_string(f)));
  }
  for (std::size_t i = 0; i < written; ++i) {
    const std::string name = folder_of(i) + (i < replaced ? "/r" : "/n") + std::to_string(i) + ".spr";
    const std::string bytes = content(rng, kFileSize);
    if (i < replaced) write_file(old_client / name, content(rng, kFileSize - 500));
    write_file(source / name, bytes);
    std::string entry = name;
    for (char& c : entry)
      if (c == '/') c = '\\';
    patch.files.push_back({entry, bytes});
    names.push_back(name);
  }
  for (std::size_t i = 0; i < removed; ++i) {
    const std::string name = folder_of(i) + "/x" + std::to_string(i) + ".spr";
    write_file(old_client / name, content(rng, kFileSize));
    std::string entry = name;
    for (char& c : entry)
      if (c == '/') c = '\\';
    patch.files.push_back({entry, "", true});
  }
  const auto patch_path = dir.path() / "p.thor";
  vask::testing::write_file(patch_path, vask::testing::thor_multiple_files(patch));
  patch.files.clear();

  LauncherConfig config = embedded_config();
  double copy_total = 0, apply_total = 0;
  std::string buffer(1 << 17, '\0');
  for (auto _ : state) {
    const auto copy_client = dir.path() / "copia", apply_client = dir.path() / "cliente";
    run_command({"cp", "-a", old_client.string(), copy_client.string()});
    run_command({"cp", "-a", old_client.string(), apply_client.string()});
    settle();

    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& name : names) copy_with_read_write(source / name, copy_client / name, buffer);
    for (std::size_t i = 0; i < removed; ++i)
      ::unlink((copy_client / (folder_of(i) + "/x" + std::to_string(i) + ".spr")).c_str());
    run_command({"sync", "-f", copy_client.string()});
    copy_total += seconds_since(t0);

    settle();
    t0 = std::chrono::steady_clock::now();
    auto r = apply_thor_patch(patch_path, config, apply_client);
    const double s = seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().chain().c_str());
      return;
    }
    apply_total += s;
    state.SetIterationTime(s);
    std::filesystem::remove_all(copy_client);
    std::filesystem::remove_all(apply_client);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["copy_s"] = copy_total / n;
  state.counters["apply_s"] = apply_total / n;
  state.counters["ratio"] = apply_total / copy_total;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written * kFileSize));
}

BENCHMARK(BM_LooseApplyVsDurableCopy)->Arg(20000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taleno::bench
