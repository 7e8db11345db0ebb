// Writes a few well-formed archives as starting points for the fuzz targets:
//   make_seeds ARCHIVE_DIR THOR_DIR
#include <string>

#include "grf_writer.hpp"
#include "thor_writer.hpp"

using namespace vask::testing;

int main(int argc, char** argv) {
  // Exits with 2 unless exactly the two output folders are given.
  if (argc != 3) return 2;
  const std::filesystem::path grf_dir = argv[1], thor_dir = argv[2];
  int n = 0;
  // One GRF seed per version, named seed0 to seed2, each holding a zlib entry, a stored entry
  // under a long name, and an empty zlib entry.
  for (std::uint32_t version : {0x102u, 0x200u, 0x300u}) {
    GrfSpec s;
    s.version = version;
    s.files = {GrfFile::zlib("data\\a.txt", "alpha"), GrfFile::stored("data\\long\\" + std::string(40, 'n') + ".gat", "b"),
               GrfFile::zlib("c", "")};
    write_file(grf_dir / ("seed" + std::to_string(n++)), grf_archive(s));
  }
  ThorPatch p;
  p.target_grf_name = "data.grf";
  p.files = {{"data\\a.txt", "alpha"}, {"data\\gone.txt", "", true}, {"data.integrity", "data\\a.txt=0x1234"}};
  // The same patch is written in both THOR layouts, multi-file and single-file.
  write_file(thor_dir / "multi", thor_multiple_files(p));
  write_file(thor_dir / "single", thor_single_file(p));
  return 0;
}
