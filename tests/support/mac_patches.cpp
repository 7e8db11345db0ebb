/*
 * Builds THOR patches carrying a CRC-32 integrity entry, a patch list that points at them, and
 * version 0x200 GRF bytes, all with the archive package's fixture writers.
 */
#include "support/mac_patches.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include "grf_writer.hpp"
#include "thor_writer.hpp"

namespace taleno::testing {

namespace {

std::string as_string(const vask::testing::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::string thor_bytes(const ServedPatch& patch) {
  vask::testing::ThorPatch thor;
  thor.merge_into_grf = true;
  thor.target_grf_name = "data.grf";
  std::string integrity;
  for (const auto& [name, content] : patch.files) {
    thor.files.push_back({name, content, false});
    auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // One line per file, such as "a.txt=0x0000ABCD\r\n"; corrupt flips every bit of the CRC, so
    // the recorded checksum never matches.
    integrity += fmt::format("{}=0x{:08X}\r\n", name, patch.corrupt ? crc ^ 0xFFFFFFFFu : crc);
  }
  thor.files.push_back({"data.integrity", integrity, false});
  return as_string(vask::testing::thor_multiple_files(thor));
}

void serve_patches(MacWorld& world, const std::vector<ServedPatch>& patches) {
  std::string list;
  for (const auto& p : patches) {
    // Each list line is "index name", such as "3 p3.thor".
    list += fmt::format("{} {}\n", p.index, p.name);
    world.server.on_get("/parches/" + p.name, file_route(world.server, thor_bytes(p)));
  }
  // The list is served with file_route too, so Range requests on it behave like those on the
  // patches.
  world.server.on_get("/plist.txt", file_route(world.server, list));
}

std::string grf_v2_bytes(const std::vector<std::pair<std::string, std::string>>& files) {
  vask::testing::GrfSpec spec;
  spec.version = 0x200;
  for (const auto& [name, content] : files) spec.files.push_back(vask::testing::GrfFile::zlib(name, content));
  return as_string(vask::testing::grf_archive(spec));
}

}  // namespace taleno::testing
