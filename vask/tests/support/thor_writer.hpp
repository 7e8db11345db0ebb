// THOR patch fixtures, both modes.
//
// Whole patches:
//   ThorPatch p;                        // merge_into_grf = true, target_grf_name = ""
//   p.target_grf_name = "data.grf";
//   p.files = {{"data\\a.txt", "hello"}, {"data\\old.bmp", "", /*removed=*/true}};
//   write_file(dir / "1.thor", thor_multiple_files(p));   // table after the data
//   write_file(dir / "2.thor", thor_single_file(p));      // uses p.files[0] only
// Each file's content is stored as one zlib stream (level 6) with its real
// size; names are UTF-8 here and written in windows-1252. `file_count`
// defaults to the number of files. A removed file carries only its name.
//
// Pieces, for damaged patches:
//   thor_header(flag, count, mode, target)  -> the 32 + n header bytes
//   thor_table(records)                     -> an inflated multiple-files table
//   kThorSingle / kThorMultiple             -> the two mode values
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixture_bytes.hpp"

namespace vask::testing {

inline constexpr std::uint16_t kThorSingle = 0x21;
inline constexpr std::uint16_t kThorMultiple = 0x30;

struct ThorFile {
  std::string name;
  std::string content;
  bool removed = false;
};

struct ThorPatch {
  bool merge_into_grf = true;
  std::string target_grf_name;
  std::vector<ThorFile> files;
  std::optional<std::uint32_t> file_count;
};

// One record of the multiple-files table as stored (sizes as written).
struct ThorRecord {
  std::string name;  // UTF-8, written windows-1252
  std::uint8_t flags = 0;
  std::uint32_t offset = 0;
  std::int32_t compressed_size = 0;
  std::int32_t real_size = 0;
};

Bytes thor_header(std::uint8_t flag, std::uint32_t file_count, std::uint16_t mode, std::string_view target);
Bytes thor_table(const std::vector<ThorRecord>& records);

Bytes thor_multiple_files(const ThorPatch& patch);
Bytes thor_single_file(const ThorPatch& patch);

}  // namespace vask::testing
