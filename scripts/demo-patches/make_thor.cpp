// Writes the demo server's THOR patch: a few files merged into data.grf and
// the data.integrity list of their CRC-32s, so the demo's update run has real
// work to apply. Usage: make_thor OUT.thor
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "thor_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.thor\n", argv[0]);
    return 2;
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"data\\demo\\bienvenida.txt", "Bienvenido al servidor de demostración de TalenoRO.\r\n"},
      {"data\\demo\\version.txt", "demo-1\r\n"},
  };
  vask::testing::ThorPatch patch;
  patch.merge_into_grf = true;
  patch.target_grf_name = "data.grf";
  std::string integrity;
  for (const auto& [name, content] : files) {
    patch.files.push_back({name, content, false});
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    char line[32];
    std::snprintf(line, sizeof line, "=0x%08lX\r\n", static_cast<unsigned long>(crc));
    integrity += name + line;
  }
  patch.files.push_back({"data.integrity", integrity, false});
  vask::testing::write_file(std::filesystem::path(argv[1]), vask::testing::thor_multiple_files(patch));
  return 0;
}
