// One launch for the single-instance tests. It prints "ready" and waits for
// the start signal (the file argv[3] appears: the test creates it once every
// launch is ready, which lets them all go at the same moment), then claims
// the single instance on the socket argv[1]: a launch that handed over ends
// with 0; the one that became the running copy prints "running" and appends
// every launch it is handed (its arguments, one line) to the file argv[2].
// An optional argv[5] is the time in milliseconds the running copy gives a
// connection to deliver its launch. Log records go to standard error as
// TALENO_LOG filters them.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/log.hpp"
#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  taleno::log::init_from_env();
  std::printf("ready\n");
  std::fflush(stdout);
  while (::access(argv[3], F_OK) != 0) {
    const timespec ms{0, 1'000'000};
    ::nanosleep(&ms, nullptr);
  }
  std::mutex mutex;
  const std::string received = argv[2];
  auto on_launch = [&](const taleno::shell::SecondLaunch& l) {
    std::lock_guard lock(mutex);
    std::ofstream out(received, std::ios::app);
    for (const std::string& a : l.args) out << a << ' ';
    out << '\n';
  };
  taleno::shell::SingleInstanceLimits limits;
  if (argc > 5) limits.serve_deadline = std::chrono::milliseconds(std::atoi(argv[5]));
  std::optional<taleno::shell::SingleInstance> guard;
  auto handed = taleno::shell::claim_single_instance(argv[1], {{argv, argv + argc}, "/"}, on_launch, guard, limits);
  if (!handed) {
    std::fprintf(stderr, "%s\n", handed.error().chain().c_str());
    return 1;
  }
  if (*handed) return 0;
  std::printf("running\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
