// Patch and archive helpers for the engine's on-disk tests, on top of the
// archive package's fixture writers (vask/tests/support).
//
//   write_bytes(dir / "1.thor", vask::testing::thor_multiple_files(patch));
//   write_bytes(dir / "bad.thor", thor_raw(true, "", {{"a.txt", zlib("abc"), 99}}));  // real size lies
//   auto files = grf_contents(dir / "data.grf");   // name -> inflated content
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture_bytes.hpp"
#include "grf_writer.hpp"
#include "thor_writer.hpp"

namespace taleno::testing {

using Bytes = vask::testing::Bytes;

// One multiple-files entry with its stored bytes given as they are and its
// sizes as recorded (compressed size: the stored length unless given).
struct RawThorEntry {
  std::string name;
  Bytes stored;
  std::int32_t real_size = 0;
  bool removed = false;
  std::optional<std::int32_t> compressed_size = std::nullopt;
};

Bytes thor_raw(bool merge_into_grf, const std::string& target, const std::vector<RawThorEntry>& entries);

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// Every entry of a GRF archive with its content inflated (an entry whose
// stored bytes do not inflate shows as "<raw>" followed by them).
std::map<std::string, std::string> grf_contents(const std::filesystem::path& archive);

// The archive's major and minor version, or {0, 0} when it does not open.
std::pair<std::uint32_t, std::uint32_t> grf_version(const std::filesystem::path& archive);

// Every regular file below `dir` (relative path -> content).
std::map<std::string, std::string> files_below(const std::filesystem::path& dir);

}  // namespace taleno::testing
