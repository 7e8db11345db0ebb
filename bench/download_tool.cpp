// Command-line driver for scripts/bench-download: runs download_resumable or
// sha256_file once and prints what it cost, so the script can set the figures
// beside curl and sha256sum measured on the same machine in the same run.
//
//   download_tool fetch URL DEST   -> "bytes=N wall_s=W cpu_s=C"
//   download_tool sha256 FILE      -> "digest=H wall_s=W cpu_s=C"
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "descarga/download.hpp"
#include "mac/verified.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

int usage() {
  std::fprintf(stderr, "usage: download_tool fetch URL DEST | download_tool sha256 FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = cpu_seconds();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  if (mode == "fetch" && argc == 4) {
    taleno::http::ClientOptions o;
    o.user_agent = "TalenoLauncher/0.6.1";
    auto client = taleno::http::Client::create(o);
    if (!client) return std::fprintf(stderr, "%s\n", taleno::http::to_error(client.error()).chain().c_str()), 1;
    std::uint64_t bytes = 0;
    auto r = taleno::download_resumable(*client, argv[2], argv[3],
                                        [&](const taleno::DownloadProgress& p) { bytes = p.received; });
    if (!r) return std::fprintf(stderr, "%s\n", r.error().chain().c_str()), 1;
    std::printf("bytes=%llu wall_s=%.4f cpu_s=%.4f\n", static_cast<unsigned long long>(bytes), elapsed(),
                cpu_seconds() - cpu0);
    return 0;
  }
  if (mode == "sha256" && argc == 3) {
    auto d = taleno::sha256_file(argv[2]);
    if (!d) return std::fprintf(stderr, "%s\n", d.error().chain().c_str()), 1;
    std::printf("digest=%s wall_s=%.4f cpu_s=%.4f\n", d->c_str(), elapsed(), cpu_seconds() - cpu0);
    return 0;
  }
  return usage();
}
