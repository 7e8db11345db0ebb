// One conversion in a process of its own, for tests that watch its system
// calls from outside (strace): converts the archive named by its argument,
// waits for the backup's deletion and prints the outcome.
#include <cstdio>

#include "migracion/conversion.hpp"
#include "carpeta/backup_removal.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto converted = taleno::convert_grf(argv[1]);
  taleno::wait_for_backup_removals();
  if (!converted) {
    std::fprintf(stderr, "%s\n", converted.error().chain().c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(*converted));
  return 0;
}
